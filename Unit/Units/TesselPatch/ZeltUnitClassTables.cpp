/*
 * Turns the host's C-style calls on an object into method calls on the unit held in that object's
 * storage. A call normally finds the storage, checks that a unit is there and runs the method
 * under exception translation, so that the host sees a status and not a C++ exception. The tables
 * are constant and shared by all objects, and the unit type decides which set an object gets.
 * Finalize ends the unit's life: it cleans up, empties the storage and deletes the unit, after
 * which the forwarding calls answer with a bad-parameter status.
 */
#include "Unit/Units/TesselPatch/ZeltUnitClassTables.h"

#include "Platform/Host/HostObject.h"
#include "Platform/Media/SampleBuffer.h"
#include "Unit/Units/TesselPatch/UnitStorage.h"
#include "Unit/Units/TesselPatch/ZeltUnitDebugDescription.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUStatusTranslation.h"

#include <cstring>
#include <memory>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// The size is checked before the cast, so an object whose storage is too small for a UnitStorage
// is treated like one with none.
UnitStorage* StorageOf(HostObject* object) noexcept {
    if (!object || object->storageSize() < sizeof(UnitStorage)) return nullptr;
    return static_cast<UnitStorage*>(HostObjectGetStorage(object));
}

// Recovers the unit, runs one call on it and returns its status; -50 when the object has no storage or no
// unit.
template <class Body>
int32_t WithUnit(HostObject* object, Body&& body) noexcept {
    // The body runs only once a unit is known to exist, so the lambdas below can use their
    // reference without a check. They may also throw a status, as GetScope does, and it comes back
    // as the return value.
    UnitStorage* storage = StorageOf(object);
    if (!storage || !storage->unit) return kZeltStatus_BadParameter;
    ZeltUBase& unit = *storage->unit;
    return TranslateExceptions([&] { return body(unit); });
}

// --- BaseClassTable

bool Equal(HostObject* object, HostObject* other) {
    // Equality means sharing one unit. Objects without a unit are equal to nothing, so such an
    // object does not even equal itself.
    const UnitStorage* mine = StorageOf(object);
    const UnitStorage* theirs = StorageOf(other);
    return mine && theirs && mine->unit && mine->unit == theirs->unit;
}

// Does nothing when construction failed before a unit was stored, which lets the factory drop a
// half-built object through the same path. PreDestruct runs first, while the subclass part of the
// unit still exists.
void Finalize(HostObject* object) {
    UnitStorage* storage = StorageOf(object);
    if (!storage || !storage->unit) return;
    ZeltUBase* unit = storage->unit;
    // A failing clean-up must not keep the unit alive or reach the host.
    (void)TranslateExceptions([&] {
        unit->PreDestruct();
        return 0;
    });
    // Emptied before the delete, so a table call made while the destructor runs finds no unit and
    // gets -50 instead of reaching a half-destroyed one.
    storage->unit = nullptr;
    delete unit;
}

MutableString* CopyDebugDescription(HostObject* object) {
    return CopyUnitDebugDescription(object);
}

// --- UnitClassTable

int32_t UnitQuery(HostObject* object, void* pointer) {
    // The pointer is only tested for null; it is neither passed on nor written through.
    return WithUnit(object,
                    [&](ZeltUBase& unit) { return pointer ? unit.UnitQuery() : kZeltStatus_BadParameter; });
}

// Answers from the storage alone and needs no unit, so it also works on an object whose unit is
// already gone.
int32_t GetDescription(HostObject* object, UnitDescription* outDescription) {
    const UnitStorage* storage = StorageOf(object);
    if (!storage || !outDescription) return kZeltStatus_BadParameter;
    *outDescription = {storage->type, storage->subtype, storage->manufacturer, storage->flags,
                       storage->flagsMask};
    return 0;
}

// Hands out a plain pointer. The object keeps ownership, so the pointer is good only until
// Finalize deletes the unit.
int32_t GetUnitReference(HostObject* object, void** outUnit) {
    return WithUnit(object, [&](ZeltUBase& unit) {
        if (!outUnit) return kZeltStatus_BadParameter;
        *outUnit = &unit;
        return 0;
    });
}

// Goes through DoInitialize rather than Initialize, because that is where the unit records whether
// it is already initialised.
int32_t Initialize(HostObject* object) {
    return WithUnit(object, [](ZeltUBase& unit) { return unit.DoInitialize(); });
}

// The unit is looked up here as well as in WithUnit, because the status of the second look-up is
// thrown away. Only a missing unit is reported.
int32_t Uninitialize(HostObject* object) {
    const UnitStorage* storage = StorageOf(object);
    if (!storage || !storage->unit) return kZeltStatus_BadParameter;
    // Clean-up reports nothing, whatever happens inside it.
    (void)WithUnit(object, [](ZeltUBase& unit) {
        unit.DoCleanup();
        return 0;
    });
    return 0;
}

int32_t Start(HostObject* object) {
    return WithUnit(object, [](ZeltUBase& unit) { return unit.Start(); });
}

int32_t Stop(HostObject* object) {
    return WithUnit(object, [](ZeltUBase& unit) { return unit.Stop(); });
}

// Both out values are optional. They are written even when the unit returns an error, starting
// from 0 and false, but stay untouched when the call throws.
int32_t GetPropertyInfo(HostObject* object, uint32_t property, uint32_t scope, uint32_t element,
                        uint32_t* outSize, bool* outWritable) {
    return WithUnit(object, [&](ZeltUBase& unit) {
        uint32_t size = 0;
        bool writable = false;
        const int32_t status = unit.DispatchGetPropertyInfo(property, scope, element, size, writable);
        if (outSize) *outSize = size;
        if (outWritable) *outWritable = writable;
        return status;
    });
}

// Works in two modes: without a data pointer it reports the size, with one it fetches the value.
// The size is asked from the unit first in both, so an unknown property fails before anything is
// fetched.
int32_t GetProperty(HostObject* object, uint32_t property, uint32_t scope, uint32_t element, void* data,
                    uint32_t dataSize, uint32_t* outSize) {
    UnitStorage* storage = StorageOf(object);
    if (!storage || !storage->unit) return kZeltStatus_BadParameter;
    // Cleared early, so each failure after this point leaves the caller with a size of 0.
    if (outSize) *outSize = 0;
    return WithUnit(object, [&](ZeltUBase& unit) {
        uint32_t size = 0;
        bool writable = false;
        if (!data) {
            // With neither a data pointer nor a size pointer there is nothing to answer, and the
            // call succeeds without asking the unit about the property.
            if (!outSize) return 0;
            if (const int32_t status = unit.DispatchGetPropertyInfo(property, scope, element, size, writable))
                return status;
            *outSize = size;
            return 0;
        }
        if (dataSize == 0) return kZeltStatus_BadParameter;
        if (const int32_t status = unit.DispatchGetPropertyInfo(property, scope, element, size, writable))
            return status;
        // Without an out size the caller must pass exactly the property's size.
        if (!outSize && size != dataSize) return kZeltStatus_BadParameter;
        std::unique_ptr<uint8_t[]> temporary;
        void* target = data;
        // The unit writes the full value whatever room the caller has, so a short buffer is served
        // through a temporary one. For a 16-byte property and an 8-byte buffer the unit fills 16
        // bytes, the caller gets the first 8, and the out size says 16.
        if (size > dataSize) {
            temporary = std::make_unique<uint8_t[]>(size);
            target = temporary.get();
        }
        // A larger buffer is passed straight to the unit, and the out size then tells how much of
        // it belongs to the value.
        const int32_t status = unit.DispatchGetProperty(property, scope, element, target);
        if (status == 0) {
            if (temporary) std::memcpy(data, temporary.get(), dataSize);
            if (outSize) *outSize = size;
        }
        return status;
    });
}

int32_t SetProperty(HostObject* object, uint32_t property, uint32_t scope, uint32_t element, const void* data,
                    uint32_t dataSize) {
    return WithUnit(object, [&](ZeltUBase& unit) {
        // Data with a size sets the value, neither of them removes it, and one without the other
        // is refused. Any failure to remove is reported as -50, whatever status the unit gave.
        if (data && dataSize) return unit.DispatchSetProperty(property, scope, element, data, dataSize);
        if (!data && !dataSize)
            return unit.RemovePropertyValue(property, scope, element) == 0 ? 0 : kZeltStatus_BadParameter;
        return kZeltStatus_BadParameter;
    });
}

int32_t AddPropertyListener(HostObject* object, uint32_t property, PropertyListenerProc procedure,
                            void* refCon) {
    return WithUnit(object,
                    [&](ZeltUBase& unit) { return unit.AddPropertyListener(property, procedure, refCon); });
}

int32_t RemovePropertyListener(HostObject* object, uint32_t property, PropertyListenerProc procedure) {
    return WithUnit(object,
                    [&](ZeltUBase& unit) { return unit.RemovePropertyListener(property, procedure); });
}

int32_t AddRenderNotify(HostObject* object, RenderNotifyProc procedure, void* refCon) {
    return WithUnit(object, [&](ZeltUBase& unit) { return unit.AddRenderNotify(procedure, refCon); });
}

int32_t RemoveRenderNotify(HostObject* object, RenderNotifyProc procedure, void* refCon) {
    return WithUnit(object, [&](ZeltUBase& unit) { return unit.RemoveRenderNotify(procedure, refCon); });
}

// The checks here let the render path write through both pointers without testing them again.
int32_t Render(HostObject* object, uint32_t outputElement, uint32_t renderFlags, uint32_t* actionFlags,
               SampleBuffer** outSample) {
    return WithUnit(object, [&](ZeltUBase& unit) {
        if (!actionFlags || !outSample) return kZeltStatus_BadParameter;
        return unit.DoRender(outputElement, renderFlags, actionFlags, outSample);
    });
}

int32_t Reset(HostObject* object, uint32_t scope, uint32_t element) {
    return WithUnit(object, [&](ZeltUBase& unit) { return unit.Reset(scope, element); });
}

int32_t SetOutputConnected(HostObject* object, uint32_t outputElement, uint8_t connected) {
    // Any byte other than 0 counts as connected.
    return WithUnit(object,
                    [&](ZeltUBase& unit) { return unit.SetOutputConnected(outputElement, connected != 0); });
}

// --- extension tables
// No unit of this bundle is an input or output unit, so these answer "unimplemented" once the arguments have
// been checked.

int32_t InputOperation1(HostObject* object, uint64_t, uint64_t) {
    return WithUnit(object, [](ZeltUBase&) { return kZeltUnitErr_Unimplemented; });
}

int32_t OutputOperation1(HostObject* object, uint64_t, uint64_t) {
    return WithUnit(object, [](ZeltUBase&) { return kZeltUnitErr_Unimplemented; });
}

// A null pointer is reported ahead of "unimplemented", so the caller learns of the bad argument
// first.
int32_t OutputOperation2(HostObject* object, uint32_t, void* pointer) {
    return WithUnit(
        object, [&](ZeltUBase&) { return pointer ? kZeltUnitErr_Unimplemented : kZeltStatus_BadParameter; });
}

// --- the tables

constexpr BaseClassTable kBaseClassTable{
    .version = 1,
    .storageSize = sizeof(UnitStorage),
    .equal = Equal,
    .reserved20 = nullptr,
    .finalize = Finalize,
    .copyDebugDescription = CopyDebugDescription,
    .reserved44 = nullptr,
    .reserved52 = nullptr,
    .reserved60 = nullptr,
    .reserved68 = nullptr,
};

// Holds plain function pointers and no per-unit state, which is why one constant table can serve
// every object.
constexpr UnitClassTable kUnitClassTable{
    .version = 1,
    .unitQuery = UnitQuery,
    .getDescription = GetDescription,
    .getUnitReference = GetUnitReference,
    .initialize = Initialize,
    .uninitialize = Uninitialize,
    .start = Start,
    .stop = Stop,
    .getPropertyInfo = GetPropertyInfo,
    .getProperty = GetProperty,
    .setProperty = SetProperty,
    .addPropertyListener = AddPropertyListener,
    .removePropertyListener = RemovePropertyListener,
    .addRenderNotify = AddRenderNotify,
    .removeRenderNotify = RemoveRenderNotify,
    .render = Render,
    .reset = Reset,
    .setOutputConnected = SetOutputConnected,
};

constexpr InputUnitExtensionTable kInputUnitExtensionTable{
    .version = 1,
    .operation1 = InputOperation1,
};

constexpr OutputUnitExtensionTable kOutputUnitExtensionTable{
    .version = 1,
    .operation1 = OutputOperation1,
    .operation2 = OutputOperation2,
};

constexpr ClassTableSet kEffectUnitTables{nullptr, &kBaseClassTable, &kUnitClassTable};
// The extension pointer sits beside the common set inside a larger struct, and the base and unit
// tables are the same ones the plain set uses.
constexpr ClassTableSetWithExtension kInputUnitTables{{nullptr, &kBaseClassTable, &kUnitClassTable},
                                                      &kInputUnitExtensionTable};
constexpr ClassTableSetWithExtension kOutputUnitTables{{nullptr, &kBaseClassTable, &kUnitClassTable},
                                                       &kOutputUnitExtensionTable};

} // namespace

// The extended sets are returned through their common member, so the factory handles one type. An
// unknown type gets the plain set, and the result is never null.
const ClassTableSet* ClassTableSetForType(uint32_t unitType) noexcept {
    switch (unitType) {
    case kZeltUnitType_Input:
        return &kInputUnitTables.tables;
    case kZeltUnitType_Output:
        return &kOutputUnitTables.tables;
    default:
        return &kEffectUnitTables;
    }
}

} // namespace Zelt::Unit
