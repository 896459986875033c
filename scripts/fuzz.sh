#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a fixed time, starting from
# its committed seeds. Any finding fails the run; the input that caused it is kept under
# build/fuzz/findings/. A longer search is the same command with more seconds per target:
#   bash scripts/fuzz.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-15}"
bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
mkdir -p "$build/findings"
passed=0
failed=0
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  short=${name%_fuzz}
  # LANLING_FUZZ_SKIP names targets with an open, known finding that the test command leaves out.
  if [[ " ${LANLING_FUZZ_SKIP:-} " == *" $short "* ]]; then
    echo "fuzz $short: skipped (open finding, see LANLING_FUZZ_SKIP in scripts/test.sh)"
    continue
  fi
  work="$build/corpus/$short"
  mkdir -p "$work"
  log="$build/$name.log"
  # Seeds first so the search starts from real replies; what it finds grows the working corpus.
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$build/fuzz/$name" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$short-" "$work" "fuzz/corpus/$short" >"$log" 2>&1; then
    echo "fuzz $short: FINDING (log: $log)"
    grep -E "ERROR|property broken|runtime error|Test unit written" "$log" | head -5 || true
    failed=$((failed + 1))
    continue
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz $short: ${execs:-?} inputs in ${seconds} s (${rate:-?}/s), no finding"
  passed=$((passed + 1))
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
