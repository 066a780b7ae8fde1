kelvo_test_target(_exe dragonbones_jsb_kelvox_dragonbones_auto_test)
target_compile_definitions(${_exe} PRIVATE
  DRAGONBONES_MANIFEST="${CMAKE_BINARY_DIR}/generated/bindings/jsb_kelvox_dragonbones_auto.json")
# The reference test reads its data with rapidjson, as the JSON parser does.
kelvo_rapidjson_sources("${CMAKE_CURRENT_SOURCE_DIR}/dragonbones/DragonBonesReference_test.cpp")
