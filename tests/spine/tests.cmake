# Binary twins of the JSON fixtures, written at build time by the test writer: each fixture with
# nonessential data, the minimal and full ones also without, and the broken/ files that each break
# one index rule. The binary reader's tests load them beside their JSON.
set(KELVO_SPINE_TWIN_DIR "${CMAKE_BINARY_DIR}/spine-twins")
set(_data "${CMAKE_CURRENT_SOURCE_DIR}/spine/data")
set(_writer "${CMAKE_CURRENT_SOURCE_DIR}/spine/tools/skel_writer.py")
file(GLOB _broken CONFIGURE_DEPENDS RELATIVE "${_data}" "${_data}/broken/*.json")
set(_twins)
foreach(_entry minimal full legacy37 uvs rotation minimal:noessential full:noessential ${_broken})
  string(REPLACE ":" ";" _parts "${_entry}")
  list(GET _parts 0 _json)
  string(REGEX REPLACE "\\.json$" "" _json "${_json}")
  get_filename_component(_twin "${_json}" NAME)
  set(_flags)
  if(_entry MATCHES ":noessential$")
    set(_twin "${_twin}-noessential")
    set(_flags --no-nonessential)
  endif()
  add_custom_command(OUTPUT "${KELVO_SPINE_TWIN_DIR}/${_twin}.skel"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${KELVO_SPINE_TWIN_DIR}"
    COMMAND Python3::Interpreter "${_writer}" "${_data}/${_json}.json" "${KELVO_SPINE_TWIN_DIR}/${_twin}.skel" ${_flags}
    DEPENDS "${_writer}" "${_data}/${_json}.json"
    COMMENT "Writing the binary twin ${_twin}.skel")
  list(APPEND _twins "${KELVO_SPINE_TWIN_DIR}/${_twin}.skel")
endforeach()
add_custom_target(spine_twins DEPENDS ${_twins})
foreach(_test spine_SpineBinary_test spine_SpineBothReaders_test spine_SkeletonAnimation_test spine_spine_nodes_itest
              spine_jsb_spine_nodes_test)
  kelvo_test_target(_exe ${_test})
  add_dependencies(${_exe} spine_twins)
  target_compile_definitions(${_exe} PRIVATE KELVO_SPINE_TWIN_DIR="${KELVO_SPINE_TWIN_DIR}")
endforeach()
# The generator's manifest of the module, which the class checks compare against.
foreach(_test spine_jsb_kelvox_spine_auto_test spine_jsb_spine_nodes_test integration_spine_bindings_itest)
  kelvo_test_target(_exe ${_test})
  target_compile_definitions(${_exe} PRIVATE
    SPINE_MANIFEST="${CMAKE_BINARY_DIR}/generated/bindings/jsb_kelvox_spine_auto.json")
endforeach()
