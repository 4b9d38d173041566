/*
 * The constructor makes the unit, finds its class table and registers inputCallback() with the
 * harness as context, so a test only has to set properties, push samples and render. A render call
 * goes through the table, and the unit fetches its input back through the callback, which empties
 * the queue under mInputMutex. The free functions build the samples to push and read pixels of the
 * results. Failures while building throw, whereas unit calls hand back their status for the test
 * to check.
 */
#include "tests/Support/UnitHarness.h"

#include "Platform/Media/FourCC.h"
#include "Platform/Media/PixelFormats.h"
#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace Zelt::Test {

using namespace Zelt::Platform;

namespace {

// Passed to the factory, which fixes the concrete type that the constructor's dynamic_cast relies
// on.
std::unique_ptr<Unit::ZeltUBase> constructEffectUnit(HostObject* hostObject) {
    return std::make_unique<Unit::ZeltTesselPatch>(hostObject);
}

Ref<FormatDescription> format(uint32_t mediaType, uint32_t subtype, int32_t width, int32_t height,
                              const Dictionary* extensions = nullptr) {
    FormatDescription* made = nullptr;
    if (FormatDescription::create(nullptr, mediaType, subtype, width, height, extensions, &made) != 0)
        throw std::runtime_error("format");
    return adopt(made);
}

// The pts fills both the second and the third time. With the default timescale, a pts of 1001 is
// 1001/30000 s, about 33.4 ms.
SampleTimingInfo timingOf(FrameTiming timing) {
    return {MediaTimeMake(timing.duration, timing.timescale), MediaTimeMake(timing.pts, timing.timescale),
            MediaTimeMake(timing.pts, timing.timescale)};
}

Ref<SampleBuffer> dataSample(const std::vector<uint8_t>& bytes, FormatDescription* fmt,
                             uint64_t sequenceNumber, FrameTiming timing, uint32_t flags) {
    BlockBuffer* block = nullptr;
    if (BlockBuffer::createWithBytes(nullptr, bytes.data(), bytes.size(), &block) != 0)
        throw std::runtime_error("block");
    auto data = adopt(block);
    const SampleTimingInfo info = timingOf(timing);
    const size_t size = bytes.size();
    SampleBuffer* sample = nullptr;
    if (SampleBuffer::createWithDataBuffer(nullptr, data.get(), true, fmt, 1, 1, &info, 1, &size,
                                           sequenceNumber, flags, &sample) != 0)
        throw std::runtime_error("sample");
    return adopt(sample);
}

} // namespace

UnitHarness::UnitHarness() {
    const UnitDescription description{fourcc("vfxe"), fourcc("tssl"), fourcc("Zelt"), 0, 0};
    if (Unit::ZeltUnitFactory(nullptr, &description, &mObject, constructEffectUnit) != 0 || !mObject)
        throw std::runtime_error("factory");
    mTable = HostObjectGetUnitTable(mObject);
    void* unit = nullptr;
    mTable->getUnitReference(mObject, &unit);
    // A void pointer must go back to the base type it came from before it is cast down; going
    // straight to the derived type could give a wrong address.
    mUnit = dynamic_cast<Unit::ZeltTesselPatch*>(static_cast<Unit::ZeltUBase*>(unit));
    // The unit keeps calling back with this address, which is one reason the harness cannot be
    // copied.
    const Unit::InputCallback callback{inputCallback, this};
    if (set(Unit::kZeltUnitProperty_InputCallback, callback, Unit::kZeltUnitScope_Input, 0) != 0)
        throw std::runtime_error("input callback");
}

// Only the host object is owned; mTable and mUnit merely point to what it provides and must not be
// used afterwards.
UnitHarness::~UnitHarness() {
    if (mObject) mObject->release();
}

int32_t UnitHarness::setPath(const std::string& path) {
    auto text = String::create(path);
    // The property's value is the pointer itself, so set() passes the address of this variable and
    // the size of a pointer. The local reference keeps the text alive during the call.
    String* raw = text.get();
    return set(Unit::kZeltEffectUnitProperty_TesselPatchPath, raw);
}

int32_t UnitHarness::clearPath() {
    // A null pointer of the usual size, not a missing value, is what clears the path.
    String* none = nullptr;
    return set(Unit::kZeltEffectUnitProperty_TesselPatchPath, none);
}

void UnitHarness::push(Ref<SampleBuffer> sample) {
    std::lock_guard lock(mInputMutex);
    mInputs.push_back(std::move(sample));
}

void UnitHarness::endOfInput() {
    std::lock_guard lock(mInputMutex);
    mEndOfInput = true;
}

// Counts samples handed over; calls that found the queue empty do not add to it.
size_t UnitHarness::pulledCount() {
    std::lock_guard lock(mInputMutex);
    return mPulled;
}

int32_t UnitHarness::inputCallback(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags,
                                   SampleBuffer** sample) {
    auto* self = static_cast<UnitHarness*>(refCon);
    std::lock_guard lock(self->mInputMutex);
    *sample = nullptr;
    // Queued samples go first even after endOfInput(), so end of data is reported only once the
    // queue is empty. A dry queue is not an error: the status stays 0 and the sample null.
    if (!self->mInputs.empty()) {
        *sample = self->mInputs.front().detach();
        // detach() has already passed the reference to the caller, so this drops an empty entry.
        self->mInputs.pop_front();
        ++self->mPulled;
    } else if (self->mEndOfInput) {
        *actionFlags |= Unit::kZeltRenderFlag_EndOfData;
    }
    return 0;
}

int32_t UnitHarness::render(Ref<SampleBuffer>& out, uint32_t& actionFlags) {
    SampleBuffer* raw = nullptr;
    actionFlags = 0;
    const int32_t status = mTable->render(mObject, 0, 0, &actionFlags, &raw);
    // Replaces whatever the caller's reference held, with null if the call brought no sample.
    // Status and sample must be checked separately.
    out = adopt(raw);
    return status;
}

Ref<SampleBuffer> UnitHarness::renderOne(int attempts) {
    for (int i = 0; i < attempts; ++i) {
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        // A failed call counts as an attempt like an empty one, and its status is lost; use
        // render() when the status matters.
        if (render(out, flags) == 0 && out) return out;
    }
    return nullptr;
}

void UnitHarness::collect(std::vector<Ref<SampleBuffer>>& outputs, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The count is a total that includes samples already in the vector: with 3 held and a count of
    // 5, two more are awaited. On timeout the vector is simply shorter, so callers must check its
    // size.
    while (outputs.size() < count && std::chrono::steady_clock::now() < deadline) {
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        render(out, flags);
        if (out)
            outputs.push_back(std::move(out));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Ref<SampleBuffer> MakeBGRADataSample(int32_t width, int32_t height, uint64_t sequenceNumber,
                                     FrameTiming timing,
                                     const std::function<uint32_t(int32_t, int32_t)>& pixel, uint32_t flags,
                                     const Dictionary* extensions) {
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t value = pixel(x, y);
            // Copies in host byte order, so on a little-endian machine PackBGRA(1, 2, 3, 4) lands
            // as 1, 2, 3, 4. At width 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
            std::memcpy(&bytes[(size_t(y) * width + x) * 4], &value, 4);
        }
    auto fmt = format(kMediaType_Video, kPixelFormat_BGRA32, width, height, extensions);
    return dataSample(bytes, fmt.get(), sequenceNumber, timing, flags);
}

Ref<SampleBuffer> Make2vuyDataSample(int32_t width, int32_t height, uint64_t sequenceNumber,
                                     FrameTiming timing, uint8_t y, uint8_t cb, uint8_t cr) {
    std::vector<uint8_t> bytes(size_t(width) * height * 2);
    // Each four bytes carry two pixels that share one Cb and Cr. An odd pixel total leaves a
    // zeroed tail: 3 by 1 has 6 bytes and only the first 4 are set.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        bytes[i] = cb;
        bytes[i + 1] = y;
        bytes[i + 2] = cr;
        bytes[i + 3] = y;
    }
    auto fmt = format(kMediaType_Video, kPixelFormat_2vuy, width, height);
    return dataSample(bytes, fmt.get(), sequenceNumber, timing, 0);
}

Ref<SampleBuffer> MakeDatalessSample(uint64_t sequenceNumber, FrameTiming timing) {
    auto fmt = format(kMediaType_Video, kPixelFormat_BGRA32, 32, 32);
    const SampleTimingInfo info = timingOf(timing);
    SampleBuffer* sample = nullptr;
    if (SampleBuffer::createWithoutData(nullptr, fmt.get(), 1, 1, &info, sequenceNumber, 0, &sample) != 0)
        throw std::runtime_error("dataless");
    return adopt(sample);
}

Ref<SampleBuffer> MakeAudioSample(uint64_t sequenceNumber, FrameTiming timing) {
    // The media type alone marks this as non-video; size and subtype are zero, and the payload is
    // 64 zero bytes.
    auto fmt = format(kMediaType_Audio, 0, 0, 0);
    return dataSample(std::vector<uint8_t>(64), fmt.get(), sequenceNumber, timing, 0);
}

// Steps by bytesPerRow() since rows may be padded beyond 4 * width. Coordinates are not checked
// and must lie inside the image.
uint32_t PixelAt(const PixelBuffer& image, int32_t x, int32_t y) {
    uint32_t value = 0;
    std::memcpy(&value,
                static_cast<const uint8_t*>(image.baseAddress()) + size_t(y) * image.bytesPerRow() +
                    4 * size_t(x),
                4);
    return value;
}

// The root is a macro set by the build, so the result does not depend on the working directory.
// Whether the file exists is not checked.
std::string CompositionPath(const std::string& name) {
    return std::string(ZELT_SOURCE_DIR) + "/Compositions/" + name;
}

} // namespace Zelt::Test
