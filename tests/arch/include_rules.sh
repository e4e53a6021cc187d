#!/usr/bin/env bash
# The one-way arrows between the rooms, checked on every test run:
#   the engine (src/norvane) never includes the application (corvel/);
#   bound methods and services (api/, service/) never include the shell.
# Prints each offending line and fails when there is one.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
status=0
check() {
  local what=$1 pattern=$2
  shift 2
  local hits
  hits=$(grep -rnE --include='*.h' --include='*.cpp' "$pattern" "$@" 2>/dev/null)
  if [[ -n "$hits" ]]; then
    echo "include rule broken: $what"
    echo "$hits"
    status=1
  fi
}
check "the engine includes the application" '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]corvel/' \
  "$root/src/norvane"
check "api/ or service/ includes the shell" '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]corvel/shell/' \
  "$root/src/corvel/api" "$root/src/corvel/service"
[[ $status -eq 0 ]] && echo "include rules hold"
exit $status
