# Cross-building for 64-bit Windows with Debian's mingw-w64, posix thread model (the win32
# model has no std::thread).
#
# UPDATER_WINDOWS_DEPS: the install folders of the libraries built for Windows. Each serves as
# a root for find_*() and as a pkg-config folder, so nothing of the build machine's own
# libraries can slip into the Windows program.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(UPDATER_WINDOWS_DEPS "${UPDATER_WINDOWS_DEPS}" CACHE STRING
    "Install folders of the libraries built for Windows")
# try_compile() projects read this file again; hand them the setting.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATER_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${UPDATER_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(pkg_config_dirs "")
foreach(prefix IN LISTS UPDATER_WINDOWS_DEPS)
  list(APPEND pkg_config_dirs "${prefix}/lib/pkgconfig")
endforeach()
string(REPLACE ";" ":" pkg_config_dirs "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything linked in: the updater overwrites its own folder, so it must not load a DLL of
# the C++ runtime or of a library from there.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
