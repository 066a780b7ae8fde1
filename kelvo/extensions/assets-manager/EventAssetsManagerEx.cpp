/*
 * Answers questions about one event by passing them on to the manager that raised it. Code,
 * message, asset and error numbers are fixed when the event is made, while progress is computed
 * afresh on each call, so a later call can give another answer.
 */
#include "kelvo/extensions/assets-manager/EventAssetsManagerEx.h"

#include "kelvo/extensions/assets-manager/AssetsManagerEx.h"

namespace kelvo::extension {

EventAssetsManagerEx::EventAssetsManagerEx(const std::string &, AssetsManagerEx *manager, int32_t code,
                                           const std::string &assetId, const std::string &message, int32_t curleCode,
                                           int32_t curlmCode)
    : _code(code), _manager(manager), _message(message), _assetId(assetId), _curleCode(curleCode),
      _curlmCode(curlmCode) {}

// A script may make an event without a manager; its progress is then none.
float EventAssetsManagerEx::getPercent() const {
    // With no manager this is 0.0 / 0.0, which is NaN and not zero, so a caller that shows it has
    // to test for that.
    return static_cast<float>(getDownloadedBytes() / getTotalBytes());
}

float EventAssetsManagerEx::getPercentByFile() const {
    // The cast makes the division a floating one: 3 of 4 files gives 0.75, where integer division
    // would give 0.
    return static_cast<float>(static_cast<double>(getDownloadedFiles()) / getTotalFiles());
}

double EventAssetsManagerEx::getDownloadedBytes() const {
    return _manager != nullptr ? _manager->getDownloadedBytes() : 0.0;
}
double EventAssetsManagerEx::getTotalBytes() const {
    return _manager != nullptr ? _manager->getTotalBytes() : 0.0;
}
int32_t EventAssetsManagerEx::getDownloadedFiles() const {
    return _manager != nullptr ? _manager->getDownloadedFiles() : 0;
}
int32_t EventAssetsManagerEx::getTotalFiles() const {
    return _manager != nullptr ? _manager->getTotalFiles() : 0;
}
bool EventAssetsManagerEx::isResuming() const {
    return _manager != nullptr && _manager->isResuming();
}

} // namespace kelvo::extension
