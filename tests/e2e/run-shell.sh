#!/usr/bin/env bash
# What WebKitWebDriver starts in place of the browser: runs qor_shell with the driver's arguments,
# records its exit code and keeps its standard error, so a test can check how the process ended
# and say why when it ended early.
#   run-shell.sh [--exit-file=PATH] [--stderr-file=PATH] [qor_shell arguments...]
exit_file=""
stderr_file=/dev/null
while [[ "${1:-}" == --exit-file=* || "${1:-}" == --stderr-file=* ]]; do
  case "$1" in
    --exit-file=*) exit_file="${1#--exit-file=}" ;;
    --stderr-file=*) stderr_file="${1#--stderr-file=}" ;;
  esac
  shift
done
"${QOR_SHELL:?QOR_SHELL names the qor_shell program}" "$@" 2>>"$stderr_file"
code=$?
[[ -n "$exit_file" ]] && echo "$code" >"$exit_file"
exit "$code"
