#!/usr/bin/env bash
# The bash completion of vantorix_cli and zove_sim, as bash-completion loads
# it, against the built programs: each line of the table is completed at its
# end and must offer every word listed (and, after '!', none of those).
# Usage: completion.sh SRC_DIR BUILD_DIR
set -uo pipefail
src=${1:?source dir}
build=${2:?build dir}
[ -r /usr/share/bash-completion/bash_completion ] || { echo "FAIL: bash-completion is not installed"; exit 1; }
# bash_completion is written for an interactive shell and its defaults.
set +u
. /usr/share/bash-completion/bash_completion
. "$src/cli/vantorix_cli.bash"
. "$src/simulator/zove_sim.bash"
PATH=$build:$PATH

offers() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local fn
  fn=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  [ -n "$fn" ] || return 1
  "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  echo " ${COMPREPLY[*]} "
}

status=0
while IFS='|' read -r line want; do
  [ -n "$line" ] || continue
  got=$(offers "$line") || { echo "FAIL: no completion for '$line'"; status=1; continue; }
  for w in $want; do
    if [[ $w == !* ]]; then
      [[ $got == *" ${w#!} "* ]] && { echo "FAIL: '$line' offers ${w#!}:$got"; status=1; }
    else
      [[ $got == *" $w "* ]] || { echo "FAIL: '$line' does not offer $w:$got"; status=1; }
    fi
  done
done <<'TABLE'
vantorix_cli |scan read-image write-image restore totals diagnostics report firmware monitor --help --version
vantorix_cli monitor --|--nozzle --duration --count --start-volume --start-amount --json --password --password-file !--image
vantorix_cli monitor --nozzle |1 2 3 4 5
vantorix_cli monitor --start-volume |!--json
vantorix_cli wr|write-image !scan
vantorix_cli write-image --|--image --dry-run --password --password-file --wait-client --no-restart --port --trace --backup-dir --no-backup !--json
vantorix_cli write-image --wait-client |!--image
vantorix_cli restore --|--address --dry-run --password --password-file --no-restart --backup-dir --no-backup !--image
vantorix_cli firmware -|--max-baud --file --any-name --address !--image
vantorix_cli scan -p |TCPS_ TCPC_ STUB
vantorix_cli scan --port ST|STUB !TCPS_
vantorix_cli totals --parity |N O E M S
zove_sim --|--pty --tcp-listen --scenario --fault-kind --device --baud-emulation --version
zove_sim --fault-kind |identify mem_write pump_status boot_block !--echo !--pty
zove_sim --late |!--pty
zove_sim --pty --t|--tcp-listen --tcp-connect --type --text-id --text-end --trace
TABLE
[ "$status" -eq 0 ] && echo "PASS: bash completion of vantorix_cli and zove_sim"
exit "$status"
