// The preferences file parser on arbitrary files: conversion of a domain document into platform
// values, read back through the store as the framework reads its debug settings, and the domain
// name check.

#include "fuzz/FuzzSupport.h"

#include "Platform/Core/Array.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/String.h"
#include "Platform/Preferences/Preferences.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Zelt::Platform;

namespace {

Zelt::Fuzz::FuzzFolder* gFolder = nullptr;
Zelt::Fuzz::LiveObjectsBaseline* gBaseline = nullptr;

constexpr char kDomain[] = "zelt.fuzz";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gFolder = new Zelt::Fuzz::FuzzFolder();
    setenv("ZELT_PREFERENCES_DIR", gFolder->path().c_str(), 1);
    gBaseline = new Zelt::Fuzz::LiveObjectsBaseline();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        Ref<Dictionary> direct = Preferences::createDictionaryFromDocument(text);
        gFolder->write(std::string(kDomain) + ".json", text);
        Ref<Array> keys = Preferences::copyKeyList(kDomain);
        Ref<Dictionary> values = Preferences::copyMultiple(keys.get(), kDomain);
        // The store reads the file through the same conversion.
        if (static_cast<bool>(keys) && !direct) __builtin_trap();
        if (keys && values && values->count() > keys->count()) __builtin_trap();
        // The same bytes as a domain name: only names that stay inside the folder have a file.
        if (const auto path = Preferences::pathForDomain(text)) {
            if (text.empty() || text.find('/') != std::string_view::npos || text == "." || text == "..")
                __builtin_trap();
        }
    }
    gBaseline->check("preferences");
    return 0;
}
