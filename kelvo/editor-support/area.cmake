# rapidjson 1.1's parse stack adds an offset to its still-null pointer on the first push (later
# releases compare sizes instead); clang's pointer-overflow check stops there, so the units that
# parse JSON (one per runtime) are built without that check.
if(BRANNICK_FUZZ OR BRANNICK_SANITIZE)
  set_source_files_properties("${CMAKE_SOURCE_DIR}/kelvo/editor-support/spine/SkeletonJson.cpp"
    "${CMAKE_SOURCE_DIR}/kelvo/editor-support/dragonbones/JSONDataParser.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize=pointer-overflow")
endif()
