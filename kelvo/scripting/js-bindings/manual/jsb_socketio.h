#pragma once
// The global script class SocketIO over the native Socket.IO client. Main thread only.
namespace se {
class Object;
}

bool register_all_socketio(se::Object *global);
