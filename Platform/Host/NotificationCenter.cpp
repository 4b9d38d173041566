/*
 * Keeps observers in registration order and delivers a post in two steps: the matching callbacks
 * are gathered under the lock, then called with the lock released. Since a post works from that
 * gathered list, an observer removed meanwhile may still be called by it, and one added meanwhile
 * waits for the next post.
 */
#include "Platform/Host/NotificationCenter.h"

#include <algorithm>

namespace Zelt::Platform {

NotificationCenter& NotificationCenter::graphCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string_view name, const Object* object,
                                                          Callback callback) {
    std::lock_guard lock(mMutex);
    const Token token = mNextToken++;
    // The shared pointer lets a running post keep the callback alive after its entry is erased.
    mObservers.push_back({token, std::string(name), object, std::make_shared<Callback>(std::move(callback))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mMutex);
    std::erase_if(mObservers, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::removeObservers(std::string_view name, const Object* object) {
    std::lock_guard lock(mMutex);
    // Compares literally: an empty name or a null object matches only observers registered that
    // way.
    std::erase_if(mObservers, [&](const Observer& o) { return o.name == name && o.object == object; });
}

void NotificationCenter::post(std::string_view name, Object* object, const Dictionary* payload, uint32_t) {
    // Observers run outside the centre's lock, so that one may add or remove observers or post.
    std::vector<std::shared_ptr<Callback>> matching;
    {
        std::lock_guard lock(mMutex);
        for (const Observer& o : mObservers)
            if ((o.name.empty() || o.name == name) && (!o.object || o.object == object))
                matching.push_back(o.callback);
    }
    for (const auto& callback : matching) (*callback)(name, object, payload);
}

} // namespace Zelt::Platform
