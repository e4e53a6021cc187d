#!/usr/bin/env bash
# Builds the page files and the executable.
#   scripts/build.sh          build/       (optimised, with debug info)
#   scripts/build.sh asan     build-asan/  (AddressSanitizer + UBSan, for tests)
set -euo pipefail
cd "$(dirname "$0")/.."

(cd frontend && npm run build --silent >/dev/null)

if [[ "${1:-}" == "asan" ]]; then
  dir=build-asan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DCORVEL_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g")
else
  dir=build
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
ninja -C "$dir" -j "$(nproc)"
