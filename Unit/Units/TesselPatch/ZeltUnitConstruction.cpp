// The one place that says which unit the bundle's host objects stand for.

#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"
#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"

namespace Zelt::Unit {

std::unique_ptr<ZeltUBase> ConstructTesselUnit(Platform::HostObject* hostObject) {
    return std::make_unique<ZeltTesselPatch>(hostObject);
}

} // namespace Zelt::Unit
