# The Socket.IO packets are written with rapidjson's writer, whose buffer grows on the same stack.
kelvo_rapidjson_sources("${CMAKE_SOURCE_DIR}/kelvo/network/SocketIOPacket.cpp")

# The largest decoded body an HTTP response (XMLHttpRequest, HttpClient) may have, like the
# downloader's data tasks: a compressed answer cannot grow past it in memory.
set(BRANNICK_HTTP_MAX_BODY "67108864" CACHE STRING
  "Largest decoded HTTP response body kept, in bytes; a larger one fails the request")
if(NOT BRANNICK_HTTP_MAX_BODY MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "BRANNICK_HTTP_MAX_BODY must be a positive number of bytes")
endif()
target_compile_definitions(${KELVO_AREA_TARGET} PRIVATE KELVO_HTTP_MAX_BODY=${BRANNICK_HTTP_MAX_BODY}LL)
