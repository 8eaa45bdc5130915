#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vistrel {

// Why an operation failed. `text` is for the user and the log exactly as it stands;
// `kind` tells the few callers that act on the cause what it was.
struct Error {
    enum class Kind {
        Failed,       // tried, and failed on the way: part of it may have been done
        Refused,      // refused before anything was changed
        Unavailable,  // this desktop cannot do it now; nothing was tried
    };
    Kind kind = Kind::Failed;
    std::string text;

    Error() = default;
    explicit Error(std::string message, Kind why = Kind::Failed) : kind(why), text(std::move(message)) {}

    bool operator==(const Error&) const = default;
};

// The outcome of an operation that yields a T or fails with an Error. Its accessors are
// std::expected's, so that the type can become one where the standard library has it.
template <class T>
class Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "a Result holds a value or an Error");

public:
    using value_type = T;

    Result() requires std::is_default_constructible_v<T>
    = default;
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return *std::get_if<0>(&state_);
    }
    const T& value() const& {
        assert(has_value());
        return *std::get_if<0>(&state_);
    }
    T&& value() && { return std::move(value()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) && {
        return has_value() ? std::move(value()) : static_cast<T>(std::forward<U>(fallback));
    }

    const Error& error() const& {
        assert(!has_value());
        return *std::get_if<1>(&state_);
    }
    Error&& error() && {
        assert(!has_value());
        return std::move(*std::get_if<1>(&state_));
    }

    // Equal to a value it holds, never to an Error.
    friend bool operator==(const Result& result, const T& value) {
        return result.has_value() && *result == value;
    }

private:
    std::variant<T, Error> state_;
};

// The outcome of an operation without a value: nothing, or the Error.
template <>
class Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }

    const Error& error() const& {
        assert(error_);
        return *error_;
    }
    Error&& error() && {
        assert(error_);
        return std::move(*error_);
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace vistrel
