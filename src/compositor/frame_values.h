#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/geometry.h"

namespace vistrel {

// The compositor's per-frame hook. Copies share one immutable callable, so the frame
// clock's thread can copy the hook out of its lock every refresh without allocating.
// Used like a std::function<void()>: empty when default-made or made from nullptr.
class FrameHook {
public:
    FrameHook() = default;
    FrameHook(std::nullptr_t) {}
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FrameHook> &&
             !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> && std::is_invocable_v<F&>)
        FrameHook(F&& callable)
        : callable_(std::make_shared<const std::function<void()>>(std::forward<F>(callable))) {
        if (!*callable_) callable_.reset();
    }

    explicit operator bool() const { return callable_ != nullptr; }
    void operator()() const { (*callable_)(); }

    friend bool operator==(const FrameHook& hook, std::nullptr_t) { return !hook; }

private:
    std::shared_ptr<const std::function<void()>> callable_;
};

// The pane rectangles, an immutable list whose copies share one vector, so that reading
// it every refresh copies a pointer rather than the rectangles. Reads like a const
// std::vector<Rect>.
class PaneRects {
public:
    using value_type = Rect;
    using const_iterator = std::vector<Rect>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    PaneRects() = default;
    PaneRects(std::vector<Rect> rects)
        : rects_(rects.empty() ? nullptr : std::make_shared<const std::vector<Rect>>(std::move(rects))) {}
    PaneRects(std::initializer_list<Rect> rects) : PaneRects(std::vector<Rect>(rects)) {}

    const std::vector<Rect>& vector() const { return rects_ ? *rects_ : none(); }
    std::size_t size() const { return vector().size(); }
    bool empty() const { return vector().empty(); }
    const Rect& operator[](std::size_t i) const { return vector()[i]; }
    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }

    friend bool operator==(const PaneRects& a, const PaneRects& b) { return a.vector() == b.vector(); }
    friend bool operator==(const PaneRects& a, const std::vector<Rect>& b) { return a.vector() == b; }

private:
    static const std::vector<Rect>& none() {
        static const std::vector<Rect> nothing;
        return nothing;
    }
    std::shared_ptr<const std::vector<Rect>> rects_;
};

}  // namespace vistrel
