#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (scripts/build.sh fuzz) and runs each
# for SECONDS (default 60) on a scratch copy of its seed corpus
# (fuzz/corpus/<target>/), so runs never write into the checkout. Prints per
# target the executions, the corpus size after the run and the result; the
# input of a finding is kept in test-artifacts/fuzz/. Exits non-zero when
# any target found a crash, a leak, undefined behaviour, a failed invariant
# or an input that ran past the time limit.
#   scripts/fuzz.sh [--no-build] [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=1
seconds=60
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    *[!0-9]* | "") echo "usage: scripts/fuzz.sh [--no-build] [SECONDS]" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done

if [[ $build -eq 1 ]]; then
  scripts/build.sh fuzz >/tmp/corvel-fuzz-build.log 2>&1 || {
    tail -40 /tmp/corvel-fuzz-build.log
    echo "fuzz: the build failed"
    exit 1
  }
fi

# Reports name files and lines with the symbolizer of the same LLVM.
if command -v llvm-symbolizer-19 >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-19)
fi

scratch=$(mktemp -d /tmp/corvel-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
artifacts="$root/test-artifacts/fuzz"
clean=0
found=0
printf '%-26s %12s %8s  %s\n' target executions corpus result
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  bin="build-fuzz/fuzz/$target"
  if [[ ! -x "$bin" ]]; then
    printf '%-26s %12s %8s  %s\n' "$target" - - "not built"
    found=$((found + 1))
    continue
  fi
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/out"
  cp "$seeds"* "$work/corpus/"
  # One input may take at most 10 s; leaks are findings (detect_leaks).
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/out/" "$work/corpus" >"$work/log" 2>&1
  rc=$?
  execs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$work/log" | tail -1)
  size=$(find "$work/corpus" -type f | wc -l)
  if [[ $rc -eq 0 ]] && ! compgen -G "$work/out/*" >/dev/null; then
    printf '%-26s %12s %8s  %s\n' "$target" "${execs:-?}" "$size" ok
    clean=$((clean + 1))
  else
    mkdir -p "$artifacts"
    kept=()
    for f in "$work/out/"*; do
      [[ -e "$f" ]] || continue
      cp "$f" "$artifacts/$target-$(basename "$f")"
      kept+=("$artifacts/$target-$(basename "$f")")
    done
    cp "$work/log" "$artifacts/$target.log"
    printf '%-26s %12s %8s  %s\n' "$target" "${execs:-?}" "$size" "FOUND (exit $rc): ${kept[*]:-no input kept}"
    grep -E 'ERROR: |runtime error|invariant failed|SUMMARY' "$work/log" | head -5 | sed 's/^/    /'
    found=$((found + 1))
  fi
done
echo "fuzz: ${clean} targets clean, ${found} with findings (${seconds} s each)"
[[ $found -eq 0 ]]
