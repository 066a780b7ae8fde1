# The delegate lives in the executable's sources, not in an engine library.
target_sources(app_app_delegate_gltest PRIVATE "${CMAKE_SOURCE_DIR}/app/AppDelegate.cpp")
