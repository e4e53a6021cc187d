#!/usr/bin/env bash
# Installs the built Debian package on this machine, runs the installed
# program the way its systemd user unit does (headless, token file in a
# fresh home), asks it for its version over HTTP, and removes the package
# again. Exit 77: skipped, because a corvel package was already installed
# here (it is left alone).
#   tests/package/install_test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
version=$(dpkg-deb -f "$deb" Version)

if dpkg-query -W -f='${Status}' corvel 2>/dev/null | grep -q 'install ok installed'; then
  echo "package test: a corvel package is already installed here; skipped"
  exit 77
fi

home=$(mktemp -d /tmp/corvel-package-XXXXXX)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  dpkg -P corvel >/dev/null 2>&1 || true
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

dpkg -i "$deb" >/dev/null
for f in /usr/bin/corvel /usr/lib/corvel/libcorvel_window.so /usr/share/applications/corvel.desktop \
         /usr/share/icons/hicolor/scalable/apps/corvel.svg /usr/lib/systemd/user/corvel.service; do
  [[ -e "$f" ]] || fail "$f is not installed"
done
[[ "$(/usr/bin/corvel --version)" == "Corvel $version" ]] || fail "the installed program is not $version"

# The unit's own command, with its home and config folders in the fresh
# home and a port of the system's choosing.
exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/user/corvel.service)
exec_start=${exec_start//%h/$home}
exec_start=${exec_start//%E/$home/.config}
exec_start=${exec_start//127.0.0.1:17800/127.0.0.1:0}
read -ra command <<<"$exec_start"
HOME="$home" "${command[@]}" >"$home/out" 2>"$home/err" &
pid=$!
url=
for _ in $(seq 300); do
  url=$(sed -n 's/^Corvel listening on //p' "$home/out")
  [[ -n "$url" ]] && break
  kill -0 "$pid" 2>/dev/null || fail "the installed program ended: $(cat "$home/err")"
  sleep 0.1
done
[[ -n "$url" ]] || fail "the installed program did not listen: $(cat "$home/err")"

token_file="$home/.config/corvel/headless-token"
[[ "$(stat -c %a "$token_file")" == 600 ]] || fail "the token file is not owner-only"
[[ -f "$home/.local/share/corvel/kk.db" ]] || fail "the data folder was not used"
token=$(cat "$token_file")
answer=$(curl -sS -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '[]' "${url%/}/api/ApiGroup/Information")
[[ "$answer" == *"\"data\":\"$version\""* ]] || fail "Information answered: $answer"
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '[]' "${url%/}/api/ApiGroup/Information")
[[ "$status" == 401 ]] || fail "a call without the token answered HTTP $status"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
dpkg -P corvel >/dev/null
[[ ! -e /usr/bin/corvel && ! -e /usr/lib/corvel ]] || fail "removing the package left files behind"
echo "package test: installed $version, served Information, removed"
