include("${CMAKE_CURRENT_SOURCE_DIR}/fuzz/FuzzTargets.cmake")
