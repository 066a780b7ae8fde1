# kelvo_bindgen(target out_dir table...): one custom command per table writes OUT/kelvo/scripting/
# js-bindings/auto/STEM.{h,cpp} and OUT/bindings/STEM.json from that table and the tables before it;
# the sources join the target and OUT its include path.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELVO_BINDGEN "${CMAKE_SOURCE_DIR}/tools/bindgen/bindgen.py")
function(kelvo_bindgen target out_dir)
  set(_earlier "")
  foreach(_table ${ARGN})
    get_filename_component(_stem "${_table}" NAME_WE)
    set(_base "${out_dir}/kelvo/scripting/js-bindings/auto/${_stem}")
    add_custom_command(
      OUTPUT "${_base}.h" "${_base}.cpp" "${out_dir}/bindings/${_stem}.json"
      COMMAND Python3::Interpreter "${KELVO_BINDGEN}" --out "${out_dir}" --manifest "${out_dir}/bindings/${_stem}.json"
              --only "${_stem}" ${_earlier} "${_table}"
      DEPENDS "${KELVO_BINDGEN}" ${_earlier} "${_table}"
      COMMENT "Generating bindings ${_stem}"
      VERBATIM)
    target_sources(${target} PRIVATE "${_base}.cpp")
    list(APPEND _earlier "${_table}")
  endforeach()
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
