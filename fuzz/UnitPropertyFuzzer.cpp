// The host-facing operations of an effect unit, driven the way a careless host might: property
// writes, info queries and reads with any identifier (mostly known ones), scope, element, size
// and bytes, between lifecycle calls, listener and notification registrations and a few renders.
// The unit is made by the bundle's factory and reached only through its class tables.
//
// The bytes never become object references: wherever a property carries a reference (a path,
// settings, class info, names, the monitoring dictionary, connections, callbacks), the fuzzer
// substitutes a real object of its own choosing, sometimes of the wrong type, or null. Every
// input ends with the unit released and the live-object counters back at their baseline.

#include "fuzz/FuzzSupport.h"

#include "Platform/Core/Array.h"
#include "Platform/Core/Data.h"
#include "Platform/Core/DeferredRelease.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Host/HostObject.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "Platform/Media/BlockBuffer.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"
#include "Platform/Media/SampleBuffer.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"
#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;

namespace {

Zelt::Fuzz::FuzzFolder* gFolder = nullptr;
Zelt::Fuzz::LiveObjectsBaseline* gBaseline = nullptr;

constexpr uint32_t kKnownProperties[] = {
    kZeltUnitProperty_ClassInfo,
    kZeltUnitProperty_Connection,
    kZeltUnitProperty_DirectRenderEntry,
    kZeltUnitProperty_CPULoad,
    kZeltUnitProperty_MediaType,
    kZeltUnitProperty_BusCount,
    kZeltUnitProperty_ReportedFloat,
    kZeltUnitProperty_RecordList,
    kZeltUnitProperty_OptionalFloat,
    kZeltUnitProperty_LastRenderError,
    kZeltUnitProperty_InputCallback,
    kZeltUnitProperty_ProvidedValue,
    kZeltUnitProperty_RenderQuality,
    kZeltUnitProperty_StateName,
    kZeltUnitProperty_ElementName,
    kZeltUnitProperty_StateNameCopy,
    kZeltUnitProperty_MonitorClient,
    kZeltUnitProperty_StateDictionary,
    kZeltUnitProperty_FormatDescription,
    kZeltUnitProperty_SetupArray,
    kZeltUnitProperty_SetupFlag,
    kZeltUnitProperty_InputValue,
    kZeltUnitProperty_ReportedValue,
    kZeltUnitProperty_SetupValue,
    kZeltUnitProperty_MaintainSourcePixelAspectRatio,
    kZeltUnitProperty_Dimensions,
    kZeltUnitProperty_CoprocessingQueueDuration,
    kZeltUnitProperty_CoprocessingAllowedToDropFrames,
    kZeltUnitProperty_CoprocessingQueueSize,
    kZeltEffectUnitProperty_TesselPatchPath,
    kZeltEffectUnitProperty_TesselPatchSettings,
    kZeltUnitProperty_TesselCompositionCallbacks,
};

// Composition files the path property may name, in the fuzzer's folder (created at start-up).
const char* const kPathNames[] = {
    "identity.tessel", "invert.tessel",  "live-input.tessel",
    "plasma.tessel",   "vignette.fs",    "sepia.tessel",
    "broken.tessel",   "missing.tessel", "",
};

const char* const kSettingsKeys[] = {"inputImage", "amount", "intensity", "radius",
                                     "tint",       "speed",  "nothing"};

// Everything one input makes, released when the input is done.
struct Session {
    FuzzedDataProvider& in;
    HostObject* unit = nullptr;
    HostObject* other = nullptr; // a second unit, upstream in connections
    const UnitClassTable* table = nullptr;
    Ref<FormatDescription> frameFormat;
    uint64_t nextSequence = 0;
    int renders = 0;
    int listenerCalls = 0;

    explicit Session(FuzzedDataProvider& provider) : in(provider) {}
    ~Session() {
        if (unit) unit->release();
        if (other) other->release();
    }
};

std::unique_ptr<ZeltUBase> constructEffectUnit(HostObject* hostObject) {
    return std::make_unique<ZeltTesselPatch>(hostObject);
}

HostObject* makeUnit() {
    const UnitDescription description{fourcc("vfxe"), fourcc("tssl"), fourcc("Zelt"), 0, 0};
    HostObject* object = nullptr;
    if (ZeltUnitFactory(nullptr, &description, &object, constructEffectUnit) != 0 || !object) std::abort();
    return object;
}

uint32_t pickProperty(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<uint32_t>();
    return in.PickValueInArray(kKnownProperties);
}

uint32_t pickScope(FuzzedDataProvider& in) {
    const int choice = in.ConsumeIntegralInRange<int>(0, 9);
    if (choice < 6) return 0;
    if (choice < 9) return static_cast<uint32_t>(choice - 5); // 1, 2, 3
    return in.ConsumeIntegral<uint32_t>();
}

uint32_t pickElement(FuzzedDataProvider& in) {
    const int choice = in.ConsumeIntegralInRange<int>(0, 9);
    if (choice < 7) return 0;
    if (choice < 9) return static_cast<uint32_t>(choice - 6);
    return in.ConsumeIntegral<uint32_t>();
}

// A value of any type the property lists use (and some they do not), nested a little.
Ref<Object> makeValue(Session& s, int depth);

Ref<Array> makeArray(Session& s, int depth) {
    std::vector<Ref<Object>> elements;
    const int count = s.in.ConsumeIntegralInRange<int>(0, 5);
    for (int i = 0; i < count; ++i)
        if (Ref<Object> element = makeValue(s, depth + 1)) elements.push_back(std::move(element));
    return Array::create(std::move(elements));
}

Ref<Dictionary> makeDictionary(Session& s, int depth) {
    auto dictionary = MutableDictionary::create();
    const int count = s.in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < count; ++i) {
        Ref<Object> key;
        if (s.in.ConsumeBool())
            key = String::create(s.in.PickValueInArray(kSettingsKeys));
        else
            key = s.in.ConsumeBool() ? Ref<Object>(String::create(s.in.ConsumeRandomLengthString(12)))
                                     : Ref<Object>(Number::fromInt(s.in.ConsumeIntegral<int32_t>()));
        Ref<Object> value = makeValue(s, depth + 1);
        if (value) dictionary->set(key.get(), value.get());
    }
    return dictionary;
}

Ref<Object> makeValue(Session& s, int depth) {
    switch (s.in.ConsumeIntegralInRange<int>(0, depth > 2 ? 5 : 9)) {
    case 0:
        return nullptr;
    case 1:
        return Number::fromInt(s.in.ConsumeIntegral<int64_t>());
    case 2:
        return Number::fromDouble(s.in.ConsumeFloatingPoint<double>());
    case 3:
        return Boolean::create(s.in.ConsumeBool());
    case 4:
        return String::create(s.in.ConsumeRandomLengthString(16));
    case 5:
        return Data::create("xyz", 3);
    case 6:
        return makeArray(s, depth);
    case 7:
        return makeDictionary(s, depth);
    case 8: {
        PixelBuffer* image = nullptr;
        const uint32_t formats[] = {kPixelFormat_BGRA32, kPixelFormat_2vuy, fourcc("none")};
        if (PixelBuffer::create(nullptr, s.in.ConsumeIntegralInRange<int32_t>(1, 40),
                                s.in.ConsumeIntegralInRange<int32_t>(1, 40), s.in.PickValueInArray(formats),
                                64, &image) != 0)
            return nullptr;
        return adopt(static_cast<Object*>(image));
    }
    default:
        return RemoteMonitorClient::create([](const Dictionary&) {});
    }
}

// The unit's own class info, with some entries replaced: the restore path sees both valid and
// invalid documents.
Ref<Dictionary> makeClassInfo(Session& s) {
    Dictionary* saved = nullptr;
    Ref<MutableDictionary> info;
    if (s.table->getProperty(s.unit, kZeltUnitProperty_ClassInfo, 0, 0, &saved, sizeof saved, nullptr) == 0 &&
        saved) {
        info = MutableDictionary::createCopy(saved);
        saved->release();
    } else {
        info = MutableDictionary::create();
    }
    const char* const keys[] = {"version",        "type",     "subtype",      "manufacturer", "name",
                                "render-quality", "cpu-load", "element-name", "part"};
    const int changes = s.in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < changes; ++i) {
        const char* key = s.in.PickValueInArray(keys);
        if (std::strcmp(key, "element-name") == 0 && s.in.ConsumeBool()) {
            // Scopes to element names, with indices that may be far beyond the unit's elements.
            auto names = MutableDictionary::create();
            auto scope = MutableDictionary::create();
            const std::string index = s.in.ConsumeBool()
                                          ? std::to_string(s.in.ConsumeIntegralInRange<int>(0, 9))
                                          : s.in.ConsumeRandomLengthString(12);
            scope->set(index, String::create(s.in.ConsumeRandomLengthString(8)));
            names->set(std::to_string(s.in.ConsumeIntegralInRange<int>(0, 4)), scope.get());
            info->set(key, names.get());
        } else if (Ref<Object> value = makeValue(s, 1)) {
            info->set(key, value.get());
        } else {
            info->remove(key);
        }
    }
    return info;
}

Ref<Dictionary> makeMonitorSettings(Session& s) {
    auto settings = MutableDictionary::create();
    if (s.in.ConsumeIntegralInRange<int>(0, 7) != 0)
        settings->set("level", Number::fromInt(s.in.ConsumeIntegralInRange<int>(-1, 3)));
    if (s.in.ConsumeBool())
        settings->set("remoteclient", s.in.ConsumeBool()
                                          ? Ref<Object>(RemoteMonitorClient::create([](const Dictionary&) {}))
                                          : makeValue(s, 2));
    if (s.in.ConsumeBool())
        settings->set("queue", s.in.ConsumeBool() ? Ref<Object>(DispatchQueue::createSerial("fuzz monitor"))
                                                  : makeValue(s, 2));
    if (s.in.ConsumeBool()) settings->set("index", Number::fromInt(s.in.ConsumeIntegral<int32_t>()));
    if (s.in.ConsumeBool()) settings->set("designation", makeValue(s, 2));
    return settings;
}

// A small BGRA frame held in a data buffer, numbered in pull order.
int32_t makeFrame(Session& s, SampleBuffer** sample) {
    if (!s.frameFormat) {
        FormatDescription* format = nullptr;
        if (FormatDescription::create(nullptr, fourcc("vide"), kPixelFormat_BGRA32, 32, 24, nullptr,
                                      &format) != 0)
            return -108;
        s.frameFormat = adopt(format);
    }
    std::vector<uint8_t> bytes(32 * 24 * 4, 0x80);
    BlockBuffer* block = nullptr;
    if (BlockBuffer::createWithBytes(nullptr, bytes.data(), bytes.size(), &block) != 0) return -108;
    Ref<BlockBuffer> data = adopt(block);
    const int64_t index = static_cast<int64_t>(s.nextSequence);
    const SampleTimingInfo timing{MediaTimeMake(1001, 30000), MediaTimeMake(index * 1001, 30000),
                                  MediaTimeMake(index * 1001, 30000)};
    const size_t size = bytes.size();
    return SampleBuffer::createWithDataBuffer(nullptr, data.get(), true, s.frameFormat.get(), 1, 1, &timing,
                                              1, &size, s.nextSequence++, 0, sample);
}

// The input callback the fuzzer installs: a frame, an empty pull, an end of data, or a failure.
int32_t pullFrame(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags, SampleBuffer** sample) {
    auto& s = *static_cast<Session*>(refCon);
    *sample = nullptr;
    switch (s.in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return 0;
    case 1:
        *actionFlags |= kZeltRenderFlag_EndOfData;
        return 0;
    case 2:
        return -1;
    default:
        return makeFrame(s, sample);
    }
}

int32_t pullWarmUpFrame(void* refCon, uint32_t, uint32_t, uint32_t*, SampleBuffer** sample) {
    return makeFrame(*static_cast<Session*>(refCon), sample);
}

void noteListener(void* refCon, HostObject* unit, uint32_t, uint32_t, uint32_t) {
    auto& s = *static_cast<Session*>(refCon);
    ++s.listenerCalls;
    // A listener that reads back while the unit holds its locks.
    if (s.listenerCalls < 16) {
        Dictionary* settings = nullptr;
        (void)s.table->getProperty(unit, kZeltEffectUnitProperty_TesselPatchSettings, 0, 0, &settings,
                                   sizeof settings, nullptr);
    }
}

int32_t noteRender(void*, uint32_t, uint32_t, uint32_t*, SampleBuffer**) {
    return 0;
}

void renderCallback(CompositionRenderer*, PixelBuffer*, void*) {}

// The bytes of a write: a value of the property's own layout with real objects where it holds
// references, or plain fuzz bytes. Objects made for it are kept in `keep` until the call is over.
std::vector<uint8_t> makeWrite(Session& s, uint32_t property, std::vector<Ref<Object>>& keep) {
    const auto bytesOf = [](const auto& value) {
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    };
    const auto keepObject = [&](Ref<Object> object) {
        Object* raw = object.get();
        if (object) keep.push_back(std::move(object));
        return raw;
    };
    switch (property) {
    case kZeltUnitProperty_ClassInfo:
        return bytesOf(keepObject(s.in.ConsumeBool() ? Ref<Object>(makeClassInfo(s)) : makeValue(s, 1)));
    case kZeltUnitProperty_Connection: {
        const Connection connection{s.in.ConsumeBool() ? s.other : nullptr,
                                    s.in.ConsumeIntegralInRange<uint32_t>(0, 2),
                                    s.in.ConsumeIntegralInRange<uint32_t>(0, 2)};
        return bytesOf(connection);
    }
    case kZeltUnitProperty_InputCallback: {
        const InputCallback callback{s.in.ConsumeIntegralInRange<int>(0, 3) ? pullFrame : nullptr, &s};
        return bytesOf(callback);
    }
    case kZeltUnitProperty_StateName:
    case kZeltUnitProperty_StateNameCopy: {
        // The name slot may hold an object that is not a text: the unit must look before it uses it.
        const StateRecord record{s.in.ConsumeIntegralInRange<int32_t>(-3, 3),
                                 reinterpret_cast<String*>(keepObject(makeValue(s, 2)))};
        return bytesOf(record);
    }
    case kZeltUnitProperty_SetupArray:
        return bytesOf(keepObject(s.in.ConsumeBool() ? Ref<Object>(makeArray(s, 1)) : makeValue(s, 1)));
    case kZeltUnitProperty_ElementName:
    case kZeltEffectUnitProperty_TesselPatchSettings:
        return bytesOf(keepObject(s.in.ConsumeBool() ? Ref<Object>(makeDictionary(s, 1)) : makeValue(s, 1)));
    case kZeltEffectUnitProperty_TesselPatchPath: {
        switch (s.in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return bytesOf(static_cast<Object*>(nullptr));
        case 1: {
            // The text object the unit holds, given back.
            String* held = nullptr;
            (void)s.table->getProperty(s.unit, kZeltEffectUnitProperty_TesselPatchPath, 0, 0, &held,
                                       sizeof held, nullptr);
            return bytesOf(keepObject(adopt(static_cast<Object*>(held))));
        }
        case 2:
            return bytesOf(keepObject(makeValue(s, 2)));
        default:
            return bytesOf(keepObject(String::create(gFolder->file(s.in.PickValueInArray(kPathNames)))));
        }
    }
    case kZeltUnitProperty_TesselCompositionCallbacks: {
        const TesselCompositionCallbacks callbacks{s.in.ConsumeBool() ? renderCallback : nullptr,
                                                   s.in.ConsumeBool() ? renderCallback : nullptr, &s};
        return bytesOf(callbacks);
    }
    default: {
        const size_t size = s.in.ConsumeIntegralInRange<size_t>(0, 32);
        return s.in.ConsumeBytes<uint8_t>(size);
    }
    }
}

void setProperty(Session& s) {
    const uint32_t property = pickProperty(s.in);
    const uint32_t scope = pickScope(s.in);
    const uint32_t element = pickElement(s.in);
    std::vector<Ref<Object>> keep;
    if (property == kZeltUnitProperty_MonitorClient) {
        // The data pointer itself is the dictionary; the size is up to the caller.
        Ref<Dictionary> settings = makeMonitorSettings(s);
        const uint32_t size =
            s.in.ConsumeIntegralInRange<int>(0, 7) ? 8 : s.in.ConsumeIntegralInRange<uint32_t>(0, 16);
        (void)s.table->setProperty(s.unit, property, scope, element,
                                   s.in.ConsumeBool() ? settings.get() : nullptr, size);
        return;
    }
    std::vector<uint8_t> bytes = makeWrite(s, property, keep);
    // Mostly the value's own size; sometimes shorter or absent (a longer size would make the
    // unit read past the value, which no host can expect to work).
    uint32_t size = static_cast<uint32_t>(bytes.size());
    if (s.in.ConsumeIntegralInRange<int>(0, 7) == 0) size = s.in.ConsumeIntegralInRange<uint32_t>(0, size);
    // An exactly sized heap block, so that a read past the value is caught.
    std::unique_ptr<uint8_t[]> data;
    if (size) {
        data = std::make_unique<uint8_t[]>(size);
        std::memcpy(data.get(), bytes.data(), size);
    }
    const bool absent = s.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    (void)s.table->setProperty(s.unit, property, scope, element, absent ? nullptr : data.get(), size);
}

// Properties whose value hands the caller a reference: read whole so that it can be released.
bool handsOutReference(uint32_t property) {
    switch (property) {
    case kZeltUnitProperty_ClassInfo:
    case kZeltUnitProperty_ElementName:
    case kZeltUnitProperty_StateNameCopy:
    case kZeltUnitProperty_StateDictionary:
    case kZeltUnitProperty_FormatDescription:
    case kZeltEffectUnitProperty_TesselPatchPath:
        return true;
    default:
        return false;
    }
}

void releaseReadValue(uint32_t property, const uint8_t* value) {
    Object* object = nullptr;
    std::memcpy(&object, value + (property == kZeltUnitProperty_StateNameCopy ? 4 : 0), sizeof object);
    Release(object);
}

void getProperty(Session& s) {
    const uint32_t property = pickProperty(s.in);
    const uint32_t scope = pickScope(s.in);
    const uint32_t element = pickElement(s.in);
    uint32_t infoSize = 0;
    bool writable = false;
    const bool knowsSize =
        s.table->getPropertyInfo(s.unit, property, scope, element, &infoSize, &writable) == 0;
    if (s.in.ConsumeBool()) {
        // Info with either out argument missing.
        (void)s.table->getPropertyInfo(s.unit, property, scope, element,
                                       s.in.ConsumeBool() ? &infoSize : nullptr,
                                       s.in.ConsumeBool() ? &writable : nullptr);
    }
    uint32_t size = s.in.ConsumeIntegralInRange<uint32_t>(0, 48);
    if (knowsSize && s.in.ConsumeBool()) size = infoSize;
    if (handsOutReference(property) && knowsSize && size < infoSize) size = infoSize;
    std::unique_ptr<uint8_t[]> data = size ? std::make_unique<uint8_t[]>(size) : nullptr;
    const bool absent = s.in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const bool withOutSize = s.in.ConsumeBool();
    uint32_t outSize = 0xDEAD;
    const int32_t status =
        s.table->getProperty(s.unit, property, scope, element, absent ? nullptr : data.get(), size,
                             withOutSize ? &outSize : nullptr);
    if (withOutSize && status != 0 && outSize != 0) __builtin_trap(); // a failed read reports no size
    if (status == 0 && !absent && data && handsOutReference(property)) releaseReadValue(property, data.get());
}

void lifecycle(Session& s) {
    switch (s.in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
        (void)s.table->initialize(s.unit);
        break;
    case 1:
        (void)s.table->uninitialize(s.unit);
        break;
    case 2:
        (void)s.table->start(s.unit);
        break;
    case 3:
        (void)s.table->stop(s.unit);
        break;
    case 4:
        (void)s.table->reset(s.unit, pickScope(s.in), pickElement(s.in));
        break;
    case 5:
        (void)s.table->setOutputConnected(s.unit, pickElement(s.in), s.in.ConsumeIntegral<uint8_t>());
        break;
    default: {
        UnitDescription description{};
        (void)s.table->getDescription(s.unit, s.in.ConsumeBool() ? &description : nullptr);
        break;
    }
    }
}

void listeners(Session& s) {
    switch (s.in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        (void)s.table->addPropertyListener(s.unit, pickProperty(s.in), noteListener, &s);
        break;
    case 1:
        (void)s.table->removePropertyListener(s.unit, pickProperty(s.in), noteListener);
        break;
    case 2:
        (void)s.table->addRenderNotify(s.unit, s.in.ConsumeBool() ? noteRender : nullptr, &s);
        break;
    default:
        (void)s.table->removeRenderNotify(s.unit, noteRender, &s);
        break;
    }
}

void render(Session& s) {
    // Renders cost a GL context each; a few per input are enough to see the settings applied.
    if (++s.renders > 4) return;
    uint32_t actionFlags = s.in.ConsumeIntegralInRange<uint32_t>(0, 3);
    SampleBuffer* out = nullptr;
    const bool withFlags = s.in.ConsumeIntegralInRange<int>(0, 7) != 0;
    (void)s.table->render(s.unit, pickElement(s.in), 0, withFlags ? &actionFlags : nullptr, &out);
    Release(out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gFolder = new Zelt::Fuzz::FuzzFolder();
    setenv("ZELT_PREFERENCES_DIR", gFolder->file("preferences").c_str(), 1);
    for (const char* name : {"identity.tessel", "invert.tessel", "invert.frag", "live-input.tessel",
                             "plasma.tessel", "vignette.fs", "sepia.tessel"})
        gFolder->copyFromSource(std::string("Compositions/") + name, name);
    gFolder->write("broken.tessel", "{\"inputs\": [");

    // One unit through a whole frame first, so that what the process keeps (GL display, queues,
    // caches) is in place before the baseline is taken.
    {
        DeferredReleaseScope scope;
        FuzzedDataProvider none(nullptr, 0);
        Session s(none);
        s.unit = makeUnit();
        s.table = HostObjectGetUnitTable(s.unit);
        auto path = String::create(gFolder->file("identity.tessel"));
        String* raw = path.get();
        s.table->setProperty(s.unit, kZeltEffectUnitProperty_TesselPatchPath, 0, 0, &raw, sizeof raw);
        const InputCallback callback{pullWarmUpFrame, &s};
        s.table->setProperty(s.unit, kZeltUnitProperty_InputCallback, 1, 0, &callback, sizeof callback);
        s.table->initialize(s.unit);
        s.table->start(s.unit);
        uint32_t flags = 0;
        SampleBuffer* out = nullptr;
        s.table->render(s.unit, 0, 0, &flags, &out);
        Release(out);
        s.frameFormat.reset();
    }
    gBaseline = new Zelt::Fuzz::LiveObjectsBaseline();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    {
        DeferredReleaseScope scope;
        Session s(in);
        s.unit = makeUnit();
        s.other = makeUnit();
        s.table = HostObjectGetUnitTable(s.unit);
        for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
            switch (in.ConsumeIntegralInRange<int>(0, 11)) {
            case 0:
            case 1:
            case 2:
            case 3:
                setProperty(s);
                break;
            case 4:
            case 5:
            case 6:
                getProperty(s);
                break;
            case 7:
            case 8:
                lifecycle(s);
                break;
            case 9:
                listeners(s);
                break;
            default:
                render(s);
                break;
            }
        }
        // The frame format goes before the units; the units go with the session.
        s.frameFormat.reset();
    }
    gBaseline->check("unit properties");
    return 0;
}
