#!/bin/sh
# examples/clickhouse/load.sh HOST FILE|FOLDER... - loads one host's trace
# files into the tables of schema.sql: its lines and its calls.
#
#   clickhouse-client --multiquery < examples/clickhouse/schema.sql
#   examples/clickhouse/load.sh db7 /srv/traces/db7
#
# A trace without ENTRY lines has no calls: only its lines are loaded.  The
# status is kivtrace's when it could not read a file (2), else the client's.
#
# Environment: KIVTRACE (default kivtrace), CLICKHOUSE_CLIENT (default
# clickhouse-client; e.g. "clickhouse-client --host 10.0.0.5 --port 9000").
set -eu
[ $# -ge 2 ] || { echo "usage: $0 HOST FILE|FOLDER..." >&2; exit 2; }
host=$1
shift
kivtrace=${KIVTRACE:-kivtrace}
client=${CLICKHOUSE_CLIENT:-clickhouse-client}

# Inserts the rows on standard input into the table, and none when there
# are none: the client refuses an empty insert.
insert() {
    IFS= read -r first || return 0
    { printf '%s\n' "$first"; cat; } | $client --query "INSERT INTO $1 FORMAT JSONEachRow"
}

# Loads what kivtrace exports with the arguments after the table into it.
# kivtrace's own status comes out of the pipe on descriptor 3: 1 (nothing
# matched) is no fault.
load() {
    table=$1
    shift
    status=$({ {
        s=0
        "$kivtrace" "$@" || s=$?
        echo $s >&3
    } | insert "$table" >&4; } 3>&1) || exit
    [ "$status" -le 1 ] || exit "$status"
}

exec 4>&1
load kivtrace.lines --format ndjson --host "$host" "$@"
load kivtrace.calls --calls --format ndjson --host "$host" "$@"
