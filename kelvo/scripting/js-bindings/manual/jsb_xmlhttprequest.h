#pragma once
// The global script class XMLHttpRequest over the native request object. Main thread only.
namespace se {
class Object;
}

bool register_all_xmlhttprequest(se::Object *global);
