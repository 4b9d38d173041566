#pragma once
// Helpers for tests of units: samples and formats to push through them, units of a test's own
// class put behind the bundle's real class tables, a clock the test drives, and recorders for
// listener and notification calls.

#include "Platform/Host/HostObject.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/SampleBuffer.h"
#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace Zelt::Test {

using Platform::FormatDescription;
using Platform::HostObject;
using Platform::Ref;
using Platform::SampleBuffer;
using Platform::UnitClassTable;
using Platform::UnitDescription;

inline Ref<FormatDescription> MakeVideoFormat(int32_t width = 16, int32_t height = 8) {
    FormatDescription* format = nullptr;
    EXPECT_EQ(FormatDescription::create(nullptr, Platform::kMediaType_Video, Platform::fourcc("BGRA"), width,
                                        height, nullptr, &format),
              0);
    return Ref<FormatDescription>::adopt(format);
}

inline Ref<SampleBuffer> MakeSample(FormatDescription* format, uint64_t sequenceNumber = 0) {
    SampleBuffer* sample = nullptr;
    EXPECT_EQ(SampleBuffer::createWithoutData(nullptr, format, 1, 0, nullptr, sequenceNumber, 0, &sample), 0);
    return Ref<SampleBuffer>::adopt(sample);
}

inline constexpr UnitDescription kEffectDescription{Platform::fourcc("aufx"), Platform::fourcc("tspa"),
                                                    Platform::fourcc("Zelt"), 0, 0};

template <class T>
std::unique_ptr<Unit::ZeltUBase> ConstructUnit(HostObject* hostObject) {
    return std::make_unique<T>(hostObject);
}

// A unit of class T behind the bundle's class tables, made by the bundle's factory.
template <class T>
struct HostedUnit {
    Ref<HostObject> object;
    T* unit = nullptr;

    explicit HostedUnit(const UnitDescription& description = kEffectDescription) {
        HostObject* created = nullptr;
        const int32_t status = Unit::ZeltUnitFactory(nullptr, &description, &created, &ConstructUnit<T>);
        EXPECT_EQ(status, 0);
        object = Ref<HostObject>::adopt(created);
        void* reference = nullptr;
        if (object) {
            EXPECT_EQ(table()->getUnitReference(object.get(), &reference), 0);
        }
        unit = dynamic_cast<T*>(static_cast<Unit::ZeltUBase*>(reference));
    }
    const UnitClassTable* table() const { return Platform::HostObjectGetUnitTable(object.get()); }
    HostObject* get() const { return object.get(); }
};

// The clock units read while a FakeClock exists.
class FakeClock {
public:
    explicit FakeClock(uint64_t start = 1'000'000'000'000ull) {
        sNow = start;
        Unit::ZeltUBase::SetUptimeSourceForTesting(&FakeClock::Now);
    }
    ~FakeClock() { Unit::ZeltUBase::SetUptimeSourceForTesting(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void advance(uint64_t nanoseconds) { sNow += nanoseconds; }
    uint64_t now() const { return sNow; }

private:
    static uint64_t Now() { return sNow; }
    static inline uint64_t sNow = 0;
};

// Records property listener calls as (refCon, property, scope, element).
struct ListenerLog {
    struct Call {
        void* refCon;
        HostObject* unit;
        uint32_t property;
        uint32_t scope;
        uint32_t element;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;

    static void Listener(void* refCon, HostObject* unit, uint32_t property, uint32_t scope,
                         uint32_t element) {
        // The reference constant is the log itself, or an address inside a test's array of logs.
        static_cast<ListenerLog*>(refCon)->calls.push_back({refCon, unit, property, scope, element});
    }
    size_t count(uint32_t property) const {
        size_t n = 0;
        for (const Call& call : calls)
            n += call.property == property ? 1 : 0;
        return n;
    }
};

} // namespace Zelt::Test
