#!/usr/bin/env bash
# Window smoke test: starts a private Xvfb display, opens the real window in
# a fresh data folder, waits until the page has shown the version it got
# through a bound-method call, and keeps the page's snapshot as an artefact.
# Every outside service (the window's update check among them) is pointed at
# a loopback port that refuses connections, through corvel_offline built
# beside the executable.
#   smoke.sh CORVEL_BINARY OUTPUT_PNG
set -uo pipefail
bin=$1
out=$2
offline=${CORVEL_OFFLINE_BIN:-$(dirname "$bin")/corvel_offline}
[[ -x "$offline" ]] || { echo "smoke: $offline not found: build it first or set CORVEL_OFFLINE_BIN"; exit 1; }
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to a pipe when ready.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1400x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$fd" display || { echo "smoke: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

rm -f "$out"
DISPLAY=":$display" GSETTINGS_BACKEND=memory WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  XDG_CONFIG_HOME="$work/config" HOME="$work" \
  timeout 90 "$offline" -- "$bin" --data-dir "$work/data" --self-test-screenshot "$out"
code=$?
if [[ $code -ne 0 || ! -s "$out" ]]; then
  echo "smoke: the window self-test failed (exit $code)"
  exit 1
fi
echo "smoke: window opened, page answered, screenshot at $out"
