# Build settings of the platform area.
set(BRANNICK_STORE_HOST "itunes.apple.com" CACHE STRING
  "Host of the application store whose pages the Utils class opens (macappstore://HOST/app/id...)")
if(NOT BRANNICK_STORE_HOST MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "BRANNICK_STORE_HOST must be a plain host name")
endif()
target_compile_definitions(${KELVO_AREA_TARGET} PRIVATE KELVO_STORE_HOST="${BRANNICK_STORE_HOST}")
