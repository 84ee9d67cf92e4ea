#!/usr/bin/env bash
# Cross-builds the Windows (i686, mingw-w64 posix) dependencies from Debian's
# source packages at the versions of scripts/deps.lock into a cache outside
# the checkout, one folder per name, version and build recipe. Each library
# installs the CMake package the windows preset finds it by (OpenSSL, which
# has none, its headers and libraries for CMake's FindOpenSSL). Writes
# windows-deps-<key of the lock file>.cmake there: the install prefixes.
# A finished folder (with its .done stamp) is reused; nothing is printed then.
#
# A locked version is fetched with `apt-get source NAME=VERSION`, its .dsc
# must have the locked SHA-256 and its tarballs the SHA-256 the .dsc names.
# When the mirror no longer offers a locked version, the newest version it
# does offer is built instead, with a warning on stderr and the lines to put
# into the lock file.
#
# The builds are reproducible for a given cache folder: source and build
# folders are mapped to fixed names (-ffile-prefix-map), SOURCE_DATE_EPOCH is
# the date of the package's debian/changelog entry, and archives are written
# without dates or owners. The install prefix is inside the cache, so
# OpenSSL's compiled-in folders (OPENSSLDIR, ENGINESDIR, MODULESDIR) name
# it: caches at different paths give different libcrypto.a files.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
cache=${SELVARINE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/selvarine-deps}
lock=$here/deps.lock
host=i686-w64-mingw32
# The build recipe, part of every cache folder's name, kept in the lock file
# (see there).
recipe=$(awk '!/^[[:space:]]*#/ && $1 == "recipe" { print $2; exit }' "$lock")
[ -n "$recipe" ] || { echo "build-windows-deps: $lock names no recipe" >&2; exit 1; }
# SELVARINE_JOBS: parallel jobs of each build (default: the number of processors).
jobs=${SELVARINE_JOBS:-$(nproc)}
mkdir -p "$cache"

note() { printf 'build-windows-deps: %s\n' "$*" >&2; }
warn() { printf 'build-windows-deps: WARNING: %s\n' "$*" >&2; }

# One run at a time per cache (a test run and a developer's bootstrap may meet).
exec 9>"$cache/.lock"
flock 9

# lock_field NAME COLUMN: the locked version (2) or .dsc digest (3) of NAME.
lock_field() {
  awk -v name="$1" -v col="$2" '!/^[[:space:]]*#/ && $1 == name { print $col; exit }' "$lock"
}

# Versions of a source package that apt knows, newest first.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -Vru
}

# fetch_source NAME VERSION WORK: downloads the source package into WORK and
# unpacks it into WORK/src; sets fetched_digest to its .dsc's SHA-256. Fails
# when the mirror does not have it; exits when a tarball does not match the
# digest its .dsc names, or the package cannot be unpacked.
fetch_source() {
  local name=$1 v=$2 work=$3 dsc
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get source -qq --download-only "$name=$v" >/dev/null 2>&1) || return 1
  dsc=$(cd "$work" && ls ./*.dsc)
  fetched_digest=$(cd "$work" && sha256sum "$dsc" | cut -d' ' -f1)
  if ! (cd "$work" \
        && awk '/^Checksums-Sha256:/ { files = 1; next }
                files && /^ / { print $1 "  " $3; next }
                { files = 0 }' "$dsc" | sha256sum --quiet --strict -c -); then
    note "the files of $name $v do not have the SHA-256 digests its .dsc names"
    exit 1
  fi
  # --no-check: the digests are checked above; the .dsc signature check would
  # need keyrings that are not installed.
  (cd "$work" && dpkg-source -x --no-check "$dsc" src >/dev/null 2>&1) \
    || { note "dpkg-source could not unpack $name $v"; exit 1; }
}

# build_dep NAME VERSION WORK OUT DIGEST BUILD_FUNCTION: builds the unpacked
# source of WORK/src into OUT with the build function, which gets the source
# folder, the work folder and OUT. dep_map holds the compiler's path mapping.
build_dep() {
  local name=$1 v=$2 work=$3 out=$4 digest=$5 build=$6 epoch
  epoch=$(dpkg-parsechangelog -l "$work/src/debian/changelog" -STimestamp)
  note "building $name $v for $host"
  rm -rf "$out"
  dep_map="-ffile-prefix-map=$work/src=/usr/src/$name-$v -ffile-prefix-map=$work/build=/usr/src/$name-$v-build"
  if (export SOURCE_DATE_EPOCH=$epoch; "$build" "$work/src" "$work" "$out"); then
    printf '%s\n' "$digest" >"$out/.dsc-sha256"
    rm -rf "$work"
    touch "$out/.done"
  else
    rm -rf "$work"
    note "$name $v failed to build"
    exit 1
  fi
}

unlocked=()

# ensure_source_dep NAME SUFFIX BUILD_FUNCTION: sets dep_dir and dep_version
# to the cache folder and version of NAME: the locked version, built if it
# was not yet; when the mirror does not offer it, the newest version that is
# built already or can be fetched and built (a mirror may list a version whose
# files it does not have; then the next one is tried).
ensure_source_dep() {
  local name=$1 suffix=$2-$recipe build=$3 locked_v locked_d v work
  locked_v=$(lock_field "$name" 2)
  locked_d=$(lock_field "$name" 3)
  if [ -n "$locked_v" ]; then
    dep_dir="$cache/$name-$locked_v-$suffix"
    dep_version=$locked_v
    if [ -f "$dep_dir/.done" ]; then
      if [ "$(cat "$dep_dir/.dsc-sha256")" != "$locked_d" ]; then
        note "$dep_dir was built from a .dsc of SHA-256 $(cat "$dep_dir/.dsc-sha256"), but $lock names $locked_d"
        exit 1
      fi
      return 0
    fi
    work="$cache/.build/$name-$locked_v-$suffix"
    if fetch_source "$name" "$locked_v" "$work"; then
      if [ "$fetched_digest" != "$locked_d" ]; then
        rm -rf "$work"
        note "SHA-256 mismatch: the downloaded .dsc of $name $locked_v is $fetched_digest, $lock names $locked_d"
        exit 1
      fi
      build_dep "$name" "$locked_v" "$work" "$dep_dir" "$fetched_digest" "$build"
      return 0
    fi
    rm -rf "$work"
    warn "the mirror does not offer $name $locked_v, the version in $lock; taking the newest it offers"
  else
    warn "$lock names no version of $name; taking the newest the mirror offers"
  fi

  local versions
  versions=$(source_versions "$name")
  [ -n "$versions" ] || { note "apt knows no source package $name (is deb-src enabled?)"; exit 1; }
  for v in $versions; do
    dep_dir="$cache/$name-$v-$suffix"
    dep_version=$v
    if [ -f "$dep_dir/.done" ]; then
      unlocked+=("$name $v $(cat "$dep_dir/.dsc-sha256")")
      return 0
    fi
    work="$cache/.build/$name-$v-$suffix"
    if fetch_source "$name" "$v" "$work"; then
      build_dep "$name" "$v" "$work" "$dep_dir" "$fetched_digest" "$build"
      unlocked+=("$name $v $fetched_digest")
      return 0
    fi
    rm -rf "$work"
  done
  note "no version of the source package $name could be fetched"
  exit 1
}

toolchain="$top/cmake/mingw-i686-posix.cmake"

# --- OpenSSL ---------------------------------------------------------------------
# Static libcrypto and libssl; the legacy provider (MD4) is built in (no-module).
# It installs no CMake package: the windows preset finds it with FindOpenSSL.
build_openssl() {
  local src=$1 work=$2 out=$3
  # shellcheck disable=SC2086 # dep_map is two compiler options
  # The folders compiled into the library (configuration file, engines,
  # modules) name a folder below the Windows folder, which only administrators
  # can write, never this build machine's cache (on Windows "/root/..." would
  # be a folder any user may create). The program reads none of them anyway:
  # it loads no configuration file, and its providers are built in.
  local windows_root="C:/Windows/Selvarine/OpenSSL"
  (cd "$src" \
    && ./Configure mingw no-shared no-tests no-module no-asm \
         --cross-compile-prefix=$host- CC=gcc-posix CXX=g++-posix \
         ARFLAGS=qcD RANLIB="ranlib -D" $dep_map \
         --prefix="$windows_root" --libdir=lib --openssldir=ssl >"$work/build.log" 2>&1 \
    && make crypto/buildinf.h >>"$work/build.log" 2>&1 \
    && perl util/mkbuildinf.pl "$host-gcc" mingw >crypto/buildinf.h \
    && make -j"$jobs" build_libs >>"$work/build.log" 2>&1 \
    && make install_dev DESTDIR="$work/stage/" >>"$work/build.log" 2>&1 \
    && mkdir -p "$out" && cp -a "$work/stage/$windows_root/." "$out/") \
    || { tail -40 "$work/build.log" >&2; return 1; }
}
ensure_source_dep openssl "$host" build_openssl
openssl_dir=$dep_dir
openssl_version=$dep_version

# --- CMake builds: the toolchain file writes deterministic archives -------------------
cmake_dep() {
  local src=$1 work=$2 out=$3; shift 3
  { cmake -S "$src" -B "$work/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS="$dep_map" -DCMAKE_CXX_FLAGS="$dep_map" \
      -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF "$@" \
    && cmake --build "$work/build" -j"$jobs" \
    && cmake --install "$work/build"; } >"$work/build.log" 2>&1 \
    || { tail -40 "$work/build.log" >&2; return 1; }
}

# --- libcurl with the OpenSSL backend (never Schannel) ------------------------------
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
# curl is compiled against one OpenSSL: its folder is named after both.
ensure_source_dep curl "openssl-$openssl_version-$host" build_curl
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

# --- header-only libraries, seen through a folder of their own ---------------------
# (nlohmann-json is Debian's nlohmann-json3-dev: /usr/include itself must not
# be on the cross compiler's include path.)
headers_dir="$cache/headers-$(basename "$httplib_dir")"
mkdir -p "$headers_dir"
[ -e "$headers_dir/nlohmann" ] || ln -s /usr/include/nlohmann "$headers_dir/nlohmann"
[ -e "$headers_dir/httplib.h" ] || ln -s "$httplib_dir/include/httplib.h" "$headers_dir/httplib.h"

# --- the versions not in the lock file -----------------------------------------
if [ "${#unlocked[@]}" -gt 0 ]; then
  warn "****************************************************************************"
  warn "this build uses versions that scripts/deps.lock does not name. Put these lines"
  warn "there (in place of the packages' old lines) and commit them:"
  for line in "${unlocked[@]}"; do
    # shellcheck disable=SC2086 # name, version, digest in columns like the lock file
    printf '%-13s %-23s %s\n' $line >&2
  done
  warn "****************************************************************************"
fi

# --- what the windows preset reads: named after the lock file's digest, so that
# checkouts with different lock files can share the cache ---------------------------
key=$(sha256sum "$lock" | cut -c1-16)
out="$cache/windows-deps-$key.cmake"
new=$(cat <<CMAKE
# Written by scripts/build-windows-deps.sh for the lock file of SHA-256 $key...
set(SELVARINE_OPENSSL_DIR "$openssl_dir")
set(SELVARINE_WINDOWS_PREFIXES "$openssl_dir;$curl_dir;$pugixml_dir;$gtest_dir")
set(SELVARINE_HEADERS_DIR "$headers_dir")
CMAKE
)
if [ ! -f "$out" ] || [ "$(cat "$out")" != "$new" ]; then
  printf '%s\n' "$new" >"$out"
fi
