// Update manifests from a hot-update server: parsed, their version scanned without a document,
// diffed against themselves and a fixed older manifest, collected and written back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "kelvo/base/ConfinedPath.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/extensions/assets-manager/Manifest.h"

#include "FuzzSupport.h"

using kelvo::extension::AssetDownloadItem;
using kelvo::extension::Manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    kelvo::fuzz::silenced([&] {
        auto manifest = kelvo::RefPtr<Manifest>::adopt(new Manifest(text, "/storage/"));
        // The version scan that builds no document agrees with the full read.
        std::string version;
        const bool scanned = !text.empty() && Manifest::scanVersion(text, &version);
        if (scanned != manifest->isLoaded() || (scanned && version != manifest->getVersion()))
            __builtin_trap();
        auto older = kelvo::RefPtr<Manifest>::adopt(
            new Manifest(R"({"version": "1.0", "assets": {"a": {"md5": "1"}, "b": {"md5": "2"}}})", "/storage/"));
        if (!manifest->diffAssets(manifest.get()).empty())
            __builtin_trap();
        (void)older->diffAssets(manifest.get());
        (void)manifest->isVersionNewer(older.get(), nullptr);
        std::unordered_map<std::string, AssetDownloadItem> items;
        manifest->collectUnfinishedAssets(items);
        for (const auto &[key, item] : items) {
            // Nothing collected may leave the storage folder.
            if (!kelvo::isConfinedEntryName(item.storagePath.substr(sizeof("/storage/") - 1)))
                __builtin_trap();
        }
        for (const auto &[key, asset] : manifest->getAssets()) {
            manifest->setAssetDownloadState(key, Manifest::Done);
        }
        manifest->setUpdating(true);
        // The size bound is applied to the counted text: it must be the text written.
        if (manifest->serializedSize() != manifest->serialize().size())
            __builtin_trap();
        (void)manifest->getSearchPaths();
    });
    return 0;
}
