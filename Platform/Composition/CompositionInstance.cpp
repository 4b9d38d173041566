/*
 * Makes instances of a composition, turning null away before the constructor would read its input
 * ports.
 */
#include "Platform/Composition/CompositionInstance.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(CompositionInstance, "CompositionInstance")

Ref<CompositionInstance> CompositionInstance::create(Composition* composition) {
    if (!composition) return nullptr;
    return Ref<CompositionInstance>::adopt(new CompositionInstance(composition));
}

} // namespace Zelt::Platform
