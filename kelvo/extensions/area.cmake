# Build settings of the extensions area.
kelvo_rapidjson_sources("${CMAKE_SOURCE_DIR}/kelvo/extensions/assets-manager/Manifest.cpp")

# The largest hot-update manifest read from a file or downloaded: parsing one costs about a second
# for every 10 MiB on the thread that reads it, and many times its size in memory.
set(BRANNICK_MANIFEST_MAX_SIZE "16777216" CACHE STRING
  "Largest hot-update manifest read or downloaded, in bytes; a larger one is refused")
if(NOT BRANNICK_MANIFEST_MAX_SIZE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "BRANNICK_MANIFEST_MAX_SIZE must be a positive number of bytes")
endif()
target_compile_definitions(${KELVO_AREA_TARGET} PRIVATE KELVO_MANIFEST_MAX_SIZE=${BRANNICK_MANIFEST_MAX_SIZE}LL)
