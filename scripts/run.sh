#!/usr/bin/env bash
# The run command. The Qt shell that shows the windows is not built yet: until it is, this
# builds the program's libraries and the stand-in service and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release

if [ -x build/release/app/gui/lanling ]; then
  exec build/release/app/gui/lanling "$@"
fi
echo "岚铃's window shell is not built yet; the libraries and the stand-in service are in build/release." >&2
exit 1
