#!/bin/sh
# examples/clickhouse/ship.sh HOST FILE|FOLDER... - ships one host's trace
# files into the tables of schema.sql (on one server, or on the cluster of
# cluster/) as they grow and cycle, each line and each call once, going on
# where its checkpoint says; it runs until it is stopped.
#
#   examples/clickhouse/ship.sh db7 /srv/traces/db7
#
# Environment: KIVTRACE (default kivtrace), CLICKHOUSE_CLIENT (default
# clickhouse-client; e.g. "clickhouse-client --host 10.0.0.5 --port 9000"),
# CHECKPOINT (default kivtrace-HOST.checkpoint in the working folder), and
# KIVTRACE_OPTIONS, more options for kivtrace ("--batch-ms 5000").
set -eu
[ $# -ge 2 ] || { echo "usage: $0 HOST FILE|FOLDER..." >&2; exit 2; }
host=$1
shift
kivtrace=${KIVTRACE:-kivtrace}
client=${CLICKHOUSE_CLIENT:-clickhouse-client}
checkpoint=${CHECKPOINT:-kivtrace-$host.checkpoint}
# One insert a batch: on a cluster it ends once every shard has its rows,
# and fails while one is away, so that the batch goes again.
insert="$client --insert_distributed_sync=1 --query"
# shellcheck disable=SC2086 # the options are words
exec "$kivtrace" --ship "$insert 'INSERT INTO kivtrace.lines FORMAT JSONEachRow'" \
    --ship-calls "$insert 'INSERT INTO kivtrace.calls FORMAT JSONEachRow'" \
    --checkpoint "$checkpoint" --host "$host" ${KIVTRACE_OPTIONS:-} "$@"
