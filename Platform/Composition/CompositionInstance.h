#pragma once
// A temporary instance of a composition without GL: it answers the current value of each input
// key (the defaults until set), so that callers can read a composition's settings without making a
// renderer.

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/Document/CompositionInputValues.h"

namespace Zelt::Platform {

class CompositionInstance final : public Object {
public:
    ZELT_DECLARE_TYPE();
    // Null for a null composition.
    [[nodiscard]] static Ref<CompositionInstance> create(Composition* composition);

    // Borrowed; null for an unknown key or an image input without an image.
    Object* valueForInputKey(std::string_view key) const noexcept { return mValues.get(key); }
    // True when the key is known and its type accepts the value.
    bool setValueForInputKey(Object* value, std::string_view key) { return mValues.set(key, value); }

    Composition* composition() const noexcept { return mComposition.get(); }

private:
    explicit CompositionInstance(Composition* composition)
        : Object(staticType()), mComposition(Ref<Composition>::retain(composition)),
          mValues(composition->inputPorts()) {}
    ~CompositionInstance() override = default;

    Ref<Composition> mComposition;
    CompositionInputValues mValues;
};

} // namespace Zelt::Platform
