#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vistrel {

// A serial queue: one named thread that runs submitted work items in order, at the
// highest priority the process may give it. Destruction finishes the items already
// submitted and joins the thread, so no queue outlives its owner.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Submits a work item and returns at once; never waits for the queue.
    void async(std::function<void()> work);

    // Waits until every item submitted before this call has run. Must not be called
    // from the queue itself.
    void drain();

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> items_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vistrel
