/*
 * Checks how JSON text becomes Dictionary values and how the file of a preferences domain is found
 * and read. The document tests pass text straight to createDictionaryFromDocument. The store tests
 * write files into a temporary folder and reach them through copyKeyList, copyMultiple and
 * pathForDomain, which take the folder from environment variables, so the environment has to be
 * set before the call under test. Results go through describe, which flattens a value into one
 * string, so type, order and nesting are compared together.
 */
#include "Platform/Core/Array.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Preferences/Preferences.h"
#include "tests/Support/FifoWatch.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/TemporaryFolder.h"

#include <cstdio>
#include <filesystem>
#include <string>

using namespace Zelt::Platform;
using Zelt::Test::ScopedEnvironment;
using Zelt::Test::TemporaryFolder;

namespace {

// A compact text of a converted value: integers bare, reals with a trailing 'd', strings quoted,
// containers in their enumeration order.
std::string describe(const Object* value) {
    // Null is described rather than dereferenced, so a test can pass the result of a failed call
    // straight in and get a readable mismatch.
    if (!value) return "null";
    if (const auto* text = cast<String>(value)) return "'" + text->str() + "'";
    if (const auto* boolean = cast<Boolean>(value)) return boolean->value() ? "true" : "false";
    if (const auto* number = cast<Number>(value)) {
        if (!number->isFloatingPoint()) return std::to_string(number->int64Value());
        char buffer[64];
        // %g keeps six significant digits, so 18446744073709551615 comes out as 1.84467e+19d. It
        // also drops a zero fraction: 3.0 prints as 3d, and only the d tells it from the integer
        // 3.
        std::snprintf(buffer, sizeof buffer, "%gd", number->doubleValue());
        return buffer;
    }
    if (const auto* dictionary = cast<Dictionary>(value)) {
        std::string out = "{";
        for (const auto& entry : *dictionary) {
            // More than the opening brace means an entry is already there. Each entry adds at
            // least its equals sign, so the test holds even for an empty key.
            if (out.size() > 1) out += ",";
            out += cast<String>(entry.key.get()) ? cast<String>(entry.key.get())->str() : "<key?>";
            out += "=" + describe(entry.value.get());
        }
        return out + "}";
    }
    if (const auto* array = cast<Array>(value)) {
        std::string out = "[";
        for (const auto& element : *array) {
            if (out.size() > 1) out += ",";
            out += describe(element.get());
        }
        return out + "]";
    }
    return "<unknown>";
}

// `depth` containers in all: an object around depth - 1 arrays.
std::string documentOfDepth(int depth) {
    // Depth has to be at least 2. A depth of 3 gives {"a":[[]]}, whereas 1 leaves nothing after
    // the colon, which is not JSON.
    return "{\"a\":" + std::string(static_cast<size_t>(depth - 1), '[') +
           std::string(static_cast<size_t>(depth - 1), ']') + "}";
}

} // namespace

class PreferencesDocument : public Zelt::Test::BalancedTest {};

TEST_F(PreferencesDocument, ConvertsEveryJsonTypeAndKeepsDocumentOrder) {
    struct Case {
        const char* document;
        const char* expected;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that integers do not
    // pass through one. 18446744073709551615 is beyond int64 and becomes a real, as does 1e3
    // although its value is whole. Null members and null elements are dropped, not stored. A
    // repeated key keeps its first position but takes its last value, so dup:1, other:2, dup:3
    // gives dup=3 before other.
    const Case cases[] = {
        {R"({})", "{}"},
        {R"({"z":1,"a":2,"m":3})", "{z=1,a=2,m=3}"},
        {R"({"int":-7,"big":9007199254740993,"real":2.5,"exp":1e3})",
         "{int=-7,big=9007199254740993,real=2.5d,exp=1000d}"},
        {R"({"huge":18446744073709551615})", "{huge=1.84467e+19d}"},
        {R"({"t":true,"f":false,"s":"text \u00e9"})", "{t=true,f=false,s='text \xc3\xa9'}"},
        {R"({"gone":null,"kept":0})", "{kept=0}"},
        {R"({"list":[1,null,"two",[3.0],{"k":false}]})", "{list=[1,'two',[3d],{k=false}]}"},
        {R"({"inner":{"b":1,"a":{"c":[]}}})", "{inner={b=1,a={c=[]}}}"},
        {R"({"dup":1,"other":2,"dup":3})", "{dup=3,other=2}"},
        {" \n\t{\"spaced\" : 1 }\n", "{spaced=1}"},
    };
    for (const Case& c : cases) {
        const Ref<Dictionary> values = Preferences::createDictionaryFromDocument(c.document);
        // This has to be an ASSERT, because values is dereferenced below.
        ASSERT_TRUE(values) << c.document;
        EXPECT_EQ(describe(values.get()), c.expected) << c.document;
        EXPECT_FALSE(values->isMutable());
    }
}

TEST_F(PreferencesDocument, RefusesTextsThatAreNotAnObject) {
    // The cases are std::string because two of them hold a NUL: the length 8 is the seven
    // characters of {"a":1} plus the NUL, and 12 adds four more after it. Read as C strings, both
    // would end at the NUL and look like a valid object. Texts such as 42 or [1,2] are valid JSON,
    // refused because the outermost value is not an object.
    const std::string cases[] = {
        "",
        "   ",
        "not json",
        "{",
        "{\"a\":1",
        "{\"a\":1} trailing",
        "{'a':1}",
        "{\"a\":01}",
        "[1,2]",
        "42",
        "\"text\"",
        "null",
        "true",
        "{\"a\":1}{\"b\":2}",
        std::string("{\"a\":1}\0", 8),
        std::string("{\"a\":1}\0{\"b\"", 12),
        "\xff\xfe{}",
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(Preferences::createDictionaryFromDocument(text)) << "document: " << text;
}

TEST_F(PreferencesDocument, NestingIsBoundedSoConversionCannotExhaustTheStack) {
    // The limit counts the outer object too, so exactly kMaximumDepth containers are accepted and
    // one more is refused.
    const Ref<Dictionary> deepest =
        Preferences::createDictionaryFromDocument(documentOfDepth(Preferences::kMaximumDepth));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(deepest->getAs<Array>("a"));

    EXPECT_FALSE(Preferences::createDictionaryFromDocument(documentOfDepth(Preferences::kMaximumDepth + 1)));
    // Far past the limit, the text must be refused without recursing through all its levels.
    EXPECT_FALSE(Preferences::createDictionaryFromDocument(documentOfDepth(100000)));
}

// Every store test points the store at a folder of its own.
class PreferencesStore : public Zelt::Test::BalancedTest {
protected:
    // mFolder has to be declared before mDirectory, whose initializer calls mFolder.path().
    // Destruction runs in reverse, so mDirectory goes while the folder object still exists.
    TemporaryFolder mFolder;
    ScopedEnvironment mDirectory{"ZELT_PREFERENCES_DIR", mFolder.path().string()};
};

TEST_F(PreferencesStore, ListsTheKeysOfADomainInDocumentOrder) {
    // A member set to null is not a key of the domain, so "Nothing" is missing from the list.
    mFolder.write("zelt.unit.json", R"({"Debug":true,"B.Debug":2,"A.Debug":-1,"Nothing":null})");
    const Ref<Array> keys = Preferences::copyKeyList("zelt.unit");
    ASSERT_TRUE(keys);
    EXPECT_EQ(describe(keys.get()), "['Debug','B.Debug','A.Debug']");
}

TEST_F(PreferencesStore, CopiesTheValuesOfTheKeysAsked) {
    mFolder.write("zelt.unit.json", R"({"Debug":true,"B.Debug":2,"Nested":{"x":[1]}})");
    std::vector<Ref<Object>> asked;
    asked.push_back(String::create("Nested"));
    asked.push_back(String::create("Missing"));
    asked.push_back(Number::fromInt(7)); // not a key a domain can hold
    asked.push_back(String::create("Debug"));
    const Ref<Array> keys = Array::create(std::move(asked));

    // The result follows the order of the keys asked, not that of the file: Nested comes before
    // Debug. Keys that are missing or not strings are left out and do not fail the call.
    const Ref<Dictionary> values = Preferences::copyMultiple(keys.get(), "zelt.unit");
    ASSERT_TRUE(values);
    EXPECT_EQ(describe(values.get()), "{Nested={x=[1]},Debug=true}");

    const Ref<Array> allKeys = Preferences::copyKeyList("zelt.unit");
    ASSERT_TRUE(allKeys);
    EXPECT_EQ(describe(Preferences::copyMultiple(allKeys.get(), "zelt.unit").get()),
              "{Debug=true,B.Debug=2,Nested={x=[1]}}");
    // A null key list does not mean all keys; it gives null.
    EXPECT_FALSE(Preferences::copyMultiple(nullptr, "zelt.unit"));
}

TEST_F(PreferencesStore, DomainsThatCannotBeReadCountAsAbsent) {
    mFolder.write("broken.json", "{\"Debug\": tru");
    mFolder.write("list.json", "[\"Debug\"]");
    mFolder.write("empty.json", "{}");
    mFolder.write("zero.json", "");
    std::filesystem::create_directory(mFolder.path() / "folder.json");
    // With no keys asked, a null result can only come from the domain and not from a key that was
    // not found.
    const Ref<Array> someKeys = Array::create({});

    for (const char* domain : {"missing", "broken", "list", "empty", "zero", "folder"}) {
        EXPECT_FALSE(Preferences::copyKeyList(domain)) << domain;
        if (std::string_view(domain) != "empty") {
            EXPECT_FALSE(Preferences::copyMultiple(someKeys.get(), domain)) << domain;
        }
    }
    // An empty domain lists no keys, but copying from it is not a failure.
    const Ref<Dictionary> none = Preferences::copyMultiple(someKeys.get(), "empty");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0u);
}

TEST_F(PreferencesStore, AFifoInThePlaceOfTheFileIsAbsentWithoutWaitingForAWriter) {
    const Ref<Array> someKeys = Array::create({});
    // A plain open() of a FIFO for reading blocks until something opens it for writing, so a store
    // that opened the path that way would hang here.
    Zelt::Test::FifoWatch fifo(mFolder.path() / "zelt.unit.json");
    EXPECT_FALSE(Preferences::copyKeyList("zelt.unit"));
    EXPECT_FALSE(Preferences::copyMultiple(someKeys.get(), "zelt.unit"));
    EXPECT_FALSE(fifo.readerWaited()) << "the store waited in open() for a writer of the FIFO";
}

TEST_F(PreferencesStore, NamesThatWouldLeaveTheFolderAreRefused) {
    // A domain that resolves outside the store's folder must not be read.
    mFolder.write("inside.json", R"({"a":1})");
    std::filesystem::create_directory(mFolder.path() / "sub");
    mFolder.write("sub/x.json", R"({"a":1})");
    // The store now points at the subfolder, so "../inside" leads to a file that exists and holds
    // a valid object. Its refusal therefore comes from the name, not from a failed read.
    ScopedEnvironment store("ZELT_PREFERENCES_DIR", (mFolder.path() / "sub").string());

    // Proves that the store reads from this folder, without which the refusals below would show
    // nothing.
    EXPECT_TRUE(Preferences::copyKeyList("x"));
    // The last name is three characters with a NUL in the middle. Cut at the NUL it would be "x",
    // which exists, so it has to be refused as a whole.
    for (const std::string& domain :
         {std::string(), std::string("."), std::string(".."), std::string("../inside"), std::string("sub/x"),
          std::string("/etc/passwd"), std::string("x\0y", 3)}) {
        EXPECT_FALSE(Preferences::pathForDomain(domain)) << domain;
        EXPECT_FALSE(Preferences::copyKeyList(domain)) << domain;
    }
}

TEST_F(PreferencesStore, TheFolderComesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> preferencesDir, configHome, home;
        std::optional<std::string> expected;
    };
    // ZELT_PREFERENCES_DIR wins and is used as it is. Next comes XDG_CONFIG_HOME with zelt
    // appended, then HOME with .config/zelt. An empty variable counts as unset, and a relative
    // XDG_CONFIG_HOME is passed over in favour of HOME.
    const Case cases[] = {
        {"/prefs", "/config", "/home/u", "/prefs/zelt.unit.json"},
        {std::nullopt, "/config", "/home/u", "/config/zelt/zelt.unit.json"},
        {"", "/config", "/home/u", "/config/zelt/zelt.unit.json"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/zelt/zelt.unit.json"},
        {std::nullopt, "relative/config", "/home/u", "/home/u/.config/zelt/zelt.unit.json"},
        {std::nullopt, "", "/home/u", "/home/u/.config/zelt/zelt.unit.json"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment directory("ZELT_PREFERENCES_DIR", c.preferencesDir);
        ScopedEnvironment config("XDG_CONFIG_HOME", c.configHome);
        ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(Preferences::pathForDomain("zelt.unit"), c.expected)
            << c.preferencesDir.value_or("<unset>") << " " << c.configHome.value_or("<unset>");
    }
}

TEST_F(PreferencesStore, ReadsTheFolderOfTheConfigurationHome) {
    // The fixture has already set this variable, and it would win over XDG_CONFIG_HOME if it
    // stayed.
    ScopedEnvironment directory("ZELT_PREFERENCES_DIR", std::nullopt);
    ScopedEnvironment config("XDG_CONFIG_HOME", mFolder.path().string());
    std::filesystem::create_directory(mFolder.path() / "zelt");
    mFolder.write("zelt/zelt.unit.json", R"({"FromConfig":1})");
    EXPECT_EQ(describe(Preferences::copyKeyList("zelt.unit").get()), "['FromConfig']");
}

TEST_F(PreferencesStore, EveryCallReadsTheFileAnew) {
    mFolder.write("zelt.unit.json", R"({"First":1})");
    EXPECT_EQ(describe(Preferences::copyKeyList("zelt.unit").get()), "['First']");
    // Replaces the file under the same name; a result kept from the first call would still list
    // First.
    mFolder.write("zelt.unit.json", R"({"Second":2})");
    EXPECT_EQ(describe(Preferences::copyKeyList("zelt.unit").get()), "['Second']");
}
