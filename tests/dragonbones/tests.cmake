kelvo_test_target(_exe dragonbones_jsb_kelvox_dragonbones_auto_test)
target_compile_definitions(${_exe} PRIVATE
  DRAGONBONES_MANIFEST="${CMAKE_BINARY_DIR}/generated/bindings/jsb_kelvox_dragonbones_auto.json")
