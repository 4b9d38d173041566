/*
 * Tracks the format seen on input and output elements: a sample whose format differs from the
 * stored one replaces it and is reported to the owning unit.
 */
#include "Units/ZeltUPublic/ZeltUBase/ZeltUElement.h"

#include "Platform/Media/SampleBuffer.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

namespace Zelt::Unit {

using namespace Zelt::Platform;

ZeltUElement::~ZeltUElement() = default;

ZeltUIOElement::~ZeltUIOElement() = default;

Ref<FormatDescription> ZeltUIOElement::CopyFormat() const {
    std::lock_guard lock(mFormatMutex);
    return mFormat.share();
}

void ZeltUIOElement::CheckFormatChange(SampleBuffer* sample, uint32_t scope) {
    mFormatChanged = false;
    if (!sample) return;
    auto format = Ref<FormatDescription>::retain(sample->formatDescription());
    // Reads mFormat without the lock, since only the rendering thread changes it.
    if (FormatDescription::equal(format.get(), mFormat.get())) return;
    {
        std::lock_guard lock(mFormatMutex);
        // `format` now holds the old description, which is released after the lock. The
        // notification also runs unlocked, so a listener can call CopyFormat.
        std::swap(mFormat, format);
    }
    mFormatChanged = true;
    mOwner->PropertyChanged(kZeltUnitProperty_FormatDescription, scope, mIndex);
}

} // namespace Zelt::Unit
