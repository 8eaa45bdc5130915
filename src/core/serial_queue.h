#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vistrel {

// A serial queue: one named thread that runs submitted work items in order, at the
// highest priority the process may give it. Destruction finishes the items already
// submitted and joins the thread, so no queue outlives its owner. The last owner may
// also let go on the queue's own thread (from a work item, say): the thread then
// finishes the items already submitted by itself and ends.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Submits a work item and returns at once; never waits for the queue.
    void post(std::function<void()> work);

    // Waits until every item submitted before this call has run. Must not be called
    // from the queue itself.
    void drain();

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // Shared with the thread, which may outlive the queue object when that goes on the
    // thread itself.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<std::function<void()>> items;
        bool busy = false;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state, const std::string& name);

    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vistrel
