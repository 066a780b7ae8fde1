# Third-party libraries. V8 comes only from the project-local prefix unpacked by tools/deps:
# /usr/include/node on these machines holds the headers of another V8.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(BRANNICK_V8_PREFIX "${CMAKE_SOURCE_DIR}/.deps/libnode/usr" CACHE PATH "Prefix holding libnode108 (V8 10.2)")
set(_v8_include "${BRANNICK_V8_PREFIX}/include/node")
set(_v8_libdir "${BRANNICK_V8_PREFIX}/lib/x86_64-linux-gnu")
if(NOT EXISTS "${_v8_include}/v8.h" OR NOT EXISTS "${_v8_libdir}/libnode.so.108")
  message(FATAL_ERROR "V8 not found in ${BRANNICK_V8_PREFIX}: run tools/deps")
endif()
add_library(brannick_v8 SHARED IMPORTED GLOBAL)
set_target_properties(brannick_v8 PROPERTIES
  IMPORTED_LOCATION "${_v8_libdir}/libnode.so.108"
  IMPORTED_SONAME "libnode.so.108"
  INTERFACE_INCLUDE_DIRECTORIES "${_v8_include}")
set(CMAKE_BUILD_RPATH "${_v8_libdir}")
set(CMAKE_INSTALL_RPATH "${_v8_libdir}")

pkg_check_modules(BRANNICK_PKGS REQUIRED IMPORTED_TARGET GLOBAL
  glfw3 gl x11 openal sndfile libpng libjpeg libtiff-4 libwebp zlib sqlite3 tinyxml2
  libplist-2.0 cairo pangocairo fontconfig libcurl openssl)

# Everything an area may call; areas link this rather than picking libraries one by one.
add_library(kelvo_deps INTERFACE)
target_include_directories(kelvo_deps INTERFACE "${CMAKE_SOURCE_DIR}")
target_link_libraries(kelvo_deps INTERFACE brannick_v8 PkgConfig::BRANNICK_PKGS Threads::Threads ${CMAKE_DL_LIBS})
