#include "core/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

TEST(SerialQueue, RunsItemsInOrderOnItsOwnThread) {
    SerialQueue queue("pane.feed");
    EXPECT_EQ(queue.label(), "pane.feed");
    EXPECT_FALSE(queue.isCurrent());
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    bool current = true;
    for (int i = 0; i < 100; ++i) {
        queue.post([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            current = current && queue.isCurrent();
        });
    }
    queue.drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    for (const auto id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_TRUE(current);
}

TEST(SerialQueue, DrainWaitsForTheItemRunningNow) {
    SerialQueue queue("cursor.image");
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::promise<void> release;
    auto gate = release.get_future().share();
    queue.post([&, gate] {
        started.set_value();
        gate.wait();
        finished = true;
    });
    started.get_future().wait();
    std::thread releaser([&] { release.set_value(); });
    queue.drain();
    EXPECT_TRUE(finished);
    releaser.join();
}

TEST(SerialQueue, ItemsMaySubmitMoreItems) {
    SerialQueue queue("phys.probe");
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        queue.post([&] { order.push_back(3); });
        order.push_back(2);
    });
    queue.drain();
    queue.drain();  // the item submitted from the queue was submitted after the first drain began
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, DestructionRunsPendingItemsAndJoins) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::vector<int> ran;  // read after destruction without a lock: the join orders it
    std::thread::id worker;
    std::thread releaser;
    {
        SerialQueue queue("pane.feed");
        queue.post([&, gate] {
            worker = std::this_thread::get_id();
            gate.wait();
        });
        for (int i = 0; i < 50; ++i) queue.post([&ran, i] { ran.push_back(i); });
        // The items are still queued behind the gate when destruction begins.
        releaser = std::thread([&] { release.set_value(); });
    }
    releaser.join();
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SharedOwnersOnManyThreads) {
    auto queue = std::make_shared<SerialQueue>("pane.feed");
    std::atomic<int> count{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([queue, &count] {
            for (int i = 0; i < 500; ++i) queue->post([&count] { ++count; });
        });
    }
    for (auto& thread : submitters) thread.join();
    queue.reset();
    EXPECT_EQ(count, 2000);
}

// The platform may hold a queue together with objects that its own work items keep
// alive, so the last owner can let go from the queue's thread.
TEST(SerialQueue, LastOwnerMayLetGoOnTheQueuesOwnThread) {
    auto queue = std::make_shared<SerialQueue>("pane.feed");
    std::promise<void> go;
    std::promise<std::thread::id> later;
    std::thread::id worker;
    queue->post([owner = queue, released = go.get_future().share(), &worker] {
        worker = std::this_thread::get_id();
        released.wait();
        // The item, and with it the last owner, goes once it has run.
    });
    queue->post([&later] { later.set_value(std::this_thread::get_id()); });
    queue.reset();
    go.set_value();
    // The items submitted before still run, on the same thread, which then ends.
    auto ran = later.get_future();
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ran.get(), worker);
}

// Destroying a work item's captures may submit more work to the same queue.
TEST(SerialQueue, ItemsAreReleasedOutsideTheQueuesLock) {
    SerialQueue queue("pane.feed");
    std::atomic<bool> followUpRan{false};
    struct SubmitsWhenDestroyed {
        SerialQueue* queue;
        std::atomic<bool>* ran;
        ~SubmitsWhenDestroyed() {
            if (queue) queue->post([ran = ran] { *ran = true; });
        }
    };
    auto submitter = std::make_shared<SubmitsWhenDestroyed>(SubmitsWhenDestroyed{&queue, &followUpRan});
    queue.post([submitter = std::move(submitter)] {});
    std::promise<void> drained;
    std::thread waiter([&] {
        queue.drain();
        queue.drain();
        drained.set_value();
    });
    const bool done = drained.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!done) waiter.detach();
    ASSERT_TRUE(done);
    waiter.join();
    EXPECT_TRUE(followUpRan);
}

}  // namespace
}  // namespace vistrel
