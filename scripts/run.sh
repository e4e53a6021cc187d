#!/usr/bin/env bash
# Sets up, builds and starts Corvel: the window when a display exists,
# otherwise the headless server (open the address it prints in a browser).
# Settings, downloads store and logs live in $XDG_DATA_HOME/corvel.
# Extra arguments are passed to the executable (e.g. --listen 127.0.0.1:0).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh app
data="${XDG_DATA_HOME:-$HOME/.local/share}/corvel"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec build-app/corvel --data-dir "$data" "$@"
fi
echo "run: no display found, starting headless" >&2
exec build-app/corvel --headless --data-dir "$data" "$@"
