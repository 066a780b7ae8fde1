# Fuzz targets: every tests/fuzz/NAME_fuzz.cpp defines LLVMFuzzerTestOneInput (and, when it needs
# one-time set-up, LLVMFuzzerInitialize). Each links the replay main, and its corpus,
# tests/fuzz/corpus/NAME/, runs as one ctest entry (label unit); in the sanitizer tree, built with
# clang's coverage (BRANNICK_FUZZ), the same objects also link libFuzzer as tests/fuzz/NAME_fuzz,
# which tools/fuzz runs.
set(KELVO_FUZZ_DIR "${CMAKE_SOURCE_DIR}/tests/fuzz")
file(GLOB _fuzz_sources CONFIGURE_DEPENDS "${KELVO_FUZZ_DIR}/*_fuzz.cpp")

add_library(kelvo_fuzz_replay STATIC "${KELVO_FUZZ_DIR}/replay_main.cpp")
if(BRANNICK_FUZZ)
  add_custom_target(fuzz_targets)
endif()

foreach(_source ${_fuzz_sources})
  get_filename_component(_target "${_source}" NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" _name "${_target}")
  add_library(${_target}_objects OBJECT "${_source}")
  target_link_libraries(${_target}_objects PUBLIC kelvo_engine)
  target_include_directories(${_target}_objects PRIVATE "${KELVO_FUZZ_DIR}")
  add_executable(${_target}_replay)
  target_link_libraries(${_target}_replay PRIVATE ${_target}_objects kelvo_fuzz_replay)
  add_test(NAME fuzz_replay_${_name} COMMAND ${KELVO_TEST_LAUNCHER} $<TARGET_FILE:${_target}_replay>
    "${KELVO_FUZZ_DIR}/corpus/${_name}")
  set_tests_properties(fuzz_replay_${_name} PROPERTIES LABELS unit TIMEOUT 300)
  kelvo_test_environment(fuzz_replay_${_name} "${CMAKE_BINARY_DIR}/test-home/fuzz_${_name}")
  if(BRANNICK_FUZZ)
    add_executable(${_target})
    target_link_libraries(${_target} PRIVATE ${_target}_objects)
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/fuzz")
    add_dependencies(fuzz_targets ${_target})
  endif()
endforeach()
