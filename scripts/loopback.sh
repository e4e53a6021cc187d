#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only interface is
# loopback, brought up here. Inside it 127.0.0.0/8 works as usual and every
# other address is unreachable: a test that still tries to reach an outside
# service fails at once ("Network is unreachable", or a name that does not
# resolve) instead of sending anything.
#   scripts/loopback.sh COMMAND [ARG...]
# As root the namespace is made directly (unshare -n). Any other user gets it
# inside a user namespace of its own (unshare -rn), where the command runs as
# that namespace's root and its files still belong to the user.
set -euo pipefail
if (($# == 0)); then
  echo "usage: scripts/loopback.sh COMMAND [ARG...]" >&2
  exit 2
fi
flags=(--net)
[[ $(id -u) -ne 0 ]] && flags+=(--map-root-user)
exec unshare "${flags[@]}" -- bash -c '
  set -e
  PATH=$PATH:/usr/sbin:/sbin
  ip link set lo up
  others=$(ip -o link show | grep -v "^[0-9]*: lo:" || true)
  if [[ -n "$others" ]]; then
    echo "loopback.sh: the namespace has more than loopback: $others" >&2
    exit 125
  fi
  exec "$@"' loopback.sh "$@"
