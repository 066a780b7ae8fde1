# The lifecycle test drives the game's own delegate, which lives in the executable's sources.
kelvo_test_target(_exe audio_AudioLifecycle_gltest)
target_sources(${_exe} PRIVATE "${CMAKE_SOURCE_DIR}/app/AppDelegate.cpp")
