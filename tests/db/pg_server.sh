#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A throw-away PostgreSQL server for the tests: its own data folder in a new
# temporary folder, reachable only through a Unix socket in that folder (no
# TCP port), run as the user postgres when started as root.
#
#   pg_server.sh start STATEFILE   starts one; STATEFILE gets the folder's path
#   pg_server.sh restart STATEFILE stops it at once (as a crash would) and starts it again
#   pg_server.sh halt STATEFILE    stops it at once (as a crash would), keeping its data
#   pg_server.sh resume STATEFILE  starts a halted one again
#   pg_server.sh stop STATEFILE    stops it and removes the folder
#
# Databases: qim (empty). Roles: qimtest (superuser, trusted on the socket)
# and qimline (password "line-secret", asked for with SCRAM).
set -euo pipefail

command=${1:?usage: pg_server.sh start|restart|halt|resume|stop STATEFILE}
state=${2:?usage: pg_server.sh start|restart|halt|resume|stop STATEFILE}

bin=""
for candidate in "${QIM_PG_BIN:-}" /usr/lib/postgresql/*/bin; do
  if [ -n "$candidate" ] && [ -x "$candidate/pg_ctl" ]; then bin=$candidate; fi
done
if [ -z "$bin" ]; then
  echo "pg_server.sh: no PostgreSQL server found (Debian package postgresql)" >&2
  exit 1
fi

as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$command" in
  start)
    # A server this state file still names (a run cut off before its stop)
    # goes first: one state file, one server.
    if [ -s "$state" ]; then "$0" stop "$state"; fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/qim-pg-XXXXXX")
    chmod 0755 "$dir"
    mkdir "$dir/data"
    if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$dir"; fi
    as_server "$bin/initdb" -D "$dir/data" -U qimtest --auth-local=trust --auth-host=reject \
      --no-sync -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    # The password role's line comes before the trusted one.
    as_server sh -c "printf 'local all qimline scram-sha-256\n%s\n' \"\$(cat '$dir/data/pg_hba.conf')\" > '$dir/data/pg_hba.new' &&
                     mv '$dir/data/pg_hba.new' '$dir/data/pg_hba.conf'"
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c max_connections=60" start >/dev/null
    "$bin/psql" -h "$dir" -U qimtest -d postgres -qAt -v ON_ERROR_STOP=1 \
      -c "CREATE ROLE qimline LOGIN PASSWORD 'line-secret'" -c "CREATE DATABASE qim OWNER qimline" >/dev/null
    printf '%s\n' "$dir" >"$state"
    ;;
  restart | halt | resume)
    dir=$(cat "$state")
    if [ "$command" != resume ]; then
      as_server "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
    fi
    if [ "$command" != halt ]; then
      as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c max_connections=60" start >/dev/null
    fi
    ;;
  stop)
    [ -f "$state" ] || exit 0
    dir=$(cat "$state")
    if [ -n "$dir" ] && [ -d "$dir/data" ]; then
      as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
      rm -rf "$dir"
    fi
    rm -f "$state"
    ;;
  *)
    echo "usage: pg_server.sh start|restart|halt|resume|stop STATEFILE" >&2
    exit 64
    ;;
esac
