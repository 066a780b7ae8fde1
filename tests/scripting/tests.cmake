# The generator's test table is generated into a tree of its own and compiled into its test.
kelvo_test_target(_exe scripting_bindgen_forms_test)
kelvo_bindgen(${_exe} "${CMAKE_BINARY_DIR}/generated-tests"
  "${CMAKE_CURRENT_SOURCE_DIR}/scripting/data/bindgen_forms.toml")
target_compile_definitions(${_exe} PRIVATE
  BINDGEN_FORMS_MANIFEST="${CMAKE_BINARY_DIR}/generated-tests/bindings/bindgen_forms.json")
# The generator's refusals, on tables made in the test.
add_test(NAME scripting_bindgen_tables COMMAND Python3::Interpreter
  "${CMAKE_CURRENT_SOURCE_DIR}/scripting/bindgen_tables_test.py" "${KELVO_BINDGEN}")
set_tests_properties(scripting_bindgen_tables PROPERTIES LABELS unit TIMEOUT 300)
kelvo_test_environment(scripting_bindgen_tables "${CMAKE_BINARY_DIR}/test-home/scripting_bindgen_tables")
kelvo_test_target(_exe scripting_jsb_gfx_gltest)
target_compile_definitions(${_exe} PRIVATE
  GFX_MANIFEST="${CMAKE_BINARY_DIR}/generated/bindings/jsb_gfx_auto.json")
kelvo_test_target(_exe scripting_jsb_renderer_auto_test)
target_compile_definitions(${_exe} PRIVATE
  RENDERER_MANIFEST="${CMAKE_BINARY_DIR}/generated/bindings/jsb_renderer_auto.json")
