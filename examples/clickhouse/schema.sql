-- The tables of a fleet's traces: every trace line of every host, and every
-- call.  Filled by load.sh (or load.cmd) once, or by ship.sh live, from
-- kivtrace's ndjson, whose rows carry what makes each unique: the host, the
-- id of its file (the same under any of the file's names) and the byte
-- offset of its line there, of its ENTRY line for a call.
--
-- Each table keeps one row per key however often it was sent: a
-- ReplacingMergeTree drops the copies of its sorting key as it merges, so
-- read it with FINAL, or grouped by the key, to count each once before
-- then.  Of a call sent open (a run that ended before it did) and sent
-- again once it ended, the one sent last is kept.
--
-- Times are the hosts' local times as the trace wrote them, with no zone:
-- `time` keeps them as written ("2024-03-05T14:07:09.042", '' for a line
-- without a time stamp), `at` is that wall-clock time to the second (read
-- as UTC, so that no daylight saving shifts it) and `ms` its milliseconds.
-- ClickHouse 18.16 has no DateTime64.  They are ALIAS columns, computed as
-- they are read, so that a Distributed table over these (cluster.sql)
-- takes inserts: one with MATERIALIZED columns would compute and send
-- them, which its shards refuse.

CREATE DATABASE IF NOT EXISTS kivtrace;

CREATE TABLE IF NOT EXISTS kivtrace.lines
(
    host String,
    file String,          -- the file of the line, as named when it was read
    file_id String,       -- the file's id
    offset UInt64,        -- the line's byte offset in its file
    time String,
    tid String,           -- the thread id as the trace writes it, in hexadecimal: '1a2c'
    category String,      -- ENTRY, EXIT, DTXN, SQL, ERROR, SET, GET, NONE; '' without a prefix
    message String,
    statement String,     -- SQL lines: the fingerprint that kivtrace --sql groups by
    cut UInt8,
    at DateTime('UTC') ALIAS toDateTimeOrZero(replaceOne(substring(time, 1, 19), 'T', ' '), 'UTC'),
    ms UInt16 ALIAS toUInt16OrZero(substring(time, 21, 3))
)
ENGINE = ReplacingMergeTree()
PARTITION BY substring(time, 1, 7)
ORDER BY (host, file_id, offset);

CREATE TABLE IF NOT EXISTS kivtrace.calls
(
    host String,
    file String,          -- the file of the call's ENTRY line,
    file_id String,       -- its id,
    offset UInt64,        -- and the ENTRY line's offset in it
    start String,         -- as time above; '' without time stamps
    end String,           -- '' for a call open at the end, or without time stamps
    duration_ms UInt64,   -- when timed
    tid String,           -- as in kivtrace.lines
    depth UInt32,         -- calls open around it on its thread
    name String,          -- the ENTRY message
    call String,          -- its fingerprint: what kivtrace --calls groups by
    how String,           -- closed, unclosed (an outer call's EXIT came first) or open
    cut UInt8,
    timed UInt8 ALIAS how = 'closed' AND start != '' AND end != '',
    at DateTime('UTC') ALIAS toDateTimeOrZero(replaceOne(substring(start, 1, 19), 'T', ' '), 'UTC'),
    ms UInt16 ALIAS toUInt16OrZero(substring(start, 21, 3))
)
ENGINE = ReplacingMergeTree()
PARTITION BY substring(start, 1, 7)
ORDER BY (host, file_id, offset);
