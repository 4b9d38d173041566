/*
 * Keeps attachments in a small list searched from the front, with at most one entry per key
 * because set replaces before it appends. Each method guards the list with the set's own mutex,
 * and the bulk operations setAll and copyTo go through set. Values leave the list in such a way
 * that their last release happens after the mutex is free, since a destructor may come back to
 * this set.
 */
#include "Platform/Media/Attachments.h"

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/String.h"

#include <algorithm>
#include <cassert>

namespace Zelt::Platform {

void Attachments::set(std::string_view key, Object* value, AttachmentMode mode) {
    if (!value) {
        remove(key);
        return;
    }
    auto retained = Ref<Object>::retain(value);
    std::lock_guard lock(mMutex);
    for (auto& entry : mEntries) {
        if (entry.key == key) {
            // The old value is released after the lock goes: its destructor may touch attachments.
            std::swap(entry.value, retained);
            entry.mode = mode;
            return;
        }
    }
    mEntries.push_back({std::string(key), std::move(retained), mode});
}

Object* Attachments::get(std::string_view key, AttachmentMode* mode) const {
    std::lock_guard lock(mMutex);
    for (const auto& entry : mEntries) {
        if (entry.key == key) {
            if (mode) *mode = entry.mode;
            return entry.value.get();
        }
    }
    return nullptr;
}

void Attachments::remove(std::string_view key) {
    // Declared before the lock, so it is destroyed after it and the value is released with the
    // mutex free.
    Ref<Object> removed;
    std::lock_guard lock(mMutex);
    const auto found =
        std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) { return e.key == key; });
    if (found == mEntries.end()) return;
    removed = std::move(found->value);
    mEntries.erase(found);
}

void Attachments::removeAll() {
    // Same order as in remove: the old entries die after the unlock.
    std::vector<Entry> removed;
    std::lock_guard lock(mMutex);
    removed.swap(mEntries);
}

void Attachments::setAll(const Dictionary* dictionary, AttachmentMode mode) {
    if (!dictionary) return;
    for (const auto& entry : *dictionary) {
        // Each set locks on its own, so another thread may see the dictionary half applied.
        if (const auto* key = cast<String>(entry.key.get())) set(key->view(), entry.value.get(), mode);
    }
}

Ref<Dictionary> Attachments::copy(AttachmentMode mode) const {
    Ref<MutableDictionary> result;
    std::lock_guard lock(mMutex);
    for (const auto& entry : mEntries) {
        if (entry.mode != mode) continue;
        // Created on the first match, which is why no match yields null.
        if (!result) result = MutableDictionary::create();
        result->set(entry.key, entry.value.get());
    }
    return result;
}

void Attachments::copyTo(Attachments& destination, AttachmentMode mode) const {
    assert(&destination != this);
    // Collected first so that the two sets' locks are not held together; two sets copying into
    // each other at once therefore cannot deadlock.
    std::vector<std::pair<std::string, Ref<Object>>> selected;
    {
        std::lock_guard lock(mMutex);
        for (const auto& entry : mEntries)
            if (entry.mode == mode) selected.emplace_back(entry.key, entry.value.share());
    }
    for (const auto& [key, value] : selected)
        destination.set(key, value.get(), mode);
}

size_t Attachments::count() const {
    std::lock_guard lock(mMutex);
    return mEntries.size();
}

} // namespace Zelt::Platform
