#pragma once
// Dictionaries with keys of any value type (compared by isEqual) that enumerate in the order in
// which their keys were first inserted. Most dictionaries of this system hold a handful of
// entries, where a linear scan over a vector beats hashing; from kIndexedFrom entries on, string
// keys are found through a hash index as well (a composition's settings may hold tens of
// thousands, and building or reading those by scanning would cost time in their square).

#include "Platform/Core/Ref.h"
#include "Platform/Core/String.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zelt::Platform {

class Array;
class Boolean;
class Number;

class Dictionary : public Object {
public:
    struct Entry {
        Ref<Object> key;
        Ref<Object> value;
    };

    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<Dictionary> create();
    [[nodiscard]] static Ref<Dictionary> createCopy(const Dictionary* dictionary);

    size_t count() const noexcept { return mEntries.size(); }
    // Borrowed values; null when the key is absent.
    Object* get(const Object* key) const noexcept;
    Object* get(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }
    template <class T, class K>
    T* getAs(const K& key) const noexcept {
        return cast<T>(get(key));
    }

    const std::vector<Entry>& entries() const noexcept { return mEntries; }
    auto begin() const noexcept { return mEntries.begin(); }
    auto end() const noexcept { return mEntries.end(); }
    virtual bool isMutable() const noexcept { return false; }

    bool isEqual(const Object& other) const noexcept override;

protected:
    explicit Dictionary(const TypeInfo& type) : Object(type) {}
    ~Dictionary() override = default;
    ptrdiff_t find(const Object* key) const noexcept;
    ptrdiff_t find(std::string_view key) const noexcept;
    // Rebuilds the index after entries were replaced or removed; indexAppended() after one was
    // added at the end.
    void reindex();
    void indexAppended();
    // Before entry `index` is erased.
    void unindexRemoved(size_t index) noexcept;

    static constexpr size_t kIndexedFrom = 32;
    std::vector<Entry> mEntries;
    // Immutable string keys to their entry, while there are at least kIndexedFrom entries. Keys
    // that are mutable strings cannot be indexed (their text may change); they are counted, and
    // looked for by scanning only when there are any.
    std::unordered_map<std::string_view, size_t> mIndex;
    size_t mUnindexedTextKeys = 0;
};

class MutableDictionary final : public Dictionary {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<MutableDictionary> create();
    [[nodiscard]] static Ref<MutableDictionary> createCopy(const Dictionary* dictionary);

    // Both key and value are retained; setting an existing key replaces its value in place.
    void set(Object* key, Object* value);
    void set(std::string_view key, Object* value);
    void set(std::string_view key, Ref<Object>&& value);
    void remove(const Object* key) noexcept;
    void remove(std::string_view key) noexcept;
    void removeAll() noexcept {
        mEntries.clear();
        mIndex.clear();
        mUnindexedTextKeys = 0;
    }
    bool isMutable() const noexcept override { return true; }

private:
    MutableDictionary() : Dictionary(staticType()) {}
    ~MutableDictionary() override = default;
};

} // namespace Zelt::Platform
