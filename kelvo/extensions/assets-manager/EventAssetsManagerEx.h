#pragma once
// One outcome of an assets manager, handed to its event callback. The progress getters read the
// manager's counters when they are called. Main thread only.
#include "kelvo/base/Ref.h"

#include <cstdint>
#include <string>

namespace kelvo::extension {

class AssetsManagerEx;

class EventAssetsManagerEx : public Ref {
public:
    enum EventCode : int32_t {
        ERROR_NO_LOCAL_MANIFEST = 0,
        ERROR_DOWNLOAD_MANIFEST = 1,
        ERROR_PARSE_MANIFEST = 2,
        NEW_VERSION_FOUND = 3,
        ALREADY_UP_TO_DATE = 4,
        UPDATE_PROGRESSION = 5,
        ASSET_UPDATED = 6,
        ERROR_UPDATING = 7,
        UPDATE_FINISHED = 8,
        UPDATE_FAILED = 9,
        ERROR_DECOMPRESS = 10,
    };

    // The name is accepted and not kept.
    EventAssetsManagerEx(const std::string &eventName, AssetsManagerEx *manager, int32_t code,
                         const std::string &assetId = "", const std::string &message = "", int32_t curleCode = 0,
                         int32_t curlmCode = 0);

    int32_t getEventCode() const { return _code; }
    AssetsManagerEx *getAssetsManagerEx() const { return _manager; }
    const std::string &getMessage() const { return _message; }
    const std::string &getAssetId() const { return _assetId; }
    int32_t getCURLECode() const { return _curleCode; }
    int32_t getCURLMCode() const { return _curlmCode; }

    // Fractions of the manager's batch; 0 / 0 before any batch.
    float getPercent() const;
    float getPercentByFile() const;
    double getDownloadedBytes() const;
    double getTotalBytes() const;
    int32_t getDownloadedFiles() const;
    int32_t getTotalFiles() const;
    bool isResuming() const;

private:
    int32_t _code;
    // Not retained: events are used within the callback, or kept with their manager.
    AssetsManagerEx *_manager;
    std::string _message;
    std::string _assetId;
    int32_t _curleCode;
    int32_t _curlmCode;
};

} // namespace kelvo::extension
