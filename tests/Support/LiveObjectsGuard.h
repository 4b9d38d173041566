#pragma once
// Checks that a test gives back every platform object it made: the live-object counters of every
// type are compared with a snapshot taken at the start.

#include "Platform/Core/Object.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace Zelt::Test {

class LiveObjectsGuard {
public:
    LiveObjectsGuard() : mBaseline(Platform::LiveObjects::snapshot()) {}
    ~LiveObjectsGuard() {
        if (!mChecked) expectBalanced();
    }

    void expectBalanced() {
        mChecked = true;
        for (const auto& [name, count] : Platform::LiveObjects::snapshot()) {
            const auto found = mBaseline.find(name);
            const int64_t before = found == mBaseline.end() ? 0 : found->second;
            EXPECT_EQ(count, before) << "live " << name << " objects";
        }
    }

private:
    std::map<std::string, int64_t> mBaseline;
    bool mChecked = false;
};

// A fixture whose tests must end with every counter back at its starting value.
class BalancedTest : public ::testing::Test {
protected:
    void TearDown() override { mGuard.expectBalanced(); }

private:
    LiveObjectsGuard mGuard;
};

} // namespace Zelt::Test
