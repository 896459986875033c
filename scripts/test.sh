#!/usr/bin/env bash
# The test command: installs what is missing, builds under AddressSanitizer + UBSan and under
# ThreadSanitizer, runs every test in both, then runs each fuzz target for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

for preset in asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

bash scripts/fuzz.sh
