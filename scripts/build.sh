#!/usr/bin/env bash
# Builds the page files and the executable.
#   scripts/build.sh          build/       (optimised, with debug info)
#   scripts/build.sh app      build-app/   (the executable alone, for running)
#   scripts/build.sh asan     build-asan/  (AddressSanitizer + UBSan, for tests)
#   scripts/build.sh tsan     build-tsan/  (ThreadSanitizer; the engine core's, the
#                                           HTTP transfer's, BitTorrent's and the
#                                           script engine's tests only)
#   scripts/build.sh fuzz     build-fuzz/  (the libFuzzer targets of fuzz/ alone, with
#                                           clang-19, AddressSanitizer + UBSan; no
#                                           pages; scripts/fuzz.sh runs them)
# With --no-pages the pages built earlier are embedded as they are (they are
# built all the same when there are none yet); the test command builds them
# once for all its builds.
set -euo pipefail
cd "$(dirname "$0")/.."

variant=
pages=1
for arg in "$@"; do
  case "$arg" in
    app | asan | tsan | fuzz) variant=$arg ;;
    --no-pages) pages=0 ;;
    *) echo "usage: scripts/build.sh [app|asan|tsan|fuzz] [--no-pages]" >&2; exit 2 ;;
  esac
done

if [[ "$variant" != "fuzz" ]] && [[ $pages -eq 1 || ! -f frontend/dist/index.html ]]; then
  (cd frontend && npm run build --silent >/dev/null)
fi

targets=()
if [[ "$variant" == "app" ]]; then
  # What the run command needs: no test programs, no benchmarks.
  dir=build-app
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
         -DCORVEL_TESTS=OFF -DCORVEL_BENCH=OFF)
  targets=(corvel)
elif [[ "$variant" == "asan" ]]; then
  dir=build-asan
  # Line tables only: far cheaper to build than full debug information, and
  # reports still name files and lines.
  flags=(-DCMAKE_BUILD_TYPE=Debug -DCORVEL_SANITIZE=ON -DCORVEL_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1")
elif [[ "$variant" == "tsan" ]]; then
  dir=build-tsan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
         -DCORVEL_TSAN=ON -DCORVEL_BENCH=OFF)
  targets=(norvane_download_tests norvane_protocol_http_tests norvane_protocol_bt_tests
           norvane_engine_tests)
elif [[ "$variant" == "fuzz" ]]; then
  # Debian 12's older clangs cannot compile libstdc++'s <expected>.
  dir=build-fuzz
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
         -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCORVEL_FUZZ=ON
         -DCORVEL_TESTS=OFF -DCORVEL_BENCH=OFF)
else
  dir=build
  # Line tables are enough for profiles and stack traces and cost far less
  # to build than full debug information.
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
fi
# Compiled through ccache: a clean clone in another folder reuses what an
# earlier build compiled (paths made relative to the checkout; line tables
# would otherwise carry the folder into every object).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja "${flags[@]}" "${launcher[@]}" >/dev/null
ninja -C "$dir" -j "$(nproc)" "${targets[@]}"
