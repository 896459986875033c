#!/usr/bin/env bash
# Builds lanling.exe (the windows preset) and packs it for the shop owner:
#
#   bash scripts/package-windows.sh [--version X.Y.Z] [--dist DIR]
#
# into DIR (default build/windows/dist): lanling-<version>-setup.exe, the installer, and
# lanling-<version>-portable.zip, the same program folder zipped. The version is the project's
# unless --version names another one (the installer test makes a "newer" installer that way).
# Run after scripts/setup.sh (makensis, zip, the mingw-w64 cross compiler).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

version=""
dist="$root/build/windows/dist"
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --dist) dist="$2"; shift 2 ;;
    *) echo "usage: bash scripts/package-windows.sh [--version X.Y.Z] [--dist DIR]" >&2; exit 2 ;;
  esac
done
if [ -z "$version" ]; then
  version=$(sed -n 's/^project(lanling VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fi
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "package-windows: not a version: '$version'" >&2
  exit 2
fi

cmake --preset windows >/dev/null
cmake --build --preset windows --target lanling

built="$root/build/windows/app/win"
# Everything the program loads must be in the folder or in Windows itself: a runtime DLL of the
# compiler or a library would be missing on the owner's machine (the build links statically).
imports=$(x86_64-w64-mingw32-objdump -p "$built/lanling.exe" | sed -n 's/^\s*DLL Name: //p')
foreign=$(printf '%s\n' "$imports" | grep -iE '^(lib|zlib)' || true)
if [ -n "$foreign" ]; then
  echo "package-windows: lanling.exe needs DLLs that Windows does not have: $foreign" >&2
  exit 1
fi

# The program folder as it is installed: lanling.exe and its pictures, nothing the owner makes.
stage="$dist/stage/lanling"
rm -rf "$dist/stage"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/lanling.exe" "$built/lanling.exe"
cp -r "$built/assets" "$stage/assets"

setup="$dist/lanling-$version-setup.exe"
portable="$dist/lanling-$version-portable.zip"
rm -f "$setup" "$portable"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" \
  -DICON="$built/lanling-app.ico" -DOUTFILE="$setup" packaging/windows/lanling.nsi
(cd "$dist/stage" && zip -q -r -X "$portable" lanling)

echo "installer: $setup"
echo "portable:  $portable"
