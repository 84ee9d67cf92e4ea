#!/usr/bin/env bash
# Makes a Debian 12 machine ready to build and test the assistant:
# apt sources (deb-src, i386), Debian packages, locales for the UI-language
# tests, and the cross-built Windows dependencies in a cache outside the tree.
# Idempotent; prints nothing when there is nothing to do.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export DEBIAN_FRONTEND=noninteractive

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
as_root() { "${sudo_cmd[@]}" "$@"; }

note() { printf 'bootstrap: %s\n' "$*" >&2; }

apt_updated=0
apt_update() {
  if [ "$apt_updated" -eq 0 ]; then
    note "apt-get update"
    as_root apt-get update -qq >/dev/null
    apt_updated=1
  fi
}

# --- apt sources: deb-src and the i386 architecture --------------------------
sources_changed=0
if [ -f /etc/apt/sources.list.d/debian.sources ] \
   && grep -q '^Types: deb$' /etc/apt/sources.list.d/debian.sources; then
  note "enabling deb-src in debian.sources"
  as_root sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  sources_changed=1
fi
if [ -f /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list \
   && ! grep -qE '^deb-src ' /etc/apt/sources.list; then
  note "enabling deb-src in sources.list"
  grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
    | as_root tee -a /etc/apt/sources.list >/dev/null
  sources_changed=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  note "adding the i386 architecture"
  as_root dpkg --add-architecture i386
  sources_changed=1
fi
[ "$sources_changed" -eq 0 ] || apt_update

# --- Debian packages ---------------------------------------------------------
packages=(
  # native build and tests
  build-essential cmake ninja-build pkg-config file git ca-certificates
  # local test server, its test authorities, the benchmark's peer
  python3 openssl curl
  libpugixml-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libcpp-httplib-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # Windows build
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  mingw-w64-i686-dev mingw-w64-tools
  # the Windows Installer package and the programs' signatures
  wixl msitools osslsigncode
  # dependency builds from source packages
  dpkg-dev perl make autoconf automake libtool
  # Wine and a display
  wine wine32:i386 wine64 xvfb xauth x11-utils
  # locales for the UI-language tests
  locales
  # browser tests and text that renders Chinese
  chromium fonts-noto-cjk fonts-wqy-zenhei nodejs npm
)
missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from elsewhere than Debian; a working node is enough.
  if [ "$p" = nodejs ] || [ "$p" = npm ]; then
    command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue
  fi
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt_update
  note "installing ${missing[*]}"
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- locales -----------------------------------------------------------------
for loc in zh_CN zh_TW zh_HK en_US en_GB ja_JP; do
  if ! locale -a 2>/dev/null | grep -qix "${loc}.utf8"; then
    note "compiling locale ${loc}.UTF-8"
    as_root localedef -i "$loc" -f UTF-8 "${loc}.UTF-8"
  fi
done

# --- Windows dependencies ----------------------------------------------------
"$here/build-windows-deps.sh"

# --- npm packages of the end-to-end tests (from the committed lockfile) --------
e2e=$here/../tests/e2e
# Each package the tests name, at the version their manifest pins.
e2e_current=1
for package in playwright-core axe-core; do
  wanted=$(sed -n "s/.*\"$package\": *\"\([^\"]*\)\".*/\1/p" "$e2e/package.json")
  have=$(sed -n 's/^  "version": *"\([^"]*\)".*/\1/p' "$e2e/node_modules/$package/package.json" 2>/dev/null || true)
  [ "$wanted" = "$have" ] || e2e_current=0
done
if [ "$e2e_current" -eq 0 ]; then
  note "installing the end-to-end tests' npm packages"
  (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

# --- the page's script libraries (from the committed lockfile) -------------------
page=$here/../page
if [ ! -f "$page/node_modules/jquery/jquery.min.js" ] || [ ! -f "$page/node_modules/jquery-json/dist/jquery.json.min.js" ]; then
  note "installing the page's script libraries"
  # Their old package manifests list build tools the page does not need: no scripts run.
  (cd "$page" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
fi
