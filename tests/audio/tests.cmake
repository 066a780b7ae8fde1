# The lifecycle test drives the game's own delegate, which lives in the executable's sources.
target_sources(audio_AudioLifecycle_gltest PRIVATE "${CMAKE_SOURCE_DIR}/app/AppDelegate.cpp")
