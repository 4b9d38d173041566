/*
 * Fixes the binary layout of the function tables through which the host and its units call one
 * another. A ClassTableSet points to a base table, which governs an object's storage and
 * finalisation, and to a unit table with the unit's operations; some sets carry an extension table
 * after these. HostObject keeps a pointer to such a set and reads the base table when an object is
 * created and when it ends. Field order, field widths and packing are the contract here, so the
 * assertions at the end stop the build when one of them shifts.
 */
#pragma once
// The host's class-table layout: a 32-bit version followed directly by 64-bit entries with 4-byte
// packing, so the entries lie at offsets 4, 12, 20, ... Every offset is checked below.

#include <cstddef>
#include <cstdint>

namespace Zelt::Platform {

// Only pointers to these types appear in the signatures, so the header needs none of their
// definitions.
class HostObject;
class MutableString;
class SampleBuffer;

// Five 32-bit fields need no padding, so the size is 20 bytes with or without the packing used
// further down.
struct UnitDescription {
    uint32_t type;
    uint32_t subtype;
    uint32_t manufacturer;
    uint32_t flags;
    uint32_t flagsMask;
};

// (reference constant, unit's host object, property, scope, element)
using PropertyListenerProc = void (*)(void* refCon, HostObject* unit, uint32_t property, uint32_t scope,
                                      uint32_t element);
// The shape of a render call: (first argument, number, render flags, action flags, sample out).
using RenderProc = int32_t (*)(void* first, uint32_t number, uint32_t renderFlags, uint32_t* actionFlags,
                               SampleBuffer** sample);
using RenderNotifyProc = int32_t (*)(void* refCon, uint32_t outputElement, uint32_t renderFlags,
                                     uint32_t* actionFlags, SampleBuffer** sample);

#pragma pack(push, 4)

// Nine 8-byte entries follow the 4-byte version, which gives 4 + 9 * 8 = 76 bytes. With natural
// alignment storageSize would move to offset 8 and every later entry with it.
struct BaseClassTable {
    uint32_t version;
    // The number of zeroed bytes HostObject::create allocates for each object; 0 leaves the
    // storage null. It lies at offset 4, so read it through the struct and not through a plain
    // uint64_t pointer, which expects 8-byte alignment.
    uint64_t storageSize;
    bool (*equal)(HostObject* object, HostObject* other);
    // The reserved entries hold places open and carry their byte offset in their names; dropping
    // this one would pull finalize from 28 to 20.
    const void* reserved20;
    // May be null. Otherwise it runs on the last release, while the object's storage can still be
    // read.
    void (*finalize)(HostObject* object);
    MutableString* (*copyDebugDescription)(HostObject* object);
    const void* reserved44;
    const void* reserved52;
    const void* reserved60;
    const void* reserved68;
};

// Seventeen entries follow the version: 4 + 17 * 8 = 140 bytes. A new entry in the middle would
// shift all those after it.
struct UnitClassTable {
    uint32_t version;
    int32_t (*unitQuery)(HostObject* object, void* pointer);
    int32_t (*getDescription)(HostObject* object, UnitDescription* outDescription);
    int32_t (*getUnitReference)(HostObject* object, void** outUnit);
    int32_t (*initialize)(HostObject* object);
    int32_t (*uninitialize)(HostObject* object);
    int32_t (*start)(HostObject* object);
    int32_t (*stop)(HostObject* object);
    int32_t (*getPropertyInfo)(HostObject* object, uint32_t property, uint32_t scope, uint32_t element,
                               uint32_t* outSize, bool* outWritable);
    int32_t (*getProperty)(HostObject* object, uint32_t property, uint32_t scope, uint32_t element, void* data,
                           uint32_t dataSize, uint32_t* outSize);
    int32_t (*setProperty)(HostObject* object, uint32_t property, uint32_t scope, uint32_t element,
                           const void* data, uint32_t dataSize);
    int32_t (*addPropertyListener)(HostObject* object, uint32_t property, PropertyListenerProc proc, void* refCon);
    // Takes no refCon, unlike removeRenderNotify, so registrations that differ only in refCon
    // cannot be told apart by this call.
    int32_t (*removePropertyListener)(HostObject* object, uint32_t property, PropertyListenerProc proc);
    int32_t (*addRenderNotify)(HostObject* object, RenderNotifyProc proc, void* refCon);
    int32_t (*removeRenderNotify)(HostObject* object, RenderNotifyProc proc, void* refCon);
    int32_t (*render)(HostObject* object, uint32_t outputElement, uint32_t renderFlags, uint32_t* actionFlags,
                      SampleBuffer** outSample);
    int32_t (*reset)(HostObject* object, uint32_t scope, uint32_t element);
    int32_t (*setOutputConnected)(HostObject* object, uint32_t outputElement, uint8_t connected);
};

struct InputUnitExtensionTable {
    uint32_t version;
    int32_t (*operation1)(HostObject* object, uint64_t first, uint64_t second);
};

// Begins like the input table, with operation1 at offset 4, and adds operation2 at 12.
struct OutputUnitExtensionTable {
    uint32_t version;
    int32_t (*operation1)(HostObject* object, uint64_t first, uint64_t second);
    int32_t (*operation2)(HostObject* object, uint32_t value, void* pointer);
};

#pragma pack(pop)

// A set of 64-bit entries: a reserved null entry, the base table, the unit table and, for unit
// types 'tinp' and 'tout', an extension table.
struct ClassTableSet {
    const void* reserved;
    // Must be set: HostObject::create refuses a set whose base table is null.
    const BaseClassTable* base;
    // HostObject::create does not check this entry, so code that fetches the unit table has to
    // expect null.
    const UnitClassTable* unit;
};

struct ClassTableSetWithExtension {
    // Comes first, so the address of this member is also the address of the whole struct and can
    // be passed where a plain ClassTableSet is expected. Nothing in the plain set tells whether an
    // extension follows.
    ClassTableSet tables;
    const void* extension;
};

// The figures below assume 8-byte pointers, so a 32-bit build stops here instead of producing
// tables of another shape.
static_assert(sizeof(UnitDescription) == 20);
static_assert(offsetof(BaseClassTable, version) == 0);
static_assert(offsetof(BaseClassTable, storageSize) == 4);
static_assert(offsetof(BaseClassTable, equal) == 12);
static_assert(offsetof(BaseClassTable, reserved20) == 20);
static_assert(offsetof(BaseClassTable, finalize) == 28);
static_assert(offsetof(BaseClassTable, copyDebugDescription) == 36);
static_assert(offsetof(BaseClassTable, reserved44) == 44);
static_assert(offsetof(BaseClassTable, reserved52) == 52);
static_assert(offsetof(BaseClassTable, reserved60) == 60);
static_assert(offsetof(BaseClassTable, reserved68) == 68);
static_assert(sizeof(BaseClassTable) == 76);

static_assert(offsetof(UnitClassTable, version) == 0);
static_assert(offsetof(UnitClassTable, unitQuery) == 4);
static_assert(offsetof(UnitClassTable, getDescription) == 12);
static_assert(offsetof(UnitClassTable, getUnitReference) == 20);
static_assert(offsetof(UnitClassTable, initialize) == 28);
static_assert(offsetof(UnitClassTable, uninitialize) == 36);
static_assert(offsetof(UnitClassTable, start) == 44);
static_assert(offsetof(UnitClassTable, stop) == 52);
static_assert(offsetof(UnitClassTable, getPropertyInfo) == 60);
static_assert(offsetof(UnitClassTable, getProperty) == 68);
static_assert(offsetof(UnitClassTable, setProperty) == 76);
static_assert(offsetof(UnitClassTable, addPropertyListener) == 84);
static_assert(offsetof(UnitClassTable, removePropertyListener) == 92);
static_assert(offsetof(UnitClassTable, addRenderNotify) == 100);
static_assert(offsetof(UnitClassTable, removeRenderNotify) == 108);
static_assert(offsetof(UnitClassTable, render) == 116);
static_assert(offsetof(UnitClassTable, reset) == 124);
static_assert(offsetof(UnitClassTable, setOutputConnected) == 132);
static_assert(sizeof(UnitClassTable) == 140);

static_assert(offsetof(InputUnitExtensionTable, operation1) == 4);
static_assert(offsetof(OutputUnitExtensionTable, operation1) == 4);
static_assert(offsetof(OutputUnitExtensionTable, operation2) == 12);

static_assert(sizeof(ClassTableSet) == 24);
static_assert(offsetof(ClassTableSetWithExtension, extension) == 24);

} // namespace Zelt::Platform
