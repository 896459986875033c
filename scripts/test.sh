#!/usr/bin/env bash
# The test command: installs what is missing, builds under AddressSanitizer + UBSan and under
# ThreadSanitizer, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

for preset in asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
