kelvo_rapidjson_sources("${CMAKE_SOURCE_DIR}/kelvo/editor-support/spine/SkeletonJson.cpp"
                        "${CMAKE_SOURCE_DIR}/kelvo/editor-support/dragonbones/JSONDataParser.cpp")
