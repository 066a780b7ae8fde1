# Build settings of the extensions area.
kelvo_rapidjson_sources("${CMAKE_SOURCE_DIR}/kelvo/extensions/assets-manager/Manifest.cpp")
