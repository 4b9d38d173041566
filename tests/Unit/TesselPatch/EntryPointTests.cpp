/*
 * Calls the loaded bundle's entry point directly and checks the host object it hands back: the
 * class tables it carries, what its storage holds, how it compares and how it describes itself.
 * The fixture's Create makes the call, checks the status and adopts the returned reference, so the
 * objects are released when a test's locals go. Failures of the host object's creation are
 * injected through a static setting that stays in force until it is set back to 0.
 */
#include "Platform/Core/String.h"
#include "Platform/Host/HostObject.h"
#include "Platform/Media/FourCC.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Unit/TesselPatch/BundleLoader.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace Zelt::Platform;

namespace {

class EntryPoint : public Zelt::Test::BalancedTest {
protected:
    void SetUp() override { ASSERT_NE(bundle.entry(), nullptr); }
    // The injected failure is static, so it is cleared here, where a test that stopped at a failed
    // ASSERT also passes; left set, it would carry over into the next test.
    void TearDown() override {
        HostObject::setCreateFailureForTesting(0);
        BalancedTest::TearDown();
    }
    Ref<HostObject> Create(const UnitDescription& description, int32_t expected = 0) {
        // The out argument starts as a non-null junk address, so an entry point that fails without
        // writing null is noticed when the caller compares the result with null.
        HostObject* object = reinterpret_cast<HostObject*>(0x1);
        EXPECT_EQ(bundle.entry()(nullptr, &description, &object), expected);
        return Ref<HostObject>::adopt(object);
    }
    Zelt::Test::BundleLoader bundle;
};

const UnitDescription kEffect{fourcc("aufx"), fourcc("tspa"), fourcc("Zelt"), 7, 3};

} // namespace

TEST_F(EntryPoint, TheTableSetFollowsTheUnitType) {
    struct Case {
        uint32_t type;
        bool extension;
        uint32_t extensionOperations;
    };
    // The order matters: the 'aufx' case stores its table set in plain, and the type 0 case after
    // it must yield the same pointer.
    const Case cases[] = {
        {fourcc("tinp"), true, 1}, {fourcc("tout"), true, 2}, {fourcc("aufx"), false, 0}, {0, false, 0}};
    const ClassTableSet* plain = nullptr;
    for (const Case& c : cases) {
        auto object = Create({c.type, 0, 0, 0, 0});
        ASSERT_NE(object, nullptr);
        const ClassTableSet* tables = HostObjectGetClassTables(object.get());
        ASSERT_NE(tables, nullptr);
        EXPECT_EQ(tables->reserved, nullptr);
        ASSERT_NE(tables->base, nullptr);
        ASSERT_NE(tables->unit, nullptr);
        EXPECT_EQ(tables->base->version, 1u);
        // The tables are packed: fields are copied out before they are compared.
        EXPECT_EQ(uint64_t{tables->base->storageSize}, 32u);
        EXPECT_EQ(tables->unit->version, 1u);
        EXPECT_EQ(object->storageSize(), 32u);
        if (!c.extension) {
            // Sets without an extension are one shared table set.
            if (plain) {
                EXPECT_EQ(tables, plain);
            }
            plain = tables;
            continue;
        }
        // The cast is made only for the two types that carry an extension; the shared plain set
        // has no such field to read.
        const auto* set = reinterpret_cast<const ClassTableSetWithExtension*>(tables);
        ASSERT_NE(set->extension, nullptr);
        // The extensions are not implemented by units of this bundle.
        if (c.extensionOperations == 1) {
            const auto* input = static_cast<const InputUnitExtensionTable*>(set->extension);
            EXPECT_EQ(input->version, 1u);
            EXPECT_EQ(input->operation1(object.get(), 1, 2), -4);
        } else {
            const auto* output = static_cast<const OutputUnitExtensionTable*>(set->extension);
            EXPECT_EQ(output->version, 1u);
            EXPECT_EQ(output->operation1(object.get(), 1, 2), -4);
            int value = 0;
            EXPECT_EQ(output->operation2(object.get(), 5, &value), -4);
            // With a null value the answer is -50 and not -4, so the argument is checked before
            // the operation is turned down.
            EXPECT_EQ(output->operation2(object.get(), 5, nullptr), -50);
        }
    }
}

TEST_F(EntryPoint, TheStorageKeepsItsOwnCopyOfTheDescription) {
    // The description lives on the heap so that it can be overwritten and freed before the unit is
    // asked for it. A unit that had kept only the pointer would answer with type 0 or read freed
    // memory.
    auto description = std::make_unique<UnitDescription>(kEffect);
    auto object = Create(*description);
    ASSERT_NE(object, nullptr);
    description->type = 0;
    description.reset();
    UnitDescription read{};
    ASSERT_EQ(HostObjectGetUnitTable(object.get())->getDescription(object.get(), &read), 0);
    EXPECT_EQ(read.type, kEffect.type);
    EXPECT_EQ(read.subtype, kEffect.subtype);
    EXPECT_EQ(read.manufacturer, kEffect.manufacturer);
    EXPECT_EQ(read.flags, kEffect.flags);
    EXPECT_EQ(read.flagsMask, kEffect.flagsMask);
    EXPECT_EQ(HostObjectGetUnitTable(object.get())->getDescription(object.get(), nullptr), -50);
    void* unit = nullptr;
    ASSERT_EQ(HostObjectGetUnitTable(object.get())->getUnitReference(object.get(), &unit), 0);
    // The storage begins with the pointer to the unit, the same one getUnitReference hands out.
    EXPECT_EQ(*static_cast<void**>(object->storage()), unit);
}

TEST_F(EntryPoint, AFailedHostCreationIsReturnedUnchanged) {
    // An arbitrary number shows that the status is passed through as it is and not mapped to a
    // general one.
    HostObject::setCreateFailureForTesting(-12345);
    auto object = Create(kEffect, -12345);
    EXPECT_EQ(object, nullptr);
    HostObject::setCreateFailureForTesting(-108);
    EXPECT_EQ(Create(kEffect, -108), nullptr);
}

TEST_F(EntryPoint, MissingArgumentsAreRefused) {
    HostObject* object = nullptr;
    EXPECT_EQ(bundle.entry()(nullptr, nullptr, &object), -50);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(bundle.entry()(nullptr, &kEffect, nullptr), -50);
}

TEST_F(EntryPoint, EqualityHoldsOnlyForTheSameUnit) {
    auto first = Create(kEffect);
    auto second = Create(kEffect);
    const BaseClassTable* base = HostObjectGetClassTables(first.get())->base;
    // Both units come from the same description, yet they are not equal: the comparison goes by
    // identity, not by content.
    EXPECT_FALSE(base->equal(first.get(), second.get()));
    EXPECT_TRUE(base->equal(first.get(), first.get()));
}

TEST_F(EntryPoint, TheDescriptionTextListsTheUnitInAlignedLines) {
    struct Case {
        UnitDescription description;
        std::vector<std::string> values;
    };
    // The second case shows that flags are printed as signed 32-bit numbers: 0x80000001 is
    // 2147483649, less 4294967296 gives -2147483647, and 0xFFFFFFFF gives -1.
    const Case cases[] = {
        {{fourcc("tout"), fourcc("abcd"), fourcc("Zelt"), 5, 0}, {"'tout'", "'abcd'", "'Zelt'", "5", "0"}},
        {{fourcc("aufx"), fourcc("tspa"), fourcc("Zelt"), 0x80000001u, 0xFFFFFFFFu},
         {"'aufx'", "'tspa'", "'Zelt'", "-2147483647", "-1"}},
    };
    const char* labels[] = {"unit",      "unitType",     "unitSubType", "unitManufacturer",
                            "unitFlags", "unitFlagsMask"};
    for (const Case& c : cases) {
        auto object = Create(c.description);
        ASSERT_NE(object, nullptr);
        // The copy comes with a reference for the caller, which adopt takes over.
        auto text = adopt(HostObjectGetClassTables(object.get())->base->copyDebugDescription(object.get()));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isMutable());
        std::istringstream lines(text->str());
        std::vector<std::string> read;
        for (std::string line; std::getline(lines, line);)
            read.push_back(line);
        ASSERT_EQ(read.size(), 6u);
        // getline drops the line ends, so the one after the last line has to be checked on the
        // whole text.
        EXPECT_EQ(text->str().back(), '\n');
        for (size_t i = 0; i < 6; ++i) {
            // The search for the value starts right after the label. The longest label,
            // unitManufacturer, has 16 letters and leaves one space before index 17; unit has 4
            // and needs 13.
            EXPECT_EQ(read[i].substr(0, std::string(labels[i]).size()), labels[i]);
            // Every value starts in column 18.
            EXPECT_EQ(read[i].find_first_not_of(' ', std::string(labels[i]).size()), 17u) << read[i];
        }
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(object.get()));
        EXPECT_EQ(read[0].substr(17), address);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(read[i + 1].substr(17), c.values[i]);
    }
}
