#pragma once
// Elements: what a unit presents in its scopes. Every element has an index, an optional name and
// a media type; input and output elements also track the format description last seen on them
// and whether they are connected.

#include "Platform/Core/Ref.h"
#include "Platform/Core/String.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

#include <cstdint>
#include <mutex>

namespace Zelt::Platform {
class FormatDescription;
class SampleBuffer;
} // namespace Zelt::Platform

namespace Zelt::Unit {

class ZeltUBase;

class ZeltUElement {
public:
    ZeltUElement(ZeltUBase* owner, uint32_t index) noexcept : mOwner(owner), mIndex(index) {}
    ZeltUElement(const ZeltUElement&) = delete;
    ZeltUElement& operator=(const ZeltUElement&) = delete;
    virtual ~ZeltUElement();

    ZeltUBase* GetOwner() const noexcept { return mOwner; }
    uint32_t GetIndex() const noexcept { return mIndex; }

    // Borrowed; null when the element has no name.
    Platform::String* GetName() const noexcept { return mName.get(); }
    // Retains the new name (null allowed) and releases the previous one.
    void SetName(Platform::String* name) noexcept { mName = Platform::Ref<Platform::String>::retain(name); }

    uint32_t GetDefaultMediaType() const noexcept { return mDefaultMediaType; }
    void SetDefaultMediaType(uint32_t code) noexcept { mDefaultMediaType = code; }
    uint32_t GetCurrentMediaType() const noexcept { return mCurrentMediaType; }
    void SetCurrentMediaType(uint32_t code) noexcept { mCurrentMediaType = code; }

protected:
    ZeltUBase* mOwner;
    uint32_t mIndex;
    Platform::Ref<Platform::String> mName;
    uint32_t mDefaultMediaType = kZeltMediaType_Flexible;
    uint32_t mCurrentMediaType = kZeltMediaType_Flexible;
};

class ZeltUIOElement : public ZeltUElement {
public:
    using ZeltUElement::ZeltUElement;
    ~ZeltUIOElement() override;

    // Remembers the format of `sample` (null: only clears the changed flag) and, when it differs
    // from the one seen before, reports kZeltUnitProperty_FormatDescription for (scope, index).
    void CheckFormatChange(Platform::SampleBuffer* sample, uint32_t scope);

    // Borrowed; null until a sample has passed. Only for the rendering thread, which alone
    // changes it.
    Platform::FormatDescription* GetFormat() const noexcept { return mFormat.get(); }
    // A reference of the caller's own, safe on any thread while another one renders.
    Platform::Ref<Platform::FormatDescription> CopyFormat() const;
    bool FormatChanged() const noexcept { return mFormatChanged; }
    bool IsConnected() const noexcept { return mConnected; }
    void SetConnected(bool connected) noexcept { mConnected = connected; }

protected:
    // Guards mFormat against readers on other threads; the rendering thread writes under it.
    mutable std::mutex mFormatMutex;
    Platform::Ref<Platform::FormatDescription> mFormat;
    bool mFormatChanged = false;
    bool mConnected = false;
};

class ZeltUOutputElement final : public ZeltUIOElement {
public:
    using ZeltUIOElement::ZeltUIOElement;
};

} // namespace Zelt::Unit
