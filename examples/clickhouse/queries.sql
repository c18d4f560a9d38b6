-- Questions to a fleet's traces (schema.sql, load.sh, ship.sh), on one
-- server or across the shards of cluster/cluster.sql.  Run one with
--   clickhouse-client --multiquery < examples/clickhouse/queries.sql
-- Each reads its table with FINAL, so that a line sent twice counts once.

-- Errors per host per minute.
SELECT host, toStartOfMinute(at) AS minute, count() AS errors
FROM kivtrace.lines FINAL
WHERE category = 'ERROR'
GROUP BY host, minute
ORDER BY host, minute;

-- The slowest calls across the fleet.
SELECT duration_ms, host, tid AS thread, start, name, file
FROM kivtrace.calls FINAL
WHERE timed
ORDER BY duration_ms DESC, host, start
LIMIT 10;

-- The top statements: how often, on how many hosts and threads, when, and
-- the earliest of each.
SELECT statement, count() AS count, uniqExact(host) AS hosts, uniqExact(host, tid) AS threads,
       min(time) AS first, max(time) AS last, argMin(message, time) AS example
FROM kivtrace.lines FINAL
WHERE category = 'SQL'
GROUP BY statement
ORDER BY count DESC, statement
LIMIT 20;

-- Calls per host and name, as kivtrace --calls gives them: percentiles by
-- nearest rank (the smallest duration that at least p% of the calls do not
-- exceed).
SELECT host, call, calls, open, cut, total_ms, mean_ms,
       d[toUInt64(greatest(1, intDiv(length(d) * 50 + 99, 100)))] AS median,
       d[toUInt64(greatest(1, intDiv(length(d) * 95 + 99, 100)))] AS p95,
       d[toUInt64(greatest(1, intDiv(length(d) * 99 + 99, 100)))] AS p99,
       arrayReduce('max', d) AS max
FROM
(
    SELECT host, call, count() AS calls, countIf(how != 'closed') AS open, sum(cut) AS cut,
           sumIf(duration_ms, timed) AS total_ms, round(avgIf(duration_ms, timed), 3) AS mean_ms,
           arraySort(groupArrayIf(duration_ms, timed)) AS d
    FROM kivtrace.calls FINAL
    GROUP BY host, call
)
ORDER BY host, total_ms DESC, calls DESC, call;
