-- The tables of a fleet's traces: every trace line of every host, and every
-- call.  Filled by load.sh from kivtrace's ndjson exports.
--
-- Times are the hosts' local times as the trace wrote them, with no zone:
-- `time` keeps them as written ("2024-03-05T14:07:09.042", '' for a line
-- without a time stamp), `at` is that wall-clock time to the second (read
-- as UTC, so that no daylight saving shifts it) and `ms` its milliseconds.
-- ClickHouse 18.16 has no DateTime64.

CREATE DATABASE IF NOT EXISTS kivtrace;

CREATE TABLE IF NOT EXISTS kivtrace.lines
(
    host String,
    file String,
    time String,
    tid String,           -- the thread id as the trace writes it, in hexadecimal: '1a2c'
    category String,      -- ENTRY, EXIT, DTXN, SQL, ERROR, SET, GET, NONE; '' without a prefix
    message String,
    statement String,     -- SQL lines: the fingerprint that kivtrace --sql groups by
    cut UInt8,
    at DateTime('UTC') MATERIALIZED toDateTimeOrZero(replaceOne(substring(time, 1, 19), 'T', ' '), 'UTC'),
    ms UInt16 MATERIALIZED toUInt16OrZero(substring(time, 21, 3))
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(at)
ORDER BY (host, at, ms, tid);

CREATE TABLE IF NOT EXISTS kivtrace.calls
(
    host String,
    file String,          -- the file of the call's ENTRY line
    start String,         -- as time above; '' without time stamps
    end String,           -- '' for a call open at the end, or without time stamps
    duration_ms UInt64,   -- when timed
    tid String,           -- as in kivtrace.lines
    depth UInt32,         -- calls open around it on its thread
    name String,          -- the ENTRY message
    call String,          -- its fingerprint: what kivtrace --calls groups by
    how String,           -- closed, unclosed (an outer call's EXIT came first) or open
    cut UInt8,
    timed UInt8 MATERIALIZED how = 'closed' AND start != '' AND end != '',
    at DateTime('UTC') MATERIALIZED toDateTimeOrZero(replaceOne(substring(start, 1, 19), 'T', ' '), 'UTC'),
    ms UInt16 MATERIALIZED toUInt16OrZero(substring(start, 21, 3))
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(at)
ORDER BY (host, call, at, ms);
