# The Windows build links every library statically (scripts/build-windows builds them). Their
# headers declare the functions as imported from a DLL unless told otherwise, and
# pkg-config's targets leave out what a static library needs besides itself.

find_package(ZLIB REQUIRED)
target_compile_definitions(PkgConfig::PCRE2 INTERFACE PCRE2_STATIC)
# libzip: zlib for deflate, the system's crypto and random numbers for encrypted entries.
target_link_libraries(PkgConfig::LIBZIP INTERFACE ZLIB::ZLIB bcrypt advapi32)
if(TARGET PkgConfig::SODIUM)
  target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
  target_link_libraries(PkgConfig::SODIUM INTERFACE advapi32)
endif()

if(UPDATER_BUILD_APP)
  find_library(FLTK_STATIC_LIBRARY NAMES libfltk.a REQUIRED)
  find_path(FLTK_INCLUDE_DIR FL/Fl.H REQUIRED)
  add_library(fltk_static INTERFACE)
  target_include_directories(fltk_static SYSTEM INTERFACE ${FLTK_INCLUDE_DIR})
  # FLTK 1.3's headers test WIN32, which only the GNU dialects of C++ define.
  target_compile_definitions(fltk_static INTERFACE WIN32)
  target_link_libraries(fltk_static INTERFACE ${FLTK_STATIC_LIBRARY}
                        comctl32 ws2_32 gdi32 user32 ole32 uuid comdlg32)
endif()
