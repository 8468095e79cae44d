#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Draws docs/pictures/dashboard.png for the README: the station example's
# production log (a few chips on the virtual programmer, one failing verify),
# served by qimwriter-cli serve and shown in Debian's Chromium, headless,
# through its WebDriver (chromedriver), once the page has drawn its figures.
# The times on the page are those of the run, so each run draws a slightly
# different picture.
#
# Usage: scripts/dashboard-picture.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${1:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target qimwriter-cli
CLI="$(pwd)/$BUILD_DIR/qimwriter-cli"
OUT="$(pwd)/docs/pictures/dashboard.png"

work=$(mktemp -d)
serve_pid="" driver_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (at most 20 s) until FILE holds TEXT.
wait_for() {
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "gave up waiting for '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

# The station example's chips, and one that fails verify.
station() {
  "$CLI" --simulate="$work/line.state" station tests/data/files/image_with_blank_lines.hex \
    --model QIM-LA-V2J --steps erase,user-option,verify --key 42 \
    --serial-format SN%06u --serial-start 1 --serial-journal "$work/line.journal" --log "$work/line.jsonl" \
    "$@" >/dev/null 2>&1 || true
}
station --count 3
station --sim-fault=verify --count 1
station --count 2

"$CLI" serve --log "$work/line.jsonl" --listen 127.0.0.1:0 --lang en 2>"$work/serve.log" &
serve_pid=$!
wait_for "$work/serve.log" "serving the dashboard at"
url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.log")

chromedriver --port=0 >"$work/driver.log" 2>&1 &
driver_pid=$!
wait_for "$work/driver.log" "started successfully on port"
driver="http://127.0.0.1:$(grep -o 'successfully on port [0-9]*' "$work/driver.log" | grep -o '[0-9]*$')"

sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox='"--no-sandbox",'  # Chromium's sandbox refuses root
caps='{"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"binary":"'"$(command -v chromium)"'",
  "args":["--headless","--disable-gpu","--disable-quic","--no-first-run","--disable-background-networking",
  "--disable-component-update","--disable-sync",'"$sandbox"'"--window-size=1280,1560","--user-data-dir='"$work/profile"'"]}}}}'
session=$(curl -sf -X POST "$driver/session" -H 'Content-Type: application/json' -d "$caps" |
  grep -o '"sessionId":"[^"]*"' | cut -d'"' -f4)
curl -sf -X POST "$driver/session/$session/url" -H 'Content-Type: application/json' -d '{"url":"'"$url"'"}' >/dev/null
# The page has drawn once it has set its generation.
drawn=""
for _ in $(seq 200); do
  answer=$(curl -sf -X POST "$driver/session/$session/execute/sync" -H 'Content-Type: application/json' \
    -d '{"script":"return document.body.dataset.generation || \"\"","args":[]}')
  if [[ $answer == *'"value":"'[0-9]* ]]; then drawn=yes; break; fi
  sleep 0.1
done
[ -n "$drawn" ] || { echo "the page did not draw its figures" >&2; exit 1; }
curl -sf "$driver/session/$session/screenshot" | sed 's/.*"value":"\([^"]*\)".*/\1/' | base64 -d >"$OUT"
curl -sf -X DELETE "$driver/session/$session" >/dev/null || true
ls -1 "$OUT"
