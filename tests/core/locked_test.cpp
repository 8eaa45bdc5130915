/*
 * Checks that a value guarded by a lock is handed out by copy and replaced as a whole. A caller
 * can therefore use or run what it got while others replace the stored value.
 */
#include "core/locked.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

TEST(Locked, ReadsCopyAndWritesReplace) {
    Locked<std::vector<int>> value(std::vector<int>{1, 2});
    auto copy = value.get();
    copy.push_back(3);
    EXPECT_EQ(value.get(), (std::vector<int>{1, 2}));
    value.set({4});
    EXPECT_EQ(value.get(), (std::vector<int>{4}));
    EXPECT_EQ(Locked<int>().get(), 0);
}

TEST(Locked, LockIsNotHeldWhileAStoredFunctionRuns) {
    // A hook that reads and replaces its own holder would deadlock if the lock were
    // held while it runs.
    Locked<std::function<int()>> hook;
    // The first call runs the copy that get() returned, so replacing the stored hook midway does
    // not change its result of 1.
    hook.set([&hook] {
        hook.set([] { return 2; });
        return 1;
    });
    EXPECT_EQ(hook.get()(), 1);
    EXPECT_EQ(hook.get()(), 2);
}

TEST(Locked, ConcurrentReadersSeeWholeValues) {
    Locked<std::string> text(std::string(64, 'a'));
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) text.set(std::string(64, i % 2 ? 'b' : 'a'));
    });
    for (int i = 0; i < 20000; ++i) {
        const std::string seen = text.get();
        ASSERT_EQ(seen.size(), 64u);
        // A torn read would mix the writer's two letters.
        ASSERT_EQ(seen.find_first_not_of(seen[0]), std::string::npos);
    }
    writer.join();
}

}  // namespace
}  // namespace vistrel
