# Fuzz targets: every tests/fuzz/NAME_fuzz.cpp defines LLVMFuzzerTestOneInput (and, when it needs
# one-time set-up, LLVMFuzzerInitialize). With BRANNICK_FUZZ each becomes a libFuzzer binary
# NAME_fuzz; in the plain and sanitizer builds each links the replay main instead and its corpus,
# tests/fuzz/corpus/NAME/, runs as one ctest entry (label unit).
set(KELVO_FUZZ_DIR "${CMAKE_SOURCE_DIR}/tests/fuzz")
file(GLOB _fuzz_sources CONFIGURE_DEPENDS "${KELVO_FUZZ_DIR}/*_fuzz.cpp")

if(BRANNICK_FUZZ)
  add_custom_target(fuzz_targets)
else()
  add_library(kelvo_fuzz_replay STATIC "${KELVO_FUZZ_DIR}/replay_main.cpp")
endif()

foreach(_source ${_fuzz_sources})
  get_filename_component(_target "${_source}" NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" _name "${_target}")
  add_executable(${_target} "${_source}")
  target_link_libraries(${_target} PRIVATE kelvo_engine)
  target_include_directories(${_target} PRIVATE "${KELVO_FUZZ_DIR}")
  if(BRANNICK_FUZZ)
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${_target})
  else()
    target_link_libraries(${_target} PRIVATE kelvo_fuzz_replay)
    add_test(NAME fuzz_replay_${_name} COMMAND ${_target} "${KELVO_FUZZ_DIR}/corpus/${_name}")
    set(_home "${CMAKE_BINARY_DIR}/test-home/fuzz_${_name}")
    set_tests_properties(fuzz_replay_${_name} PROPERTIES
      LABELS unit
      TIMEOUT 300
      ENVIRONMENT "HOME=${_home};XDG_DATA_HOME=${_home}/.local/share")
  endif()
endforeach()
