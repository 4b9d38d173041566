// The one place that says which unit the bundle's host objects stand for.

#include "Unit/Units/TesselPatch/ZeltPassThroughUnit.h"
#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"

namespace Zelt::Unit {

std::unique_ptr<ZeltUBase> ConstructTesselUnit(Platform::HostObject* hostObject) {
    return std::make_unique<ZeltPassThroughUnit>(hostObject);
}

} // namespace Zelt::Unit
