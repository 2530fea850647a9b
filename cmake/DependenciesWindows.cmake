# The Windows build links every library statically (scripts/build-windows builds them). Their
# headers declare the functions as imported from a DLL unless told otherwise, and
# pkg-config's targets leave out what a static library needs besides itself.

# The system DLLs that are not on Windows' list of known DLLs are imported delay-loaded:
# Windows looks for a plain import in the program's own folder first, when the program
# starts, before it can restrict where DLLs come from. scripts/build-windows makes these
# import libraries.
find_library(DELAYIMP_LIBRARY NAMES libdelayimp.a REQUIRED)
foreach(dll bcrypt crypt32 comctl32)
  find_library(${dll}_delayed NAMES lib${dll}_delayed.a REQUIRED)
  set(${dll}_delayed ${${dll}_delayed} ${DELAYIMP_LIBRARY})
endforeach()

# curl's exported target names the DLLs it needs; the delay-loaded ones take their place.
get_target_property(curl_links CURL::libcurl INTERFACE_LINK_LIBRARIES)
foreach(dll bcrypt crypt32)
  list(TRANSFORM curl_links REPLACE "^\\$<LINK_ONLY:${dll}>$" "${${dll}_delayed}")
endforeach()
set_target_properties(CURL::libcurl PROPERTIES INTERFACE_LINK_LIBRARIES "${curl_links}")

find_package(ZLIB REQUIRED)
target_compile_definitions(PkgConfig::PCRE2 INTERFACE PCRE2_STATIC)
# libzip: zlib for deflate, the system's crypto and random numbers for encrypted entries.
target_link_libraries(PkgConfig::LIBZIP INTERFACE ZLIB::ZLIB ${bcrypt_delayed} advapi32)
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
                        ${comctl32_delayed} ws2_32 gdi32 user32 ole32 uuid comdlg32)
endif()
