#!/usr/bin/env bash
# Cross-builds the Windows (i686, mingw-w64 posix) dependencies from Debian's
# source packages into a cache outside the checkout, one folder per name and
# version, and writes windows-deps.cmake there for the windows preset.
# A finished folder (with its .done stamp) is reused; nothing is printed then.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
cache=${SELVARINE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/selvarine-deps}
host=i686-w64-mingw32
jobs=$(nproc)
mkdir -p "$cache"

note() { printf 'build-windows-deps: %s\n' "$*" >&2; }

# Versions of a source package that apt knows, newest first.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -Vru
}

# ensure_source_dep NAME SUFFIX BUILD_FUNCTION: sets dep_dir to the cache folder
# of the newest version that is built already or can be fetched and built.
# A mirror may list a version whose files it does not have; then the next one
# is tried.
ensure_source_dep() {
  local name=$1 suffix=$2 build=$3 v work
  local versions
  versions=$(source_versions "$name")
  [ -n "$versions" ] || { note "apt knows no source package $name (is deb-src enabled?)"; exit 1; }
  for v in $versions; do
    dep_dir="$cache/$name-$v-$suffix"
    [ -f "$dep_dir/.done" ] && return 0
    work=$(mktemp -d "$cache/.work-$name.XXXXXX")
    if (cd "$work" && apt-get source -qq --download-only "$name=$v" >/dev/null 2>&1 \
          && dpkg-source -x --no-check ./*.dsc src >/dev/null 2>&1); then
      note "building $name $v for $host"
      rm -rf "$dep_dir"
      if "$build" "$work/src" "$work" "$dep_dir"; then
        rm -rf "$work"
        touch "$dep_dir/.done"
        return 0
      fi
      rm -rf "$work"
      note "$name $v failed to build"
      exit 1
    fi
    rm -rf "$work"
  done
  note "no version of the source package $name could be fetched"
  exit 1
}

toolchain="$top/cmake/mingw-i686-posix.cmake"

# --- OpenSSL ---------------------------------------------------------------------
# Static libcrypto and libssl; the legacy provider (MD4) is built in (no-module).
build_openssl() {
  local src=$1 work=$2 out=$3
  (cd "$src" \
    && ./Configure mingw no-shared no-tests no-module no-asm \
         --cross-compile-prefix=$host- CC=gcc-posix CXX=g++-posix \
         --prefix="$out" --libdir=lib --openssldir="$out/ssl" >"$work/build.log" 2>&1 \
    && make -j"$jobs" build_libs >>"$work/build.log" 2>&1 \
    && make install_dev >>"$work/build.log" 2>&1) \
    || { tail -40 "$work/build.log" >&2; return 1; }
}
ensure_source_dep openssl "$host" build_openssl
openssl_dir=$dep_dir

# --- libcurl with the OpenSSL backend (never Schannel) ------------------------------
cmake_dep() {
  local src=$1 work=$2 out=$3; shift 3
  { cmake -S "$src" -B "$work/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF "$@" \
    && cmake --build "$work/build" -j"$jobs" \
    && cmake --install "$work/build"; } >"$work/build.log" 2>&1 \
    || { tail -40 "$work/build.log" >&2; return 1; }
}
build_curl() {
  cmake_dep "$@" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF \
    -DOPENSSL_ROOT_DIR="$openssl_dir" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DOPENSSL_INCLUDE_DIR="$openssl_dir/include" \
    -DLIB_EAY="$openssl_dir/lib/libcrypto.a" -DSSL_EAY="$openssl_dir/lib/libssl.a" \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}
ensure_source_dep curl "openssl-$host" build_curl
curl_dir=$dep_dir

# --- pugixml ---------------------------------------------------------------------
build_pugixml() { cmake_dep "$@" -DPUGIXML_BUILD_TESTS=OFF; }
ensure_source_dep pugixml "$host" build_pugixml
pugixml_dir=$dep_dir

# --- GoogleTest ------------------------------------------------------------------
build_gtest() { cmake_dep "$@" -Dgtest_force_shared_crt=OFF -DINSTALL_GTEST=ON; }
ensure_source_dep googletest "$host" build_gtest
gtest_dir=$dep_dir

# --- cpp-httplib: Debian's -dev package splits the header (its code is in a
# shared library), so the Windows build takes the single header of the source.
build_httplib() {
  local src=$1 out=$3
  mkdir -p "$out/include" && cp "$src/httplib.h" "$out/include/httplib.h"
}
ensure_source_dep cpp-httplib "header" build_httplib
httplib_dir=$dep_dir

# --- header-only libraries, seen through a folder of their own --------------------
headers_dir="$cache/headers"
mkdir -p "$headers_dir"
[ -e "$headers_dir/nlohmann" ] || ln -s /usr/include/nlohmann "$headers_dir/nlohmann"
if [ "$(readlink "$headers_dir/httplib.h" 2>/dev/null)" != "$httplib_dir/include/httplib.h" ]; then
  ln -sfn "$httplib_dir/include/httplib.h" "$headers_dir/httplib.h"
fi

# --- what the windows preset reads -----------------------------------------------
out="$cache/windows-deps.cmake"
new=$(cat <<CMAKE
# Written by scripts/build-windows-deps.sh.
set(SELVARINE_OPENSSL_DIR "$openssl_dir")
set(SELVARINE_CURL_DIR "$curl_dir")
set(SELVARINE_PUGIXML_DIR "$pugixml_dir")
set(SELVARINE_GTEST_DIR "$gtest_dir")
set(SELVARINE_HEADERS_DIR "$headers_dir")
CMAKE
)
if [ ! -f "$out" ] || [ "$(cat "$out")" != "$new" ]; then
  printf '%s\n' "$new" >"$out"
fi
