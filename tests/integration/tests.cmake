# The generator's manifest of the renderer module, which the class check compares against.
target_compile_definitions(integration_renderer_bindings_itest PRIVATE
  RENDERER_MANIFEST="${CMAKE_BINARY_DIR}/generated/bindings/jsb_renderer_auto.json")
