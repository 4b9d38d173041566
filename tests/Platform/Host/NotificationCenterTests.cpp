/*
 * Checks which observers a post reaches, what they are handed, how they are removed, and what they
 * may do to the center from inside a callback. Most tests register callbacks made by recorder,
 * post, and compare mDeliveries with the full expected list. That comparison includes order, so
 * observers have to be called in the order they were added. Posting is synchronous: the results
 * are read right after post returns, with no waiting.
 */
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Host/NotificationCenter.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <string>
#include <thread>
#include <vector>

using namespace Zelt::Platform;

namespace {

class Notifications : public Zelt::Test::BalancedTest {
protected:
    // Records "<observer>:<name>" for every delivery.
    NotificationCenter::Callback recorder(std::string observer) {
        // The observer's label is captured by copy because the callback outlives the argument. The
        // fixture is captured by pointer, so the callback must not run once the fixture is gone.
        return [this, observer](std::string_view name, Object*, const Dictionary*) {
            mDeliveries.push_back(observer + ":" + std::string(name));
        };
    }
    NotificationCenter mCenter;
    std::vector<std::string> mDeliveries;
};

} // namespace

TEST_F(Notifications, ObserversReceiveTheNamesAndObjectsTheyAskedFor) {
    const Ref<String> first = String::create("first unit");
    const Ref<String> second = String::create("second unit");
    // A null object accepts posts about any object and also posts with none, while firstOnly below
    // hears only about the object it named.
    mCenter.addObserver("Level", nullptr, recorder("anyObject"));
    mCenter.addObserver("Level", first.get(), recorder("firstOnly"));
    mCenter.addObserver("", nullptr, recorder("everything"));
    mCenter.addObserver("Other", second.get(), recorder("otherOfSecond"));

    mCenter.post("Level", first.get(), nullptr);
    mCenter.post("Level", second.get(), nullptr);
    mCenter.post("Other", first.get(), nullptr);
    mCenter.post("Other", second.get(), nullptr);
    // A post without an object is not a wildcard: firstOnly asked for a particular object and
    // stays silent.
    mCenter.post("Level", nullptr, nullptr);

    EXPECT_EQ(mDeliveries, (std::vector<std::string>{
                               "anyObject:Level", "firstOnly:Level", "everything:Level", // first
                               "anyObject:Level", "everything:Level",                    // second
                               "everything:Other",                                       // other, first
                               "everything:Other", "otherOfSecond:Other",                // other, second
                               "anyObject:Level", "everything:Level",                    // no object
                           }));
}

TEST_F(Notifications, DeliveryPassesTheObjectAndPayload) {
    const Ref<String> sender = String::create("unit");
    auto payload = MutableDictionary::create();
    payload->set("level", Number::fromInt(3));
    Object* seenObject = nullptr;
    const Dictionary* seenPayload = nullptr;
    mCenter.addObserver("Level", nullptr, [&](std::string_view, Object* object, const Dictionary* data) {
        seenObject = object;
        seenPayload = data;
    });
    mCenter.post("Level", sender.get(), payload.get());
    // The same addresses must arrive, so the center passes the sender and payload on without
    // copying them.
    EXPECT_EQ(seenObject, sender.get());
    EXPECT_EQ(seenPayload, payload.get());
}

TEST_F(Notifications, RemovedObserversHearNothingMore) {
    const Ref<String> unit = String::create("unit");
    const auto byToken = mCenter.addObserver("Level", nullptr, recorder("byToken"));
    mCenter.addObserver("Level", unit.get(), recorder("byNameAndObject"));
    mCenter.addObserver("Level", nullptr, recorder("stays"));
    mCenter.addObserver("Other", unit.get(), recorder("otherName"));

    mCenter.removeObserver(byToken);
    mCenter.removeObserver(byToken); // a second removal does nothing
    // Removes only byNameAndObject. The observer stays has the same name but no object, and
    // otherName has the same object but another name, so both remain.
    mCenter.removeObservers("Level", unit.get());
    mCenter.post("Level", unit.get(), nullptr);
    mCenter.post("Other", unit.get(), nullptr);
    EXPECT_EQ(mDeliveries, (std::vector<std::string>{"stays:Level", "otherName:Other"}));
}

TEST_F(Notifications, RemovingByNameAndObjectMatchesExactly) {
    const Ref<String> unit = String::create("unit");
    mCenter.addObserver("Level", nullptr, recorder("anyObject"));
    mCenter.addObserver("", unit.get(), recorder("anyName"));
    // Both observers would hear this post, yet neither was registered with exactly this name and
    // this object, so nothing is removed. Removal compares the registration, not what it would
    // match.
    mCenter.removeObservers("Level", unit.get());
    mCenter.post("Level", unit.get(), nullptr);
    EXPECT_EQ(mDeliveries, (std::vector<std::string>{"anyObject:Level", "anyName:Level"}));
}

TEST_F(Notifications, DeliveryHappensOnThePostingThread) {
    std::thread::id observedOn;
    mCenter.addObserver("Level", nullptr, [&](std::string_view, Object*, const Dictionary*) {
        observedOn = std::this_thread::get_id();
    });
    std::thread::id postedOn;
    std::thread poster([&] {
        postedOn = std::this_thread::get_id();
        mCenter.post("Level", nullptr, nullptr);
    });
    // The join orders the other thread's writes before the reads below, so the two ids need no
    // lock.
    poster.join();
    EXPECT_EQ(observedOn, postedOn);
    EXPECT_NE(observedOn, std::this_thread::get_id());
}

TEST_F(Notifications, AnObserverMayRemoveItselfWhileBeingCalled) {
    NotificationCenter::Token self = 0;
    int calls = 0;
    // The callback captures self by reference because the token is known only once addObserver has
    // returned. That is early enough, since nothing is posted before then.
    self = mCenter.addObserver("Level", nullptr, [&](std::string_view, Object*, const Dictionary*) {
        ++calls;
        mCenter.removeObserver(self);
    });
    mCenter.addObserver("Level", nullptr, recorder("neighbour"));

    mCenter.post("Level", nullptr, nullptr);
    mCenter.post("Level", nullptr, nullptr);
    // Two posts but one call: the removal made during the first delivery already holds for the
    // second.
    EXPECT_EQ(calls, 1);
    // The neighbour follows the observer that removes itself and must still get the first post, so
    // a removal during delivery may not make the center skip the next observer.
    EXPECT_EQ(mDeliveries, (std::vector<std::string>{"neighbour:Level", "neighbour:Level"}));
}

TEST_F(Notifications, AnObserverMayPostAndAddObserversWhileBeingCalled) {
    bool added = false;
    mCenter.addObserver("First", nullptr, [&](std::string_view, Object*, const Dictionary*) {
        mDeliveries.push_back("first");
        // Adds the second observer once only, however often "First" is delivered; another
        // registration would double the "late" entries.
        if (!added) {
            added = true;
            mCenter.addObserver("Second", nullptr, recorder("late"));
        }
        // This nested post runs inside the outer delivery and already reaches the observer added
        // just above. A center that held an ordinary mutex while calling observers would deadlock
        // here.
        mCenter.post("Second", nullptr, nullptr);
    });
    mCenter.post("First", nullptr, nullptr);
    EXPECT_EQ(mDeliveries, (std::vector<std::string>{"first", "late:Second"}));
}

TEST_F(Notifications, TheGraphCenterIsOneObject) {
    EXPECT_EQ(&NotificationCenter::graphCenter(), &NotificationCenter::graphCenter());
}
