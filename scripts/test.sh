#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ layout check, the pages' type
# check and logic tests, the C++ tests (optimised build, AddressSanitizer +
# UBSan build, and the engine core and the HTTP transfer under
# ThreadSanitizer), the fuzz targets for 10 s each (clang-19 build), the
# Debian package installed, run and removed, the page tests in Chromium
# against the real executable, and the window smoke test under Xvfb.
# Artefacts (the window screenshot, the inputs of fuzz findings) go to
# test-artifacts/. Safe to run again.
#
# Set-up and builds use the network (packages); every test stage runs in a
# network namespace that has only loopback (scripts/loopback.sh), so no test
# can reach anything outside this machine, whatever it is pointed at.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --tests || exit 1
loopback="$root/scripts/loopback.sh"
# Fail here, not test by test, when the namespace cannot be made.
"$loopback" true || { echo "test: cannot run the tests in a loopback-only network namespace"; exit 1; }

passed=0
failed=0
note() { printf '\n=== %s ===\n' "$*"; }

# ctest results: "N% tests passed, F tests failed out of T".
count_ctest() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -1)
  if [[ -z "$line" ]]; then failed=$((failed + 1)); return; fi
  local f t
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + t - f))
  failed=$((failed + f))
}

note "layout of the C++ files"
if scripts/format.sh --check; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

note "page checks (types of every page, page logic tests)"
(cd frontend && npm run --silent typecheck && npm test --silent -- --reporter=dot) 2>&1 | tee /tmp/corvel-vitest.log
if [[ ${PIPESTATUS[0]} -ne 0 ]]; then
  failed=$((failed + 1))
else
  p=$(sed -E 's/\x1b\[[0-9;]*m//g' /tmp/corvel-vitest.log | grep -E '^ +Tests +[0-9]+ passed' | awk '{print $2}')
  passed=$((passed + ${p:-0}))
fi

note "build (optimised, and the pages every build embeds)"
scripts/build.sh || exit 1
note "C++ tests"
(cd build && "$loopback" ctest --output-on-failure -j2 --timeout 300) 2>&1 | tee /tmp/corvel-ctest.log
count_ctest /tmp/corvel-ctest.log

note "Debian package: built, installed, run as its user unit runs it, removed"
if deb=$(scripts/package.sh build); then
  "$loopback" tests/package/install_test.sh "$deb"
  case $? in
    0) passed=$((passed + 1)) ;;
    77) ;;
    *) failed=$((failed + 1)) ;;
  esac
else
  failed=$((failed + 1))
fi

note "build (AddressSanitizer + UBSan)"
scripts/build.sh asan --no-pages || exit 1
note "C++ tests under sanitizers"
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$loopback" ctest --output-on-failure -j2 --timeout 600) 2>&1 | tee /tmp/corvel-ctest-asan.log
count_ctest /tmp/corvel-ctest-asan.log

note "build (fuzz targets: clang-19, libFuzzer, AddressSanitizer + UBSan)"
scripts/build.sh fuzz || exit 1
note "fuzz targets, 10 s each on their seed corpora"
"$loopback" scripts/fuzz.sh --no-build 10 2>&1 | tee /tmp/corvel-fuzz.log
line=$(grep -E '^fuzz: [0-9]+ targets clean, [0-9]+ with findings' /tmp/corvel-fuzz.log | tail -1)
if [[ -z "$line" ]]; then
  failed=$((failed + 1))
else
  passed=$((passed + $(awk '{print $2}' <<<"$line")))
  failed=$((failed + $(awk '{print $5}' <<<"$line")))
fi

note "build (ThreadSanitizer: engine core, HTTP transfer, BitTorrent, script engine)"
scripts/build.sh tsan --no-pages || exit 1
note "engine core, HTTP transfer, BitTorrent and script engine tests under ThreadSanitizer"
# The interpreter stops running script code for its watchdog with a signal
# that suspends the thread; ThreadSanitizer holds such signals back until
# the thread makes a call it intercepts, which a compiled endless loop never
# does, and the suspending thread then waits for good. JSC_usePollingTraps
# makes the interpreter poll for the stop instead, so the time-limit cases
# run here too. tsan.supp says why the interpreter's own calls are ignored.
(cd build-tsan && JSC_usePollingTraps=1 \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp" \
    "$loopback" ctest --output-on-failure -j2 --timeout 600 \
    -R '^(Downloader|Hooks|LinkRefresh|Fetcher|HttpFetcher|BtFetcher|BtEngine|TorrentFiles|PieceCompletion|HostileTorrent|EngineTest|XhrTest)') 2>&1 |
  tee /tmp/corvel-ctest-tsan.log
count_ctest /tmp/corvel-ctest-tsan.log

note "page tests in Chromium"
(cd tests/e2e && CORVEL_BIN="$root/build/corvel" "$loopback" npm test --no-update-notifier) 2>&1 |
  tee /tmp/corvel-e2e.log
p=$(grep -E '^# pass [0-9]+' /tmp/corvel-e2e.log | tail -1 | awk '{print $3}')
f=$(grep -E '^# fail [0-9]+' /tmp/corvel-e2e.log | tail -1 | awk '{print $3}')
if [[ -z "$p" ]]; then failed=$((failed + 1)); else passed=$((passed + p)); failed=$((failed + ${f:-0})); fi

note "window smoke test under Xvfb"
if "$loopback" tests/window/smoke.sh "$root/build/corvel" "$root/test-artifacts/window.png"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo
echo "${passed} passed, ${failed} failed"
[[ $failed -eq 0 ]]
