#!/usr/bin/env bash
# Installs what building, running and testing Corvel needs on Debian 12:
# Debian packages (only the missing ones) and the npm packages of the page
# and of the browser tests. Safe to run again.
#   scripts/setup.sh          everything needed to build and run
#   scripts/setup.sh --tests  also what the tests need
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build ccache pkg-config git ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libcpp-httplib-dev libbrotli-dev
  nlohmann-json3-dev libssl-dev libsqlite3-dev libre2-dev liblmdb-dev libtorrent-rasterbar-dev
  libjavascriptcoregtk-4.1-dev
  fonts-noto-cjk
  dpkg-dev)  # dpkg-shlibdeps: the Debian package's dependencies (scripts/package.sh)
if [[ "${1:-}" == "--tests" ]]; then
  # iproute2: the tests run in a network namespace that has only loopback,
  # brought up with "ip". opentracker, mktorrent and aria2: the BitTorrent
  # tests' tracker, torrents and peers. clang-format: the test command
  # checks the layout of the C++ files. clang-19 and its runtime libraries
  # (libFuzzer, the sanitizers): the fuzz targets (scripts/fuzz.sh); llvm-19
  # for llvm-symbolizer-19, which puts file and line into their reports.
  packages+=(libgtest-dev googletest xvfb xauth chromium tzdata lmdb-utils nginx-light aria2 iproute2
    zlib1g-dev opentracker mktorrent clang-format curl clang-19 libclang-rt-19-dev llvm-19)
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages, again only when the lock file changed since the last install.
npm_install() {
  local dir=$1
  if [[ ! -f "$dir/node_modules/.package-lock.json" ||
        "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
npm_install frontend
if [[ "${1:-}" == "--tests" ]]; then
  npm_install tests/e2e
fi
