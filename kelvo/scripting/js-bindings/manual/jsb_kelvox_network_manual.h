#pragma once
// The hand-written methods of jsb.Downloader: createDownloadFileTask, setOnTaskError and
// setOnFileTaskSuccess, added to the prototype the generated class keeps. Main thread only.
namespace se {
class Object;
}

bool register_all_network_manual(se::Object *obj);
