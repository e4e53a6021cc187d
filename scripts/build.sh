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
  flags=(-DCMAKE_BUILD_TYPE=Debug -DCORVEL_SANITIZE=ON -DCORVEL_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g")
elif [[ "${1:-}" == "tsan" ]]; then
  dir=build-tsan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_TSAN=ON -DCORVEL_BENCH=OFF)
  targets=(norvane_download_tests)
else
  dir=build
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
ninja -C "$dir" -j "$(nproc)" "${targets[@]}"
