/*
 * Loads images for scripts without holding up the main thread, and saves pixel data to files on
 * request. A load gets an id under which its callback waits in the shared state; its encoded bytes
 * come from a file, a data URL or a download, and a job carries them to a pool thread for
 * decoding. The job returns through the scheduler to the main thread, which looks the callback up
 * by id and calls it with an object holding the pixels. A result whose callback is gone is
 * dropped, which is how loads end after an engine cleanup. Decoding needs the pool that the
 * registration creates.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_global_load_image.h"

#include "kelvo/base/Base64.h"
#include "kelvo/base/Data.h"
#include "kelvo/base/Image.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/base/ThreadPool.h"
#include "kelvo/network/Downloader.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/FileUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/State.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

namespace {

using kelvo::Image;

// The image's properties, copied on the worker so that the main thread can build the script object
// from them. They are filled for a successful decode and stay at zero otherwise. data points into
// the image's own block and is not freed through this struct.
struct LoadedImageInfo {
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned char *data = nullptr;
    uint32_t glFormat = 0;
    uint32_t glInternalFormat = 0;
    uint32_t glType = 0;
    uint8_t bpp = 0;
    uint8_t numberOfMipmaps = 0;
    bool hasAlpha = false;
    bool premultiplyAlpha = false;
    bool compressed = false;
};

// One load from the decode task to the main-thread delivery. The task owns it while it runs, the
// queued continuation afterwards; whoever drops it last frees the bytes and the image, which nobody
// else references.
struct LoadJob {
    // Key into the callback table. The job holds no script value itself, so either thread may
    // destroy it.
    uint64_t loadId = 0;
    // Empty when the encoded image is in bytes; the decode task picks its source by this.
    std::string fullPath;
    // The path as the script gave it, kept for the error line.
    std::string scriptPath;
    // Encoded input from malloc, count bytes long; null for a load from a file.
    unsigned char *bytes = nullptr;
    int count = 0;
    // Set from the shared state on the main thread, so the worker need not read that state.
    uint64_t maxBytes = Image::kMaxDataBytes;
    Image *image = nullptr;
    bool ok = false;
    LoadedImageInfo info;

    LoadJob() = default;
    // The destructor frees raw pointers, so two copies of a job would free the same memory twice.
    LoadJob(const LoadJob &) = delete;
    LoadJob &operator=(const LoadJob &) = delete;
    // Covers a load refused for want of a pool, a failed decode and a result that nobody waits
    // for. bytes is null here when the decode task has freed it already, which free accepts.
    ~LoadJob() {
        std::free(bytes);
        if (image != nullptr) {
            image->release();
        }
    }
};

// Pending HTTP/HTTPS loads by download identifier.
struct PendingDownload {
    // Leads from the downloader's answer, which carries an identifier and a URL, back to the
    // waiting callback.
    uint64_t loadId;
    std::string scriptPath;
};

struct LoaderState {
    // Null before the first registration and after a cleanup; a decode asked for in that state is
    // refused.
    kelvo::ThreadPool *pool = nullptr;
    // Callbacks of loads in flight, by load id. Worker threads never touch them; they are dropped
    // before the engine that made them goes away.
    std::unordered_map<uint64_t, se::Value> callbacks;
    // Goes on counting across engine restarts, so a late result of an earlier start cannot match
    // the callback of a new load.
    uint64_t nextLoadId = 1;
    // Not emptied by the cleanup, unlike callbacks: a download that answers later still finds its
    // entry here, and then ends because its callback is gone.
    std::map<std::string, PendingDownload> pendingDownloads;
    uint64_t downloadCounter = 1000000;
    ImageDataTaskStarter downloader;
    std::shared_ptr<kelvo::Scheduler> testScheduler;
    uint64_t maxBytes = Image::kMaxDataBytes;
};

// Never destroyed: script values must not be released after the engine is gone at process exit.
LoaderState &state() {
    static LoaderState *s = new LoaderState;
    return *s;
}

// Asked on the main thread when a decode is queued. The task captures the returned pointer, so the
// worker does not read the shared state and the scheduler stays alive until the result has been
// handed to it.
std::shared_ptr<kelvo::Scheduler> resultScheduler() {
    if (state().testScheduler) {
        return state().testScheduler;
    }
    return kelvo::Application::getScheduler();
}

// Formats other than RGBA that scripts cannot be given as RGBA: the widening covers the one-byte
// ones, and packed 16-bit RGB (565) goes to scripts as it is.
void reportUnknownFormat(const LoadedImageInfo &info) {
    // This is a diagnostic and does not fail the load; the format reaches the script unchanged.
    if (!info.compressed && info.glFormat != GL_RGBA && info.glFormat != GL_RGB) {
        std::fprintf(stderr, "unknown image format");
        std::fflush(stderr);
    }
}

// Worker thread.
void jsb_global_load_image_decode_task(LoadJob &job) {
    // Scripts get 8-bit RGBA: the decoders write it at once, so the bound covers the bytes delivered
    // and an image over it fails from its header.
    job.image->setWidenToRGBA8888(true);
    job.image->setMaxDataBytes(job.maxBytes);
    if (job.fullPath.empty()) {
        job.ok = job.image->initWithImageData(job.bytes, job.count);
        // The encoded input is dropped here and not with the job, so it takes no memory while the
        // result waits for the main thread. Clearing the pointer keeps the destructor from freeing
        // it again.
        std::free(job.bytes);
        job.bytes = nullptr;
    } else {
        job.ok = job.image->initWithImageFile(job.fullPath);
    }
    // Scripts get the length as a 32-bit number, and the cast below would cut a longer one:
    // 4294967296 bytes would become 0. An image without bytes counts as failed too.
    if (job.ok && (job.image->getDataLen() > UINT32_MAX || job.image->getDataLen() <= 0)) {
        job.ok = false;
    }
    if (!job.ok) {
        return;
    }
    const Image &image = *job.image;
    const Image::PixelFormatInfo &format = image.pixelFormatInfo();
    LoadedImageInfo &info = job.info;
    // Read while the image still owns its pixels, because resultObject later takes the block away
    // from it.
    info.length = static_cast<uint32_t>(image.getDataLen());
    info.width = static_cast<uint32_t>(image.getWidth());
    info.height = static_cast<uint32_t>(image.getHeight());
    info.data = image.getData();
    info.glInternalFormat = format.internalFormat;
    info.glFormat = format.format;
    info.glType = format.type;
    info.bpp = static_cast<uint8_t>(image.bitsPerPixel());
    info.numberOfMipmaps = static_cast<uint8_t>(image.getNumberOfMipmaps());
    info.premultiplyAlpha = image.hasPremultipliedAlpha();
    info.hasAlpha = image.hasAlpha();
    info.compressed = image.isCompressed();
    reportUnknownFormat(info);
}

// Builds the object that a successful load passes to its callback. It takes the pixels out of the
// job's image, so it can run once per job. False means that the object or the pixel array could
// not be made, and the callback is then called without an argument.
bool resultObject(const LoadJob &job, se::Value *out) {
    const LoadedImageInfo &info = job.info;
    se::RootedObject obj(se::Object::newPlainObject());
    if (!obj) {
        return false;
    }
    // The script's array takes the decoded block over: the main thread copies no pixels.
    se::RootedObject pixels(
        se::Object::adoptTypedArray(se::Object::TypedArrayType::UINT8, job.image->takeData(), info.length));
    if (!pixels) {
        return false;
    }
    obj->setProperty("data", se::Value(pixels.get()));
    obj->setProperty("width", se::Value(info.width));
    obj->setProperty("height", se::Value(info.height));
    obj->setProperty("premultiplyAlpha", se::Value(info.premultiplyAlpha));
    obj->setProperty("bpp", se::Value(static_cast<uint32_t>(info.bpp)));
    obj->setProperty("hasAlpha", se::Value(info.hasAlpha));
    obj->setProperty("compressed", se::Value(info.compressed));
    obj->setProperty("numberOfMipmaps", se::Value(static_cast<uint32_t>(info.numberOfMipmaps)));
    // Without mipmap levels the script object has no mipmaps property, though numberOfMipmaps is
    // still there with the value 0.
    if (info.numberOfMipmaps > 0) {
        se::RootedObject mipmaps(se::Object::newArray(info.numberOfMipmaps));
        if (mipmaps) {
            for (uint32_t i = 0; i < info.numberOfMipmaps; ++i) {
                // A level is described by its offset and length and gets no pixel array of its
                // own.
                const Image::MipmapInfo &level = job.image->getMipmaps()[i];
                se::RootedObject entry(se::Object::newPlainObject());
                if (!entry) {
                    // The element stays unset, and the levels after it keep their own index.
                    continue;
                }
                entry->setProperty("offset", se::Value(level.offset));
                entry->setProperty("length", se::Value(level.len));
                mipmaps->setArrayElement(i, se::Value(entry.get()));
            }
            obj->setProperty("mipmaps", se::Value(mipmaps.get()));
        }
    }
    obj->setProperty("glFormat", se::Value(info.glFormat));
    obj->setProperty("glInternalFormat", se::Value(info.glInternalFormat));
    obj->setProperty("glType", se::Value(info.glType));
    out->setObject(obj.get(), false);
    return true;
}

// Main thread, inside the scheduler's update.
void jsb_global_load_image_result(const std::shared_ptr<LoadJob> &job) {
    auto found = state().callbacks.find(job->loadId);
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // A load started by scripts that have since been cleaned up ends here silently.
    if (found == state().callbacks.end() || !engine->isValid()) {
        return;
    }
    // The callback leaves the table before it is called. It therefore runs at most once per load,
    // and a script that starts another load from inside it can change the table without disturbing
    // this call.
    se::Value callback = std::move(found->second);
    state().callbacks.erase(found);
    se::AutoHandleScope scope;
    // Stays empty after a failed decode, so the callback still runs and the script recognises the
    // failure by the missing argument.
    se::ValueVector args;
    if (job->ok) {
        se::Value result;
        if (resultObject(*job, &result)) {
            args.push_back(result);
        }
    } else {
        SE_REPORT_ERROR("initWithImageFile: %s failed!\n", job->scriptPath.c_str());
    }
    callback.toObject()->call(args, nullptr);
}

// Creates the image and queues its decode; bytes (malloc'd) pass to the task.
bool jsb_global_load_image_decode(uint64_t loadId, const std::string &scriptPath, const std::string &fullPath,
                                  unsigned char *bytes, int count) {
    // From here on the job owns bytes and the new image, so the early return below frees both.
    auto job = std::make_shared<LoadJob>();
    job->loadId = loadId;
    job->scriptPath = scriptPath;
    job->fullPath = fullPath;
    job->bytes = bytes;
    job->count = count;
    job->maxBytes = state().maxBytes;
    job->image = new Image;
    if (state().pool == nullptr) {
        SE_REPORT_ERROR("Image loading is not running, cannot load (%s)!\n", scriptPath.c_str());
        // Callers store the callback before they come here, so a refused load has to take it out
        // again.
        state().callbacks.erase(loadId);
        return false;
    }
    std::shared_ptr<kelvo::Scheduler> scheduler = resultScheduler();
    // The lambda is mutable so that it can move the job out of itself. The reference travels on
    // into the continuation, and the task object left with the pool keeps none.
    state().pool->pushTask([job = std::move(job), scheduler](int) mutable {
        std::shared_ptr<LoadJob> local = std::move(job);
        jsb_global_load_image_decode_task(*local);
        if (scheduler) {
            scheduler->performFunctionInMainThread([local = std::move(local)] { jsb_global_load_image_result(local); });
        }
    });
    return true;
}

bool startsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

// Picks the source by the path's prefix. Each return of false leaves no callback in the table,
// because the callback is stored after the checks made here and a refused decode removes it. A
// download returns true even if it fails later.
bool jsb_global_load_image(const std::string &path, const se::Value &callback) {
    if (!callback.isObject() || !callback.toObject()->isFunction()) {
        SE_REPORT_ERROR("loadImage: callback of (%s) is not a function!\n", path.c_str());
        return false;
    }
    if (path.empty()) {
        callback.toObject()->call(se::kEmptyArgs, nullptr);
        return true;
    }
    LoaderState &s = state();
    // Loads that fail below use up an id as well; ids need to be unique, not consecutive.
    const uint64_t loadId = s.nextLoadId++;

    if (startsWith(path, "http://") || startsWith(path, "https://")) {
        const std::string identifier = "jsb_loadimage_" + std::to_string(s.downloadCounter++);
        // Both entries must be in place before the downloader is asked, because the answer may
        // arrive inside that call, as it does in the branch without a downloader.
        s.callbacks.emplace(loadId, callback);
        s.pendingDownloads.emplace(identifier, PendingDownload{loadId, path});
        if (s.downloader) {
            s.downloader(path, identifier);
        } else {
            localDownloader_onTaskError(identifier, path, -1, 0, "no image downloader");
        }
        return true;
    }

    if (startsWith(path, "data:")) {
        // The 7 added below is the length of "base64,". In "data:image/png;base64,AAAA" the marker
        // is at 15, so the payload starts at 22. A data URL without the marker goes on to the file
        // lookup.
        const size_t marker = path.find("base64,");
        if (marker != std::string::npos) {
            const size_t start = marker + 7;
            unsigned char *decoded = nullptr;
            const int length = kelvo::base64DecodeToBuffer(reinterpret_cast<const unsigned char *>(path.data()) + start,
                                                           static_cast<unsigned int>(path.size() - start), &decoded);
            if (length <= 0 || decoded == nullptr) {
                std::free(decoded);
                SE_REPORT_ERROR("Decode base64 image data failed!\n");
                return false;
            }
            s.callbacks.emplace(loadId, callback);
            return jsb_global_load_image_decode(loadId, path, std::string(), decoded, length);
        }
    }

    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    const std::string fullPath =
        startsWith(path, "file://") ? files->fullPathForFilename(path.substr(7)) : files->fullPathForFilename(path);
    if (fullPath.empty()) {
        SE_REPORT_ERROR("File (%s) doesn't exist!\n", path.c_str());
        return false;
    }
    s.callbacks.emplace(loadId, callback);
    return jsb_global_load_image_decode(loadId, path, fullPath, nullptr, 0);
}

void localDownloader_onDataTaskSuccess(const std::string &identifier, const std::string &requestURL,
                                       const std::vector<unsigned char> &data) {
    LoaderState &s = state();
    if (data.empty()) {
        SE_REPORT_ERROR("Getting image from (%s) failed!\n", requestURL.c_str());
        return;
    }
    auto found = s.pendingDownloads.find(identifier);
    if (found == s.pendingDownloads.end()) {
        SE_REPORT_ERROR("Getting image from (%s), callback not found!!\n", requestURL.c_str());
        return;
    }
    // Copied because the erase below destroys the entry that found refers to.
    const PendingDownload pending = found->second;
    s.pendingDownloads.erase(found);
    // The job keeps the size as an int, so a larger download cannot be passed on.
    if (data.size() > INT32_MAX) {
        SE_REPORT_ERROR("Getting image from (%s) failed!\n", requestURL.c_str());
        s.callbacks.erase(pending.loadId);
        return;
    }
    // The vector belongs to the downloader, while the job releases its bytes with free, so it
    // needs a malloc'd block of its own.
    auto *block = static_cast<unsigned char *>(std::malloc(data.size()));
    if (block == nullptr) {
        s.callbacks.erase(pending.loadId);
        return;
    }
    std::memcpy(block, data.data(), data.size());
    (void)jsb_global_load_image_decode(pending.loadId, pending.scriptPath, std::string(), block,
                                       static_cast<int>(data.size()));
}

// Ends a failed download by dropping its callback without a call. An unknown identifier is
// reported and changes nothing. The load function calls this itself when no downloader is set.
void localDownloader_onTaskError(const std::string &identifier, const std::string &requestURL, int, int,
                                 const std::string &) {
    LoaderState &s = state();
    SE_REPORT_ERROR("Getting image from (%s) failed!\n", requestURL.c_str());
    auto found = s.pendingDownloads.find(identifier);
    if (found != s.pendingDownloads.end()) {
        s.callbacks.erase(found->second.loadId);
        s.pendingDownloads.erase(found);
    }
}

kelvo::network::Downloader *localDownloader() {
    // Kept for the rest of the process, as the pending loads are.
    static kelvo::network::Downloader *downloader = [] {
        auto *d = new kelvo::network::Downloader();
        // Both handlers are set before the downloader is returned, so no task can be created on it
        // without them.
        d->onDataTaskSuccess = [](const kelvo::network::DownloadTask &task, std::vector<unsigned char> &data) {
            localDownloader_onDataTaskSuccess(task.identifier, task.requestURL, data);
        };
        d->onTaskError = [](const kelvo::network::DownloadTask &task, int errorCode, int errorCodeInternal,
                            const std::string &errorStr) {
            localDownloader_onTaskError(task.identifier, task.requestURL, errorCode, errorCodeInternal, errorStr);
        };
        return d;
    }();
    return downloader;
}

void jsb_set_image_downloader(ImageDataTaskStarter starter) {
    state().downloader = std::move(starter);
}

void jsb_set_image_loading_scheduler_for_testing(std::shared_ptr<kelvo::Scheduler> scheduler) {
    state().testScheduler = std::move(scheduler);
}

void jsb_set_image_byte_bound_for_testing(uint64_t bytes) {
    // A value above the usual bound is cut down to it, so this can lower the bound but not raise
    // it.
    state().maxBytes = bytes == 0 ? Image::kMaxDataBytes : std::min(bytes, Image::kMaxDataBytes);
}

// ---- Bindings ----

static bool js_loadImage(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.size() != 2) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", static_cast<int>(args.size()), 2);
        return false;
    }
    std::string path;
    seval_to_std_string(args[0], &path);
    return jsb_global_load_image(path, args[1]);
}
SE_FUNCTION_WRAPPER(js_loadImage)

static bool js_saveImageData(se::State &s) {
    const se::ValueVector &args = s.args();
    if (args.size() != 4) {
        SE_REPORT_ERROR("wrong number of arguments: %d, was expecting %d\n", static_cast<int>(args.size()), 4);
        return false;
    }
    kelvo::Data data;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string filePath;
    // The &= does not short-circuit, so the four conversions are all tried and one check covers
    // them together.
    bool ok = seval_to_Data(args[0], &data);
    ok &= seval_to_uint32(args[1], &width);
    ok &= seval_to_uint32(args[2], &height);
    ok &= seval_to_std_string(args[3], &filePath);
    SE_PRECONDITION(ok, se::kErrorProcessingArguments);
    auto *image = new Image;
    (void)image->initFromPixels(data.getBytes(), data.getSize(), static_cast<int>(width), static_cast<int>(height), 8,
                                false);
    s.rval().setBoolean(image->saveToFile(filePath, false));
    image->release();
    return true;
}
SE_FUNCTION_WRAPPER(js_saveImageData)

bool jsb_register_image_loading(se::Object *global) {
    LoaderState &s = state();
    if (s.pool == nullptr) {
        s.pool = kelvo::ThreadPool::createFixedPool(3);
    }
    se::Value jsbVal;
    if (!se::getOrCreateNamespace(global, "jsb", &jsbVal)) {
        return false;
    }
    // A starter that was set earlier stays in use, also across engine restarts.
    if (!s.downloader) {
        // The shared downloader is made by the first HTTP or HTTPS load, not before.
        s.downloader = [](const std::string &url, const std::string &identifier) {
            (void)localDownloader()->createDataTask(url, identifier);
        };
    }
    jsbVal.toObject()->addMethod("loadImage", SE_WRAPPER(js_loadImage));
    jsbVal.toObject()->addMethod("saveImageData", SE_WRAPPER(js_saveImageData));
    se::ScriptEngine::getInstance()->onBeforeCleanup([] {
        LoaderState &st = state();
        // Deleting the pool lets queued decodes finish; their results find no callback and end.
        delete st.pool;
        // Null lets the next registration make a new pool, and a download that answers in between
        // is refused.
        st.pool = nullptr;
        st.callbacks.clear();
    });
    return true;
}
