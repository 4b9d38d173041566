// Saving and restoring a unit's class info: the dictionary a host keeps to recreate the unit's state later.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

#include "Platform/Core/Number.h"
#include "Platform/Host/HostObject.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUStatusTranslation.h"

#include <string>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// Class info values are written as signed 32-bit numbers; four-character codes with the top bit set read back
// negative, on both sides alike.
bool NumberEquals(const Dictionary& dictionary, const char* key, int32_t expected) {
    const auto* number = dictionary.getAs<Number>(key);
    return number && number->int32Value() == expected;
}

// Reads a 4-byte value of the unit's own (or the subclass's) property, when it has one.
template <class T>
bool ReadOptionalProperty(ZeltUBase& unit, uint32_t property, T& value) {
    static_assert(sizeof(T) == 4);
    const int32_t status = TranslateExceptions([&] {
        uint32_t size = 0;
        bool writable = false;
        if (const int32_t info =
                unit.DispatchGetPropertyInfo(property, kZeltUnitScope_Global, 0, size, writable))
            return info;
        if (size != sizeof(T)) return kZeltUnitErr_InvalidPropertyValue;
        return unit.DispatchGetProperty(property, kZeltUnitScope_Global, 0, &value);
    });
    return status == 0;
}

// Everything RestoreState reads is checked before anything changes.
bool IsAcceptableClassInfo(const Dictionary& info, const UnitDescription& description) {
    if (info.contains("part")) return false;
    if (!NumberEquals(info, "version", 0)) return false;
    if (!NumberEquals(info, "type", static_cast<int32_t>(description.type)) ||
        !NumberEquals(info, "subtype", static_cast<int32_t>(description.subtype)) ||
        !NumberEquals(info, "manufacturer", static_cast<int32_t>(description.manufacturer)))
        return false;
    if (const Object* name = info.get("name"); name && !cast<String>(name)) return false;
    for (const char* key : {"render-quality", "cpu-load"})
        if (const Object* value = info.get(key); value && !cast<Number>(value)) return false;
    if (const Object* names = info.get("element-name")) {
        const auto* perScope = cast<Dictionary>(names);
        if (!perScope) return false;
        // Only the entries that RestoreState looks up, the scopes "0" to "3", are checked; any
        // other key is ignored there and so cannot spoil the rest of the class info.
        for (uint32_t scope = 0; scope < kZeltUnitScopeCount; ++scope)
            if (const Object* scopeNames = perScope->get(std::to_string(scope));
                scopeNames && !ZeltUScope::IsValidElementNames(scopeNames))
                return false;
    }
    return true;
}

} // namespace

int32_t ZeltUBase::GetUnitDescription(UnitDescription& outDescription) const {
    const UnitClassTable* table = HostObjectGetUnitTable(mHostObject);
    if (!table) return kZeltHostObjectErr_NoClassTable;
    if (!table->getDescription) return kZeltHostObjectErr_NoSuchOperation;
    return table->getDescription(mHostObject, &outDescription);
}

int32_t ZeltUBase::SaveState(Ref<Dictionary>& outState) {
    UnitDescription description{};
    if (const int32_t status = GetUnitDescription(description)) return status;

    auto info = MutableDictionary::create();
    info->set("version", Number::fromInt(0));
    info->set("type", Number::fromInt(static_cast<int32_t>(description.type)));
    info->set("subtype", Number::fromInt(static_cast<int32_t>(description.subtype)));
    info->set("manufacturer", Number::fromInt(static_cast<int32_t>(description.manufacturer)));
    if (mStateName) info->set("name", mStateName.get());

    int32_t quality = 0;
    if (ReadOptionalProperty(*this, kZeltUnitProperty_RenderQuality, quality))
        info->set("render-quality", Number::fromInt(quality));
    float load = 0.0f;
    if (ReadOptionalProperty(*this, kZeltUnitProperty_CPULoad, load))
        info->set("cpu-load", Number::fromFloat(load));

    bool anyNamed = false;
    for (const ZeltUScope& scope : mScopes)
        anyNamed = anyNamed || scope.HasNamedElement();
    if (anyNamed) {
        auto names = MutableDictionary::create();
        for (const ZeltUScope& scope : mScopes)
            scope.SaveElementNames(names.get());
        info->set("element-name", names.get());
    }
    outState = std::move(info);
    return 0;
}

int32_t ZeltUBase::RestoreState(const Object* state) {
    const auto* info = cast<Dictionary>(state);
    if (!info) return kZeltUnitErr_InvalidPropertyValue;
    UnitDescription description{};
    if (const int32_t status = GetUnitDescription(description)) return status;
    if (!IsAcceptableClassInfo(*info, description)) return kZeltUnitErr_InvalidPropertyValue;

    auto* name = info->getAs<String>("name");
    mStateName = name ? Ref<String>::retain(name) : String::create("Untitled");
    mStateNumber = -1;
    PropertyChanged(kZeltUnitProperty_StateName, kZeltUnitScope_Global, 0);
    PropertyChanged(kZeltUnitProperty_StateNameCopy, kZeltUnitScope_Global, 0);

    // The subclass's answers to these do not decide whether the class info is taken.
    if (const auto* quality = info->getAs<Number>("render-quality")) {
        const int32_t value = quality->int32Value();
        (void)TranslateExceptions([&] {
            return DispatchSetProperty(kZeltUnitProperty_RenderQuality, kZeltUnitScope_Global, 0, &value, 4);
        });
    }
    if (const auto* load = info->getAs<Number>("cpu-load")) {
        const float value = load->floatValue();
        (void)TranslateExceptions([&] {
            return DispatchSetProperty(kZeltUnitProperty_CPULoad, kZeltUnitScope_Global, 0, &value, 4);
        });
    }

    if (const auto* names = info->getAs<Dictionary>("element-name")) {
        for (uint32_t scope = 0; scope < kZeltUnitScopeCount; ++scope) {
            const auto* scopeNames = names->getAs<Dictionary>(std::to_string(scope));
            if (scopeNames && mScopes[scope].RestoreElementNames(scopeNames))
                PropertyChanged(kZeltUnitProperty_BusCount, scope, 0);
        }
    }
    return 0;
}

} // namespace Zelt::Unit
