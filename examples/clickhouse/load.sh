#!/bin/sh
# examples/clickhouse/load.sh HOST FILE|FOLDER... - loads one host's trace
# files into the tables of schema.sql: its lines and its calls.
#
#   clickhouse-client --multiquery < examples/clickhouse/schema.sql
#   examples/clickhouse/load.sh db7 /srv/traces/db7
#
# Environment: KIVTRACE (default kivtrace), CLICKHOUSE_CLIENT (default
# clickhouse-client; e.g. "clickhouse-client --host 10.0.0.5 --port 9000").
set -eu
[ $# -ge 2 ] || { echo "usage: $0 HOST FILE|FOLDER..." >&2; exit 2; }
host=$1
shift
kivtrace=${KIVTRACE:-kivtrace}
client=${CLICKHOUSE_CLIENT:-clickhouse-client}

"$kivtrace" --format ndjson --host "$host" "$@" |
    $client --query "INSERT INTO kivtrace.lines FORMAT JSONEachRow"
"$kivtrace" --calls --format ndjson --host "$host" "$@" |
    $client --query "INSERT INTO kivtrace.calls FORMAT JSONEachRow"
