/*
 * Makes success and failure two states of one return type, which callers test before reading the
 * value or the error text.
 */
#pragma once
// Errors are values: an operation returns its result or the failure text that
// reaches the user unchanged.
#include <string>
#include <utility>
#include <variant>

namespace mavrix {

// A type of its own, so that Result<std::string> can tell an error text from a string value.
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain T or fail(...) directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Check ok() first: std::get throws std::bad_variant_access when the other alternative is
    // held.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Failure> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
public:
    // Default construction means success, which is what "return {};" relies on.
    Result() = default;
    Result(Unit) {}
    Result(Failure f) : failed_(true), error_(std::move(f.text)) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};

}  // namespace mavrix
