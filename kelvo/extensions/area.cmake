# Build settings of the extensions area.
kelvo_rapidjson_sources("${CMAKE_SOURCE_DIR}/kelvo/extensions/assets-manager/Manifest.cpp")

# The largest hot-update manifest read from a file or downloaded: parsing one costs about a second
# for every 10 MiB on the thread that reads it, and many times its size in memory.
kelvo_byte_limit(BRANNICK_MANIFEST_MAX_SIZE 16777216
  "Largest hot-update manifest read or downloaded, in bytes; a larger one is refused"
  KELVO_MANIFEST_MAX_SIZE)
