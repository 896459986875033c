#!/usr/bin/env bash
# The long simulated day: 10 000 payments (or the number given) through bursts, repeats, network
# loss, speech failures, a full disk and three session drops with restarts, against the in-process
# stand-in, under AddressSanitizer + UBSan. The test command runs a short day of the same test.
#   bash scripts/soak.sh [payments]
set -euo pipefail
cd "$(dirname "$0")/.."

payments="${1:-10000}"
bash scripts/setup.sh
cmake --preset asan >/dev/null
cmake --build --preset asan --target app_tests
LANLING_SOAK_PAYMENTS="$payments" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/asan/tests/app_tests --gtest_filter='SimulatedDayTest.*'
