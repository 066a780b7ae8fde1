#pragma once
// The global script class WebSocket over the native client. Main thread only.
namespace se {
class Object;
}

bool register_all_websocket(se::Object *global);
