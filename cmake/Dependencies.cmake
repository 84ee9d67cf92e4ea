# Third-party libraries. Natively they are Debian's -dev packages; for Windows
# they are the static cross builds of scripts/build-windows-deps.sh, found
# through the windows-deps.cmake file that script writes into its cache.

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
set(SELVARINE_DEPS_FILE "${_deps_cache}/windows-deps.cmake" CACHE FILEPATH
    "Paths of the cross-built Windows dependencies")
if(NOT EXISTS "${SELVARINE_DEPS_FILE}")
  message(FATAL_ERROR "${SELVARINE_DEPS_FILE} is missing: run scripts/bootstrap.sh first")
endif()
include("${SELVARINE_DEPS_FILE}")

function(_selvarine_static_lib target file include_dir)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${include_dir}")
endfunction()

_selvarine_static_lib(OpenSSL::Crypto "${SELVARINE_OPENSSL_DIR}/lib/libcrypto.a" "${SELVARINE_OPENSSL_DIR}/include")
set_property(TARGET OpenSSL::Crypto PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt user32 advapi32)
_selvarine_static_lib(OpenSSL::SSL "${SELVARINE_OPENSSL_DIR}/lib/libssl.a" "${SELVARINE_OPENSSL_DIR}/include")
set_property(TARGET OpenSSL::SSL PROPERTY INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

_selvarine_static_lib(CURL::libcurl "${SELVARINE_CURL_DIR}/lib/libcurl.a" "${SELVARINE_CURL_DIR}/include")
set_target_properties(CURL::libcurl PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;ws2_32;crypt32;bcrypt;advapi32;winmm")

_selvarine_static_lib(pugixml::pugixml "${SELVARINE_PUGIXML_DIR}/lib/libpugixml.a" "${SELVARINE_PUGIXML_DIR}/include")

_selvarine_static_lib(GTest::gtest "${SELVARINE_GTEST_DIR}/lib/libgtest.a" "${SELVARINE_GTEST_DIR}/include")
_selvarine_static_lib(GTest::gtest_main "${SELVARINE_GTEST_DIR}/lib/libgtest_main.a" "${SELVARINE_GTEST_DIR}/include")
set_property(TARGET GTest::gtest_main PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
_selvarine_static_lib(GTest::gmock "${SELVARINE_GTEST_DIR}/lib/libgmock.a" "${SELVARINE_GTEST_DIR}/include")
set_property(TARGET GTest::gmock PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)

add_library(selvarine_headers INTERFACE)
target_include_directories(selvarine_headers SYSTEM INTERFACE "${SELVARINE_HEADERS_DIR}")
add_library(nlohmann_json::nlohmann_json ALIAS selvarine_headers)

# Static runtime, so the exe needs no DLL of the toolchain.
add_link_options(-static -static-libgcc -static-libstdc++)
