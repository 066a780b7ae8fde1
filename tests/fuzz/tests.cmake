# The replay build of the fuzz targets; a BRANNICK_FUZZ tree builds them from tests/fuzz/CMakeLists.txt.
if(NOT BRANNICK_FUZZ)
  include("${CMAKE_CURRENT_SOURCE_DIR}/fuzz/FuzzTargets.cmake")
endif()
