# Third-party libraries. Natively they are Debian's -dev packages; for Windows
# they are the static cross builds of scripts/build-windows-deps.sh at the
# versions of scripts/deps.lock, found by their CMake packages (OpenSSL, which
# installs none, by CMake's FindOpenSSL) under the install prefixes that the
# script lists in its cache.

if(NOT WIN32)
  find_package(OpenSSL 3 REQUIRED)
  find_package(GTest REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(pugixml REQUIRED)
  if(NOT TARGET pugixml::pugixml)
    add_library(pugixml::pugixml ALIAS pugixml)
  endif()
  return()
endif()

if(DEFINED ENV{SELVARINE_DEPS_CACHE})
  set(_deps_cache "$ENV{SELVARINE_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_deps_cache "$ENV{XDG_CACHE_HOME}/selvarine-deps")
else()
  set(_deps_cache "$ENV{HOME}/.cache/selvarine-deps")
endif()
# The script names the file after the lock file's digest.
set(_deps_lock "${CMAKE_SOURCE_DIR}/scripts/deps.lock")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_deps_lock}")
file(SHA256 "${_deps_lock}" _deps_key)
string(SUBSTRING "${_deps_key}" 0 16 _deps_key)
set(SELVARINE_DEPS_FILE "${_deps_cache}/windows-deps-${_deps_key}.cmake")
if(NOT EXISTS "${SELVARINE_DEPS_FILE}")
  message(FATAL_ERROR "${SELVARINE_DEPS_FILE} is missing: run scripts/bootstrap.sh "
                      "(the dependencies of scripts/deps.lock are not built yet)")
endif()
include("${SELVARINE_DEPS_FILE}")

# When the prefixes change (a new lock file), what was found before is forgotten.
if(NOT "${SELVARINE_WINDOWS_PREFIXES}" STREQUAL "${_SELVARINE_FOUND_IN}")
  foreach(var OPENSSL_INCLUDE_DIR LIB_EAY SSL_EAY CURL_DIR pugixml_DIR GTest_DIR)
    unset(${var} CACHE)
  endforeach()
  set(_SELVARINE_FOUND_IN "${SELVARINE_WINDOWS_PREFIXES}" CACHE INTERNAL "")
endif()

# The prefixes are roots of the cross build: paths under them are searched as they are.
list(APPEND CMAKE_FIND_ROOT_PATH ${SELVARINE_WINDOWS_PREFIXES})
list(APPEND CMAKE_PREFIX_PATH ${SELVARINE_WINDOWS_PREFIXES})

set(OPENSSL_ROOT_DIR "${SELVARINE_OPENSSL_DIR}")
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
# FindOpenSSL adds ws2_32 and crypt32; static libcrypto needs these too
# (random numbers, the event log, the window station check).
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES bcrypt advapi32 user32)

find_package(CURL CONFIG REQUIRED)
find_package(pugixml CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)

foreach(target OpenSSL::Crypto OpenSSL::SSL CURL::libcurl pugixml::pugixml GTest::gtest GTest::gtest_main GTest::gmock)
  get_target_property(_location ${target} LOCATION)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    continue()
  endif()
  string(FIND "${_location}" "${_deps_cache}/" _in_cache)
  if(NOT _in_cache EQUAL 0)
    message(FATAL_ERROR "${target} was found at ${_location}, not among the cross builds in ${_deps_cache}")
  endif()
endforeach()

# Header-only libraries (nlohmann-json, cpp-httplib) through a folder of their own.
add_library(selvarine_headers INTERFACE)
target_include_directories(selvarine_headers SYSTEM INTERFACE "${SELVARINE_HEADERS_DIR}")
add_library(nlohmann_json::nlohmann_json ALIAS selvarine_headers)

# Static runtime, so the exe needs no DLL of the toolchain.
add_link_options(-static -static-libgcc -static-libstdc++)
