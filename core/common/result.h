// Errors as values: every fallible operation returns Result<T, E>, a value or an error.
// The default error is Error, a short lower-case text prefixed by the component that raised it
// ("wavpack: invalid block header"), without a trailing full stop.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <cassert>

namespace orrisong {

struct Error {
    std::string message;
    // Why, where the message is a fixed text that does not say it (for the log); empty otherwise.
    std::string detail;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    explicit Error(const char* text) : message(text) {}
    Error(std::string text, std::string why) : message(std::move(text)), detail(std::move(why)) {}

    const std::string& text() const { return message; }
    friend bool operator==(const Error&, const Error&) = default;
};

// Wraps an error so that it converts into any Result<T, E>: `return fail(Error{"x: y"});`.
template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

inline Failure<Error> fail(const char* text) { return Failure<Error>{Error{text}}; }
inline Failure<Error> fail(std::string text) { return Failure<Error>{Error{std::move(text)}}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    template <class U = T,
              std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                   !std::is_same_v<std::decay_t<U>, Result> &&
                                   !std::is_same_v<std::decay_t<U>, Failure<E>>,
                               int> = 0>
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
    Result(Failure<G>&& failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

    template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
    Result(const Failure<G>& failure) : state_(std::in_place_index<1>, failure.error) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(state_); }
    const T& value() const& { assert(has_value()); return std::get<0>(state_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!has_value()); return std::get<1>(state_); }
    const E& error() const& { assert(!has_value()); return std::get<1>(state_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    // Passes the error on unchanged to a Result of another value type.
    Failure<E> take_failure() && { return Failure<E>{std::move(error())}; }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;

    template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
    Result(Failure<G>&& failure) : error_(std::move(failure.error)), failed_(true) {}

    template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
    Result(const Failure<G>& failure) : error_(failure.error), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }

    E& error() & { assert(failed_); return error_; }
    const E& error() const& { assert(failed_); return error_; }
    E&& error() && { assert(failed_); return std::move(error_); }

    Failure<E> take_failure() && { return Failure<E>{std::move(error_)}; }

private:
    E error_{};
    bool failed_ = false;
};

using Status = Result<void, Error>;

}  // namespace orrisong

// Early return of the error of a Result expression, binding its value otherwise.
//   TRY(auto header, read_header(in));
#define ORRISONG_CONCAT_INNER(a, b) a##b
#define ORRISONG_CONCAT(a, b) ORRISONG_CONCAT_INNER(a, b)
#define TRY(decl, expr) TRY_IMPL(ORRISONG_CONCAT(try_result_, __LINE__), decl, expr)
#define TRY_IMPL(tmp, decl, expr)                          \
    auto tmp = (expr);                                     \
    if (!tmp.has_value()) return std::move(tmp).take_failure(); \
    decl = std::move(tmp).value()
// Early return of the error of a Result<void> expression.
#define TRY_VOID(expr) TRY_VOID_IMPL(ORRISONG_CONCAT(try_status_, __LINE__), expr)
#define TRY_VOID_IMPL(tmp, expr)                           \
    do {                                                   \
        auto tmp = (expr);                                 \
        if (!tmp.has_value()) return std::move(tmp).take_failure(); \
    } while (0)
