/*
 * Stores entries in insertion order in one vector and, from 32 entries on, keeps a hash index from
 * immutable text keys to positions in it. Lookups, setters and single removals all begin in
 * find(); a setter replaces the value on a hit and appends on a miss. A change to the vector has
 * to be matched in the index: indexAppended() runs after an append, unindexRemoved() before an
 * erase and reindex() after a bulk copy. If one is left out, lookups can return the wrong entry or
 * miss an existing one.
 */
#include "Platform/Core/Dictionary.h"

#include "Platform/Core/String.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(Dictionary, "Dictionary")
ZELT_DEFINE_TYPE(MutableDictionary, "MutableDictionary")

namespace {
// Identity is tested first, so two nulls compare equal while a null and an object do not.
bool keysEqual(const Object* a, const Object* b) noexcept {
    return a == b || (a && b && a->isEqual(*b));
}

// Ref cannot be copied, so each handle is shared one by one. The copy is shallow: it holds the
// same key and value objects. A null dictionary gives no entries.
std::vector<Dictionary::Entry> retainEntries(const Dictionary* dictionary) {
    std::vector<Dictionary::Entry> entries;
    if (!dictionary) return entries;
    entries.reserve(dictionary->count());
    for (const auto& entry : *dictionary)
        entries.push_back({entry.key.share(), entry.value.share()});
    return entries;
}
} // namespace

Ref<Dictionary> Dictionary::create() {
    return Ref<Dictionary>::adopt(new Dictionary(staticType()));
}

Ref<Dictionary> Dictionary::createCopy(const Dictionary* dictionary) {
    auto copy = create();
    copy->mEntries = retainEntries(dictionary);
    copy->reindex();
    return copy;
}

void Dictionary::reindex() {
    mIndex.clear();
    mUnindexedTextKeys = 0;
    if (mEntries.size() < kIndexedFrom) return;
    mIndex.reserve(mEntries.size());
    // The views in the index point at text owned by the key objects, which the entries keep alive.
    // Growth of the vector moves the handles but not that text.
    for (size_t i = 0; i < mEntries.size(); ++i) {
        const Object* key = mEntries[i].key.get();
        if (cast<MutableString>(key))
            ++mUnindexedTextKeys;
        else if (const auto* text = cast<String>(key))
            mIndex.emplace(text->view(), i);
    }
}

void Dictionary::indexAppended() {
    if (mEntries.size() < kIndexedFrom) return;
    // The 32nd entry indexes all 32 at once; the 33rd adds just its own position, 32.
    if (mEntries.size() == kIndexedFrom) {
        reindex();
        return;
    }
    const Object* key = mEntries.back().key.get();
    if (cast<MutableString>(key))
        ++mUnindexedTextKeys;
    else if (const auto* text = cast<String>(key))
        mIndex.emplace(text->view(), mEntries.size() - 1);
}

void Dictionary::unindexRemoved(size_t index) noexcept {
    // Going from 32 entries to 31 drops the whole index, as find() scans below the limit.
    if (mEntries.size() - 1 < kIndexedFrom) {
        mIndex.clear();
        mUnindexedTextKeys = 0;
        return;
    }
    // The key is read while its entry still exists. After removing entry 5 of 40, an index value
    // of 6 becomes 5.
    const Object* key = mEntries[index].key.get();
    if (cast<MutableString>(key))
        --mUnindexedTextKeys;
    else if (const auto* text = cast<String>(key))
        mIndex.erase(text->view());
    // Entries after it move one place forward; nothing is allocated on the way.
    for (auto& entry : mIndex)
        if (entry.second > index) --entry.second;
}

ptrdiff_t Dictionary::find(const Object* key) const noexcept {
    // Only strings equal strings.
    if (const auto* text = cast<String>(key)) return find(text->view());
    for (size_t i = 0; i < mEntries.size(); ++i)
        if (keysEqual(mEntries[i].key.get(), key)) return static_cast<ptrdiff_t>(i);
    return -1;
}

ptrdiff_t Dictionary::find(std::string_view key) const noexcept {
    if (mEntries.size() >= kIndexedFrom) {
        const auto found = mIndex.find(key);
        if (found != mIndex.end()) return static_cast<ptrdiff_t>(found->second);
        // Without mutable text keys a miss in the index is final; otherwise the scan below
        // compares the current text of the keys.
        if (mUnindexedTextKeys == 0) return -1;
    }
    for (size_t i = 0; i < mEntries.size(); ++i) {
        const auto* text = cast<String>(mEntries[i].key.get());
        if (text && text->view() == key) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

Object* Dictionary::get(const Object* key) const noexcept {
    const ptrdiff_t index = find(key);
    return index < 0 ? nullptr : mEntries[static_cast<size_t>(index)].value.get();
}

Object* Dictionary::get(std::string_view key) const noexcept {
    const ptrdiff_t index = find(key);
    return index < 0 ? nullptr : mEntries[static_cast<size_t>(index)].value.get();
}

bool Dictionary::isEqual(const Object& other) const noexcept {
    if (this == &other) return true;
    const auto* dictionary = cast<Dictionary>(&other);
    if (!dictionary || dictionary->count() != count()) return false;
    // Each entry is looked up by key in the other dictionary, so insertion order plays no part.
    for (const auto& entry : mEntries) {
        const Object* theirs = dictionary->get(entry.key.get());
        if (!keysEqual(entry.value.get(), theirs)) return false;
    }
    return true;
}

Ref<MutableDictionary> MutableDictionary::create() {
    return Ref<MutableDictionary>::adopt(new MutableDictionary());
}

Ref<MutableDictionary> MutableDictionary::createCopy(const Dictionary* dictionary) {
    auto copy = create();
    copy->mEntries = retainEntries(dictionary);
    copy->reindex();
    return copy;
}

void MutableDictionary::set(Object* key, Object* value) {
    if (!key) return;
    const ptrdiff_t index = find(key);
    if (index >= 0) {
        // The entry keeps its place and its first key, so the index needs no change.
        mEntries[static_cast<size_t>(index)].value = Ref<Object>::retain(value);
        return;
    }
    mEntries.push_back({Ref<Object>::retain(key), Ref<Object>::retain(value)});
    indexAppended();
}

void MutableDictionary::set(std::string_view key, Object* value) {
    set(key, Ref<Object>::retain(value));
}

void MutableDictionary::set(std::string_view key, Ref<Object>&& value) {
    const ptrdiff_t index = find(key);
    if (index >= 0) {
        mEntries[static_cast<size_t>(index)].value = std::move(value);
        return;
    }
    mEntries.push_back({String::create(key), std::move(value)});
    indexAppended();
}

void MutableDictionary::remove(const Object* key) noexcept {
    const ptrdiff_t index = find(key);
    if (index < 0) return;
    unindexRemoved(static_cast<size_t>(index));
    mEntries.erase(mEntries.begin() + index);
}

void MutableDictionary::remove(std::string_view key) noexcept {
    const ptrdiff_t index = find(key);
    if (index < 0) return;
    unindexRemoved(static_cast<size_t>(index));
    mEntries.erase(mEntries.begin() + index);
}

} // namespace Zelt::Platform
