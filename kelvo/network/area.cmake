# The Socket.IO packets are written with rapidjson's writer, whose buffer grows on the same stack.
kelvo_rapidjson_sources("${CMAKE_SOURCE_DIR}/kelvo/network/SocketIOPacket.cpp")

# The largest decoded body an HTTP response (XMLHttpRequest, HttpClient) may have, like the
# downloader's data tasks: a compressed answer cannot grow past it in memory.
kelvo_byte_limit(BRANNICK_HTTP_MAX_BODY 67108864
  "Largest decoded HTTP response body kept, in bytes; a larger one fails the request"
  KELVO_HTTP_MAX_BODY)
