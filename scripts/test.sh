#!/usr/bin/env bash
# The test command: installs what is missing, builds under AddressSanitizer + UBSan and under
# ThreadSanitizer, and runs every test in both. Then it builds the optimised configuration, tests
# and benchmarks included, without running them, so that nothing there stops compiling unseen,
# and runs each fuzz target for a short fixed time. Last, the Windows build: cross-built with
# mingw-w64 and its GUI-free suites run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

for preset in asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# Quiet unless it fails, so that the test summaries stay the last lines of the output.
release_log=build/release-build.log
if ! { cmake --preset release -DLANLING_BUILD_TESTS=ON &&
       cmake --build --preset release; } >"$release_log" 2>&1; then
  cat "$release_log"
  echo "The optimised build (tests and benchmarks) failed; see above." >&2
  exit 1
fi

bash scripts/fuzz.sh

bash scripts/test-windows.sh
