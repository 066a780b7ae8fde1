# The generator's manifest of the renderer module, which the class check compares against.
kelvo_test_target(_exe integration_renderer_bindings_itest)
target_compile_definitions(${_exe} PRIVATE
  RENDERER_MANIFEST="${CMAKE_BINARY_DIR}/generated/bindings/jsb_renderer_auto.json")
