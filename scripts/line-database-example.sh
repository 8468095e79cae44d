#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A line of two stations sharing one PostgreSQL database, against virtual
# programmers: starts a throw-away server in a temporary folder (Unix socket
# only; as the user postgres when run as root), sets up the schema, runs two
# stations at the same time on one serial plan, prints the line's report from
# the database and stops the server. Run from anywhere in the checkout after
# scripts/setup.sh; the files go to a temporary folder, removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${QIM_CLI:-$root/build/qimwriter-cli}  # the tests give the tool they built
work=$(mktemp -d "${TMPDIR:-/tmp}/qim-line-XXXXXX")
server="$work/server"
trap '"$root/tests/db/pg_server.sh" stop "$server"; rm -rf "$work"' EXIT

"$root/tests/db/pg_server.sh" start "$server"
uri="postgresql:///qim?host=$(cat "$server")&user=qimtest"
"$cli" db init "$uri"

station() {  # NAME: one station with two virtual programmers, 5 chips each
  "$cli" --simulate="$work/$1-a.state" --simulate="$work/$1-b.state" --all \
    --database "$uri" --spool "$work/$1-spool.jsonl" \
    station "$root/tests/data/files/image_with_blank_lines.hex" \
    --model QIM-LA-V2J --steps erase,user-option,verify --key 42 \
    --serial-format SN%06u --serial-start 1 --serial-plan line2 --count 5 >"$work/$1.out" 2>&1
}
station station-1 & first=$!
station station-2 & second=$!
wait "$first"
wait "$second"
grep -h "^station:" "$work/station-1.out" "$work/station-2.out"
"$cli" --database "$uri" report | head -n 8
