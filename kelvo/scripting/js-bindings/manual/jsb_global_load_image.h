#pragma once
// Script image loading (jsb.loadImage, jsb.saveImageData): files and data URLs are read and decoded
// on a pool of three threads and delivered to the script callback on the main thread through the
// scheduler's queue. Everything here is main thread only; the pool's workers touch only their task.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Callbacks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo {
class Scheduler;
}
namespace se {
class Object;
class Value;
} // namespace se

// Register callback: makes the image-loading pool for this engine start, defines "loadImage" and
// "saveImageData" on the global "jsb" object (created when missing) and adds the before-cleanup hook
// that deletes the pool (queued loads finish first) and drops the callbacks of loads in flight, so
// no result reaches the scripts of a later start.
bool jsb_register_image_loading(se::Object *global);

// The two bound functions, for a registration that defines the jsb functions itself.
void js_loadImage_wrapper(const v8::FunctionCallbackInfo<v8::Value> &info);
void js_saveImageData_wrapper(const v8::FunctionCallbackInfo<v8::Value> &info);

// Starts a load: "" calls back at once with no argument; "http://" and "https://" go to the image
// downloader; "data:...base64," is decoded; anything else (also "file://") is a path resolved
// through the search paths. False, with an error line, when the load cannot start.
[[nodiscard]] bool jsb_global_load_image(const std::string &path, const se::Value &callback);

// The downloader that fetches HTTP/HTTPS images: asked to start an in-memory download of url under
// identifier ("jsb_loadimage_" and a counter from 1000000). It answers through the two functions
// below, on the main thread. Without one, such loads fail as a failed download does.
// The registration installs the starter below when none is set: it creates data tasks on
// localDownloader, whose data-success and error callbacks are the two functions below.
using ImageDataTaskStarter = std::function<void(const std::string &url, const std::string &identifier)>;
void jsb_set_image_downloader(ImageDataTaskStarter starter);
void localDownloader_onDataTaskSuccess(const std::string &identifier, const std::string &requestURL,
                                       const std::vector<unsigned char> &data);
void localDownloader_onTaskError(const std::string &identifier, const std::string &requestURL, int errorCode,
                                 int errorCodeInternal, const std::string &errorStr);

namespace kelvo::network {
class Downloader;
}
// The one downloader of HTTP and HTTPS images (default hints), made on first use and kept for the
// rest of the process.
kelvo::network::Downloader *localDownloader();

// Test seam: results go to this scheduler instead of the application's.
void jsb_set_image_loading_scheduler_for_testing(std::shared_ptr<kelvo::Scheduler> scheduler);
// Test seam: loads started from now on deliver at most this many bytes (0: the usual 1 GiB).
void jsb_set_image_byte_bound_for_testing(uint64_t bytes);
