#!/usr/bin/env bash
# What WebKitWebDriver starts in place of the browser: runs qor_shell with the driver's arguments
# and records its exit code, so a test can check how the process ended.
#   run-shell.sh --exit-file=PATH [qor_shell arguments...]
exit_file=""
if [[ "${1:-}" == --exit-file=* ]]; then
  exit_file="${1#--exit-file=}"
  shift
fi
"${QOR_SHELL:?QOR_SHELL names the qor_shell program}" "$@"
code=$?
[[ -n "$exit_file" ]] && echo "$code" >"$exit_file"
exit "$code"
