// Socket.IO texts from a server, as the client reads them: both packet decoders and the handshake
// reply. A decoded packet's parts come from the text; the handshake's numbers are never negative.
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/network/SocketIOPacket.h"

namespace {

void checkMessage(const std::optional<kelvo::network::SocketIOMessage> &message, std::size_t size) {
    if (!message) {
        return;
    }
    if (message->endpoint.empty() || message->data.size() > size || message->eventName.size() > size ||
        message->control < 0 || message->control > 9 || message->messageType < -1 || message->messageType > 9) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    checkMessage(kelvo::network::decodeSocketIOV09x(text), size);
    checkMessage(kelvo::network::decodeSocketIOV10x(text), size);
    if (const auto handshake = kelvo::network::parseSocketIOHandshake(text)) {
        if (handshake->heartbeat < 0 || handshake->timeout < 0 || handshake->sid.size() > size) {
            __builtin_trap();
        }
    }
    return 0;
}
