#!/usr/bin/env bash
# The run command: builds the release configuration and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release

if [ -x build/release/app/gui/lanling ]; then
  exec build/release/app/gui/lanling "$@"
fi
echo "build/release/app/gui/lanling was not built (is Qt 6 installed?)" >&2
exit 1
