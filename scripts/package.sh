#!/usr/bin/env bash
# Builds the Debian package of the executable:
#   scripts/package.sh [BUILD_DIR]     (default build-app/, built here first)
# and prints the package's path (BUILD_DIR/package/corvel_<version>_amd64.deb).
# Install it with `apt install ./…deb` (or dpkg -i); headless as a service:
# `systemctl --user enable --now corvel`.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-app}
if [[ "$dir" == build-app ]]; then
  scripts/build.sh app >/dev/null
fi
[[ -x "$dir/corvel" ]] || { echo "package: no executable in $dir (build it first)" >&2; exit 1; }
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB -B "$PWD/package" >/dev/null)
ls "$PWD/$dir"/package/corvel_*.deb
