#pragma once

#include <mutex>
#include <utility>

namespace vistrel {

// One value guarded by its own lock. Reads copy the value out and writes replace it;
// the lock is never held while the value (a function, say) is used.
template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : _value(std::move(value)) {}

    T get() const {
        std::lock_guard guard(lock);
        return _value;
    }

    void set(T value) {
        std::lock_guard guard(lock);
        _value = std::move(value);
    }

private:
    mutable std::mutex lock;
    T _value{};
};

}  // namespace vistrel
