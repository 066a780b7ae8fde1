# The delegate lives in the executable's sources, not in an engine library.
kelvo_test_target(_exe app_app_delegate_gltest)
target_sources(${_exe} PRIVATE "${CMAKE_SOURCE_DIR}/app/AppDelegate.cpp")
