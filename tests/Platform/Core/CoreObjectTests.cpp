/*
 * Exercises the reference-counted core objects: who holds a reference, how copies and equality
 * behave, how numbers convert, and when deferred values are let go. Objects come from factories
 * that return an owning handle, and retainCount or LiveObjects::count then shows who still owns
 * what. Containers are compared with a hand-kept model or with an immutable copy that must not
 * follow later changes. Several checks expect absolute String counts such as 0 or 1, so they need
 * earlier tests to have left no String alive.
 */
#include "Platform/Core/Array.h"
#include "Platform/Core/Data.h"
#include "Platform/Core/DeferredRelease.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace Zelt::Platform;

class CoreObjects : public Zelt::Test::BalancedTest {};

TEST_F(CoreObjects, AdoptTakesTheCreatedReferenceAndRetainAddsOne) {
    auto text = String::create("abc");
    EXPECT_EQ(text->retainCount(), 1);
    {
        auto second = Ref<String>::retain(text.get());
        EXPECT_EQ(text->retainCount(), 2);
        // Sharing adds a counted handle of its own. Both inner handles end at the closing brace,
        // which takes the count from 3 back to 1.
        auto third = second.share();
        EXPECT_EQ(text->retainCount(), 3);
    }
    EXPECT_EQ(text->retainCount(), 1);
    EXPECT_EQ(LiveObjects::count("String"), 1);
    // Detaching empties the handle without releasing, so the raw pointer now carries the one
    // reference. It has to be adopted again, otherwise the String would stay alive; adopting adds
    // nothing, hence still 1.
    String* raw = text.detach();
    EXPECT_EQ(raw->retainCount(), 1);
    auto back = adopt(raw);
    EXPECT_EQ(back->retainCount(), 1);
}

TEST_F(CoreObjects, ImmutableCopyOfAStringIsTheSameObject) {
    auto text = String::create("/tmp/a.tessel");
    auto copy = String::createCopy(text.get());
    EXPECT_EQ(copy.get(), text.get());
    // Nobody can change an immutable string, so the copy is just one more reference to it.
    EXPECT_EQ(text->retainCount(), 2);

    auto mutableText = MutableString::create("x");
    mutableText->appendFormat("%d-%s", 42, "y");
    // A mutable source needs a separate object, since a later append would otherwise show through
    // the frozen copy.
    auto frozen = String::createCopy(mutableText.get());
    EXPECT_NE(static_cast<String*>(mutableText.get()), frozen.get());
    EXPECT_EQ(frozen->str(), "x42-y");
    EXPECT_FALSE(frozen->isMutable());
}

TEST_F(CoreObjects, NumbersReadAtEveryWidth) {
    struct Case {
        Ref<Number> number;
        int32_t i32;
        int64_t i64;
        double d;
    };
    // The second row needs 33 bits: read as 32 bits it keeps the low half, 7. Doubles drop their
    // fraction towards zero, so -2.75 gives -2 and not -3, and 1e20 is clamped to the largest
    // value of each integer width.
    Case cases[] = {
        {Number::fromInt(-5), -5, -5, -5.0},
        {Number::fromInt(0x1'0000'0007ll), 7, 0x1'0000'0007ll, 4294967303.0},
        {Number::fromDouble(2.75), 2, 2, 2.75},
        {Number::fromDouble(-2.75), -2, -2, -2.75},
        {Number::fromDouble(1e20), INT32_MAX, INT64_MAX, 1e20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.number->int32Value(), c.i32);
        EXPECT_EQ(c.number->int64Value(), c.i64);
        EXPECT_DOUBLE_EQ(c.number->doubleValue(), c.d);
    }
    // Equality looks at the numeric value, not at how it is stored, but a number never equals its
    // text.
    EXPECT_TRUE(Number::fromInt(3)->isEqual(*Number::fromDouble(3.0)));
    EXPECT_FALSE(Number::fromInt(3)->isEqual(*String::create("3")));
}

TEST_F(CoreObjects, DictionaryKeepsInsertionOrderAndComparesKeysByValue) {
    auto dictionary = MutableDictionary::create();
    dictionary->set("b", Number::fromInt(1));
    dictionary->set("a", Number::fromInt(2));
    auto numberKey = Number::fromInt(5);
    dictionary->set(numberKey.get(), Number::fromInt(5).get());
    dictionary->set("b", Number::fromInt(3)); // replaces in place

    // Four calls to set leave three entries, because the second "b" overwrites the value and keeps
    // its first position.
    ASSERT_EQ(dictionary->count(), 3u);
    EXPECT_EQ(cast<String>(dictionary->entries()[0].key.get())->str(), "b");
    EXPECT_EQ(dictionary->getAs<Number>("b")->int32Value(), 3);
    EXPECT_EQ(cast<String>(dictionary->entries()[1].key.get())->str(), "a");
    // This key is a different Number object than the stored one, so finding it proves that keys
    // are compared by value.
    EXPECT_EQ(dictionary->getAs<Number>(Number::fromInt(5).get())->int32Value(), 5);
    EXPECT_EQ(dictionary->get(String::create("a").get()), dictionary->get("a"));
    EXPECT_EQ(dictionary->get("missing"), nullptr);

    auto copy = Dictionary::createCopy(dictionary.get());
    EXPECT_TRUE(copy->isEqual(*dictionary));
    dictionary->remove("a");
    EXPECT_EQ(dictionary->count(), 2u);
    EXPECT_EQ(copy->count(), 3u);
    EXPECT_FALSE(copy->isEqual(*dictionary));
}

TEST_F(CoreObjects, LargeDictionariesFindEveryKindOfKeyAcrossChanges) {
    // Past a few dozen entries string keys are looked up through an index: it must follow every
    // addition, replacement and removal, and keys it cannot index (mutable strings, numbers) must
    // still be found.
    auto dictionary = MutableDictionary::create();
    std::vector<std::string> expected; // "key=value" in enumeration order
    // Rebuilds the enumeration as text and also looks each key up again. The list catches lost or
    // misplaced entries; the pointer comparison catches a lookup that disagrees with the
    // enumeration.
    const auto check = [&](const char* when) {
        std::vector<std::string> seen;
        for (const auto& entry : *dictionary) {
            // The cast gives null for a number key, which selects the other branch. A mutable
            // string still passes as a String.
            const auto* key = cast<String>(entry.key.get());
            const std::string name =
                key ? key->str() : std::to_string(cast<Number>(entry.key.get())->int64Value());
            seen.push_back(name + "=" + std::to_string(cast<Number>(entry.value.get())->int64Value()));
            const Object* found = key ? dictionary->get(key->view()) : dictionary->get(entry.key.get());
            EXPECT_EQ(found, entry.value.get()) << when << ": " << name;
        }
        EXPECT_EQ(seen, expected) << when;
        EXPECT_FALSE(dictionary->get("absent")) << when;
    };
    for (int i = 0; i < 100; ++i) {
        dictionary->set("k" + std::to_string(i), Number::fromInt(i));
        expected.push_back("k" + std::to_string(i) + "=" + std::to_string(i));
    }
    check("after adding 100");
    dictionary->set("k7", Number::fromInt(700));
    // Keys were added in order, so k7 sits in slot 7 and must stay there.
    expected[7] = "k7=700";
    check("after replacing one");
    // Removes k0, k3 up to k99, 34 entries, leaving 66. k7 is not among them, so its changed value
    // never upsets the search for the entry to erase.
    for (int i = 0; i < 100; i += 3) {
        dictionary->remove("k" + std::to_string(i));
        expected.erase(std::find(expected.begin(), expected.end(),
                                 "k" + std::to_string(i) + "=" + std::to_string(i == 0 ? 0 : i)));
    }
    check("after removing every third");
    auto mutableKey = MutableString::create("m");
    dictionary->set(mutableKey.get(), Number::fromInt(-1).get());
    expected.push_back("m=-1");
    auto numberKey = Number::fromInt(42);
    dictionary->set(numberKey.get(), Number::fromInt(-2).get());
    expected.push_back("42=-2");
    check("with keys that cannot be indexed");
    // The entry is stored under a mutable key, yet an equal immutable key and plain text must both
    // reach it.
    EXPECT_EQ(dictionary->get(String::create("m").get()), dictionary->get("m"));
    const auto copy = Dictionary::createCopy(dictionary.get());
    EXPECT_TRUE(copy->isEqual(*dictionary));
    EXPECT_EQ(copy->get("k98"), dictionary->get("k98"));
    // Takes 68 entries down to k98, m and 42, removing from the front so that the index sees its
    // oldest keys go.
    while (dictionary->count() > 3) {
        const auto* first = cast<String>(dictionary->begin()->key.get());
        ASSERT_TRUE(first);
        dictionary->remove(first->view());
        expected.erase(expected.begin());
    }
    check("after shrinking below the index");
}

TEST_F(CoreObjects, ArraysHoldOneReferencePerElement) {
    auto element = Data::create("xyz", 3);
    {
        auto array = MutableArray::create(4);
        array->append(element.get());
        array->append(element.get());
        // The same element appended twice is held twice: one handle here plus two slots make 3,
        // and the copy's two slots make 5.
        EXPECT_EQ(element->retainCount(), 3);
        auto copy = Array::createCopy(array.get());
        EXPECT_EQ(element->retainCount(), 5);
        EXPECT_TRUE(copy->isEqual(*array));
        // Index 2 is one past the last element and reads as null.
        EXPECT_EQ(copy->at(2), nullptr);
    }
    EXPECT_EQ(element->retainCount(), 1);
}

TEST_F(CoreObjects, DeferredReleaseScopeReleasesWhenItCloses) {
    // Borrowed, not owned: the pointer may be used only until the outer scope closes.
    String* handedOut = nullptr;
    {
        DeferredReleaseScope scope;
        handedOut = deferRelease(String::create("snapshot"));
        EXPECT_EQ(DeferredReleaseScope::pendingCount(), 1u);
        {
            // The innermost open scope collects the value, so closing it releases "inner" and
            // leaves "snapshot" alone.
            DeferredReleaseScope inner;
            deferRelease(String::create("inner"));
            EXPECT_EQ(LiveObjects::count("String"), 2);
        }
        EXPECT_EQ(LiveObjects::count("String"), 1);
        EXPECT_EQ(handedOut->str(), "snapshot");
    }
    EXPECT_EQ(LiveObjects::count("String"), 0);
}

TEST_F(CoreObjects, ValuesDeferredOutsideAnyScopeGoWhenTheirThreadEnds) {
    // The join makes sure the thread has ended before the live objects are counted.
    std::thread([] { deferRelease(String::create("orphan")); }).join();
    EXPECT_EQ(LiveObjects::count("String"), 0);
}
