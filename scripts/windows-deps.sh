#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links (static, mingw-w64) from Debian's own source
# packages: curl with Schannel (no OpenSSL on Windows), PCRE2 8-bit, libpng, libjpeg-turbo and
# GoogleTest. zlib comes ready-made from libz-mingw-w64-dev. Nothing is fetched from anywhere but
# Debian's archive.
#
#   scripts/windows-deps.sh [CACHE_DIR]     (default: build/windows-deps)
#
# Each library is built once; a stamp in the cache records it, so a second run does nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${1:-$root/build/windows-deps}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
prefix="$cache/prefix"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="${LANLING_DEPS_JOBS:-2}"

# A cache copied or moved from another tree still names its old folder in its pkg-config and CMake
# files, and CMake refuses include folders that do not exist: point them at where it is now.
relocate() {
  local old
  old="$(cat "$prefix/.prefix" 2>/dev/null || true)"
  if [ -n "$old" ] && [ "$old" != "$prefix" ]; then
    grep -rlF --include='*.pc' --include='*.cmake' "$old" "$prefix" |
      xargs -r sed -i "s|$old|$prefix|g"
  fi
  if [ -d "$prefix" ]; then echo "$prefix" >"$prefix/.prefix"; fi
}
relocate

libraries=(pcre2 libpng1.6 libjpeg-turbo googletest curl)
all_built=true
for lib in "${libraries[@]}"; do
  [ -f "$prefix/.built-$lib" ] || all_built=false
done
if $all_built; then exit 0; fi

# A private apt configuration that knows only Debian's source archive, so the host's own lists
# and settings stay untouched.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat >"$apt_dir/sources/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root)
if [ ! -f "$apt_dir/.updated" ]; then
  apt-get "${apt_opts[@]}" update
  touch "$apt_dir/.updated"
fi

# Unpacks a Debian source package (with Debian's patches applied) and prints its folder.
unpack() {
  local name="$1" dir="$cache/src/$1"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$name" >&2 &&
      dpkg-source --no-check -x ./*.dsc tree >&2)
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

# Configures, builds and installs one CMake project into the prefix with the Windows toolchain.
cmake_build() {
  local lib="$1" source="$2"
  shift 2
  local build="$cache/build/$lib"
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DLANLING_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
  rm -rf "$build"
  touch "$prefix/.built-$lib"
}

built() { [ -f "$prefix/.built-$1" ]; }

built pcre2 || cmake_build pcre2 "$(unpack pcre2)" -DPCRE2_BUILD_PCRE2_8=ON \
  -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF
built libpng1.6 || cmake_build libpng1.6 "$(unpack libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
  -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF
built libjpeg-turbo || cmake_build libjpeg-turbo "$(unpack libjpeg-turbo)" -DENABLE_SHARED=OFF \
  -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
# GoogleTest as the host installed its sources; the source package is the same code.
if ! built googletest; then
  if [ -f /usr/src/googletest/CMakeLists.txt ]; then gtest_src=/usr/src/googletest
  else gtest_src="$(unpack googletest)"; fi
  cmake_build googletest "$gtest_src" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
fi
built curl || cmake_build curl "$(unpack curl)" -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON \
  -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_ZLIB=ON \
  -DENABLE_MANUAL=OFF
relocate
