# The Socket.IO packets are written with rapidjson's writer, whose buffer grows on the same stack.
kelvo_rapidjson_sources("${CMAKE_SOURCE_DIR}/kelvo/network/SocketIOPacket.cpp")
