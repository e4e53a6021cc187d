#!/usr/bin/env bash
# Builds the page files and the executable.
#   scripts/build.sh          build/       (optimised, with debug info)
#   scripts/build.sh asan     build-asan/  (AddressSanitizer + UBSan, for tests)
#   scripts/build.sh tsan     build-tsan/  (ThreadSanitizer; the engine core's tests only)
set -euo pipefail
cd "$(dirname "$0")/.."

(cd frontend && npm run build --silent >/dev/null)

targets=()
if [[ "${1:-}" == "asan" ]]; then
  dir=build-asan
  # Line tables only: far cheaper to build than full debug information, and
  # reports still name files and lines.
  flags=(-DCMAKE_BUILD_TYPE=Debug -DCORVEL_SANITIZE=ON -DCORVEL_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1")
elif [[ "${1:-}" == "tsan" ]]; then
  dir=build-tsan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
         -DCORVEL_TSAN=ON -DCORVEL_BENCH=OFF)
  targets=(norvane_download_tests)
else
  dir=build
  # Line tables are enough for profiles and stack traces and cost far less
  # to build than full debug information.
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
ninja -C "$dir" -j "$(nproc)" "${targets[@]}"
