/*
 * Creates a host object, puts a newly constructed unit behind it and copies the description into
 * its storage. The object is given to the caller only after PostConstruct has run, so a failure
 * before that releases it, and its finaliser removes the unit.
 */
#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"

#include "Platform/Host/HostObject.h"
#include "Unit/Units/TesselPatch/UnitStorage.h"
#include "Unit/Units/TesselPatch/ZeltUnitClassTables.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUStatusTranslation.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <cstdio>

namespace Zelt::Unit {

using namespace Zelt::Platform;

int32_t ZeltUnitFactory(const Allocator* allocator, const UnitDescription* description,
                        HostObject** outObject, UnitConstructor construct) {
    if (!outObject) return kZeltStatus_BadParameter;
    *outObject = nullptr;
    if (!description || !construct) return kZeltStatus_BadParameter;
    return TranslateExceptions([&] {
        const ClassTableSet* tables = ClassTableSetForType(description->type);
        HostObject* created = nullptr;
        if (const int32_t status =
                HostObject::create(allocator, tables, HostObject::unitClassID(), &created)) {
            Utility::DebugPrint(stderr, Utility::kDebugModule_Default, 1, "result\n");
            // Thrown inside the translated body, so it leaves as the function's status.
            throw status;
        }
        // Released on any later failure: finalisation then destroys whatever unit is in it.
        auto object = Ref<HostObject>::adopt(created);
        auto* storage = static_cast<UnitStorage*>(HostObjectGetStorage(object.get()));
        if (!storage) return kZeltStatus_Failure;
        // Ownership moves from the unique pointer to the storage, and Finalize deletes the unit.
        // It is stored before PostConstruct so that a throw there does not leak it.
        storage->unit = construct(object.get()).release();
        storage->type = description->type;
        storage->subtype = description->subtype;
        storage->manufacturer = description->manufacturer;
        storage->flags = description->flags;
        storage->flagsMask = description->flagsMask;
        (void)storage->unit->PostConstruct();
        *outObject = object.detach();
        return 0;
    });
}

} // namespace Zelt::Unit
