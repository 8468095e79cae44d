#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the bash completion of qimwriter-cli against the built tool: each case
# is a command line (the cursor at its end) and words that must, or must not,
# be offered.
# Usage: completion_test.sh COMPLETION_FILE QIMWRITER_CLI
set -uo pipefail
completion=$1
cli=$2

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck disable=SC1090
source "$completion" || exit 1
# compopt works only inside a completion bash runs itself.
compopt() { :; }

offered() {  # line -> the words offered, one a line
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$cli
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$cli ${line#* }"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _qimwriter_cli
  printf '%s\n' "${COMPREPLY[@]}"
}

failures=0
# line | words that must be offered | words that must not
cases=(
  "qimwriter-cli |list station report models help|--json"
  "qimwriter-cli st|status station|list"
  "qimwriter-cli --json |download merge|--json"
  "qimwriter-cli --j|--json|--trace"
  "qimwriter-cli --device /dev/x st|status station|"
  "qimwriter-cli export --mo|--model|--serial-format"
  "qimwriter-cli export x.hex --model QIM-LA-V2|QIM-LA-V2J QIM-LA-V2E|QIM-LB-V2J"
  "qimwriter-cli station --st|--steps|--rolling"
  "qimwriter-cli settings |set-service-code check-service-code|full"
  "qimwriter-cli settings set-service-code |full user_option s3 calibration configuration|set-service-code"
  "qimwriter-cli --a|--all|--json"
  "qimwriter-cli station --|--serial-journal --count --json|--user-code --rolling --force"
  "qimwriter-cli run --steps erase,v|erase,verify|erase,user-option"
  "qimwriter-cli export --steps erase,u|erase,user-option|erase,program"
  "qimwriter-cli eeprom-read --type |24C02 24C04|"
  "qimwriter-cli calibrate |8M 20M cancel|"
  "qimwriter-cli db |init recover|list"
  "qimwriter-cli se|serve settings|station"
  "qimwriter-cli serve --l|--listen --lang --log|--since"
  "qimwriter-cli serve --lang |en zh|"
  "qimwriter-cli --database postgresql:///qim station --serial-p|--serial-plan|"
  "qimwriter-cli help re|read-chip read-cache report|run"
  "qimwriter-cli --simulate=st.state r|run read-chip report|"
  "qimwriter-cli co|compare|checksum"
  "qimwriter-cli --b|--base|--all"
  "qimwriter-cli --base 0x08000000 c|compare checksum calibrate|"
  "qimwriter-cli --device ser|serial:|"
  "qimwriter-cli --sim-fault ch|change-after-verify|unplug"
)
for c in "${cases[@]}"; do
  IFS='|' read -r line want avoid <<<"$c"
  got=$(offered "$line")
  for w in $want; do
    grep -qxF -- "$w" <<<"$got" || { echo "FAIL '$line': $w not offered; offered: $(tr '\n' ' ' <<<"$got")"; failures=$((failures + 1)); }
  done
  for w in $avoid; do
    grep -qxF -- "$w" <<<"$got" && { echo "FAIL '$line': $w offered"; failures=$((failures + 1)); }
  done
done
[ "$failures" -eq 0 ] && echo "completion: ${#cases[@]} cases pass"
[ "$failures" -eq 0 ]
