find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# Debian's libzip CMake package insists on its command-line tools; pkg-config does not.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Intel's ISA-L inflates archive members and sums their CRC-32 several times faster than zlib.
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Ed25519 signatures and BLAKE2b for signed updates.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# SHA-256 with the processor's SHA instructions: OpenSSL's libcrypto on Linux, which libcurl
# loads already; CNG (bcrypt) on Windows.
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

if(UPDATER_BUILD_APP AND NOT WIN32)
  # FLTK is linked statically: the updater overwrites its own folder, so it must not
  # depend on toolkit libraries that could be found there.
  find_library(FLTK_STATIC_LIBRARY NAMES libfltk.a REQUIRED)
  find_path(FLTK_INCLUDE_DIR FL/Fl.H REQUIRED)
  pkg_check_modules(FLTK_X11 REQUIRED IMPORTED_TARGET
                    x11 xext xft xrender xcursor xfixes xinerama fontconfig)
  add_library(fltk_static INTERFACE)
  target_include_directories(fltk_static SYSTEM INTERFACE ${FLTK_INCLUDE_DIR})
  target_link_libraries(fltk_static INTERFACE ${FLTK_STATIC_LIBRARY} PkgConfig::FLTK_X11
                        Threads::Threads m ${CMAKE_DL_LIBS})
endif()
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciesWindows.cmake)
endif()

if(UPDATER_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # zlib's crc32() is the reference the CRC-32 tests compare with.
  find_package(ZLIB REQUIRED)
endif()
# The test server and the X client run on the build machine only: the Windows tests run
# under wine, served by the build machine's test server.
if(UPDATER_BUILD_TESTS AND NOT WIN32)
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(X11_TEST IMPORTED_TARGET x11 xtst)
endif()
