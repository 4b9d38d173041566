#pragma once
// The string-keyed attachments that samples, data buffers and image buffers carry. Every entry
// has a mode: propagating entries are meant to follow the media into what is made from it (an
// image buffer's propagating attachments become a new format's extensions, say); the others stay
// with this object. The set is guarded by a lock of its own, so attachments may be read and
// written from several threads; values handed out by `get` are borrowed and stay valid while the
// entry is not replaced or removed.

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Ref.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform {

enum class AttachmentMode : uint32_t {
    ShouldNotPropagate = 0,
    ShouldPropagate = 1,
};

class Attachments {
public:
    Attachments() = default;
    Attachments(const Attachments&) = delete;
    Attachments& operator=(const Attachments&) = delete;

    // Retains the value; setting an existing key replaces value and mode. A null value removes.
    void set(std::string_view key, Object* value, AttachmentMode mode);
    // Borrowed; null when absent. The mode is written only when the key is present.
    Object* get(std::string_view key, AttachmentMode* mode = nullptr) const;
    void remove(std::string_view key);
    void removeAll();
    // Sets every entry of the dictionary whose key is a String, with the one mode.
    void setAll(const Dictionary* dictionary, AttachmentMode mode);
    // A new dictionary of the entries with the mode; null when there are none.
    [[nodiscard]] Ref<Dictionary> copy(AttachmentMode mode) const;
    // Sets the entries with the mode on the destination (same mode); the destination may not be
    // this set.
    void copyTo(Attachments& destination, AttachmentMode mode) const;
    size_t count() const;

private:
    struct Entry {
        std::string key;
        Ref<Object> value;
        AttachmentMode mode;
    };
    mutable std::mutex mMutex;
    std::vector<Entry> mEntries;
};

} // namespace Zelt::Platform
