#pragma once
// The graph's notification centre: observers register for a name and, optionally, one object;
// a post is delivered synchronously on the posting thread to every matching observer.

#include "Platform/Core/Dictionary.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

namespace Zelt::Platform {

class NotificationCenter {
public:
    using Callback = std::function<void(std::string_view name, Object* object, const Dictionary* payload)>;
    using Token = uint64_t;

    // The process-wide centre of the host graph.
    static NotificationCenter& graphCenter();

    // An observer of `name` (empty: every name) from `object` (null: any object).
    Token addObserver(std::string_view name, const Object* object, Callback callback);
    void removeObserver(Token token);
    // Removes every observer registered for exactly this name and object.
    void removeObservers(std::string_view name, const Object* object);

    void post(std::string_view name, Object* object, const Dictionary* payload, uint32_t flags = 0);

private:
    struct Observer {
        Token token;
        std::string name;
        const Object* object;
        std::shared_ptr<Callback> callback;
    };
    std::mutex mMutex;
    std::vector<Observer> mObservers;
    Token mNextToken = 1;
};

} // namespace Zelt::Platform
