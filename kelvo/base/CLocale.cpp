/*
 * A guard object switches the calling thread's locale through uselocale and restores the earlier
 * one, so it must be destroyed on the thread that created it.
 */
#include "kelvo/base/CLocale.h"

namespace kelvo {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

ScopedCLocale::ScopedCLocale() {
    locale_t c = cLocale();
    _previous = c != static_cast<locale_t>(nullptr) ? uselocale(c) : static_cast<locale_t>(nullptr);
}

ScopedCLocale::~ScopedCLocale() {
    if (_previous != static_cast<locale_t>(nullptr)) {
        uselocale(_previous);
    }
}

} // namespace kelvo
