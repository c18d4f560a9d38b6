-- The tables of schema.sql over the two shards of the cluster `kivtrace`
-- (cluster.xml), so that one insert, and queries.sql, reach both.  Run on
-- each server after schema.sql:
--
--   clickhouse-client --port PORT --multiquery < examples/clickhouse/schema.sql
--   clickhouse-client --port PORT --multiquery < examples/clickhouse/cluster/cluster.sql
--
-- Each server's tables become its shard (kivtrace.lines_shard and
-- kivtrace.calls_shard), and kivtrace.lines and kivtrace.calls become
-- Distributed tables over the shards of both.  A row's shard is chosen by
-- its host and file_id, so that a line or call sent twice lands where its
-- first copy is, and FINAL, which each shard runs on its own rows, keeps
-- one.  Insert with insert_distributed_sync=1, as ship.sh does: the insert
-- then ends once every shard has its rows, and fails while one is away, so
-- that the shipper sends the batch again; without it the server spoken to
-- keeps the rows in a queue of its own, and says they were taken.

RENAME TABLE kivtrace.lines TO kivtrace.lines_shard, kivtrace.calls TO kivtrace.calls_shard;

CREATE TABLE kivtrace.lines AS kivtrace.lines_shard
ENGINE = Distributed(kivtrace, kivtrace, lines_shard, cityHash64(host, file_id));

CREATE TABLE kivtrace.calls AS kivtrace.calls_shard
ENGINE = Distributed(kivtrace, kivtrace, calls_shard, cityHash64(host, file_id));
