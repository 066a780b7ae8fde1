# kelvo_area(target dir): a static library of every .cpp under dir. An optional dir/area.cmake
# is included afterwards for what globbing cannot say (generated sources, extra definitions).
set(KELVO_AREAS "" CACHE INTERNAL "")
# Every area's sources take one precompiled header of the standard library and V8 (parsing those
# was about half of each source's compile time), made once by an object library built as the areas
# are; an area's own definitions do not touch it.
add_library(kelvo_pch OBJECT "${CMAKE_SOURCE_DIR}/kelvo/EnginePch.cpp")
target_link_libraries(kelvo_pch PUBLIC kelvo_deps)
target_precompile_headers(kelvo_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/kelvo/EnginePch.h>")
function(kelvo_area target dir)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c")
  if(NOT _sources AND NOT EXISTS "${CMAKE_SOURCE_DIR}/${dir}/area.cmake")
    return()
  endif()
  add_library(${target} STATIC ${_sources})
  target_link_libraries(${target} PUBLIC kelvo_deps)
  target_precompile_headers(${target} REUSE_FROM kelvo_pch)
  set(KELVO_AREA_TARGET ${target})
  if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/area.cmake")
    include("${CMAKE_SOURCE_DIR}/${dir}/area.cmake")
  endif()
  set(KELVO_AREAS ${KELVO_AREAS} ${target} CACHE INTERNAL "")
endfunction()

# kelvo_engine: all areas in one link group, so areas may call each other in any direction.
function(kelvo_engine_target)
  add_library(kelvo_engine INTERFACE)
  if(KELVO_AREAS)
    list(JOIN KELVO_AREAS "," _joined)
    target_link_libraries(kelvo_engine INTERFACE "$<LINK_GROUP:RESCAN,${_joined}>")
  endif()
  target_link_libraries(kelvo_engine INTERFACE kelvo_deps)
endfunction()

# kelvo_rapidjson_sources(files...): units that parse JSON with rapidjson. Its 1.1 parse stack adds
# an offset to its still-null pointer on the first push (later releases compare sizes instead);
# clang's pointer-overflow check stops there, so these units are built without that one check.
function(kelvo_rapidjson_sources)
  if(BRANNICK_FUZZ OR BRANNICK_SANITIZE)
    # A precompiled header is only taken with the checks it was made with.
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=pointer-overflow"
      SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# kelvo_byte_limit(SETTING DEFAULT DOC MACRO): a build setting of a size in bytes, checked, and given
# to the area being defined as MACRO.
function(kelvo_byte_limit setting default doc macro)
  set(${setting} "${default}" CACHE STRING "${doc}")
  if(NOT ${setting} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${setting} must be a positive number of bytes")
  endif()
  target_compile_definitions(${KELVO_AREA_TARGET} PRIVATE ${macro}=${${setting}}LL)
endfunction()
