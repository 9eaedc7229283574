#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrow {

// An optional value that is never changed once made and is shared by every copy: copying it
// copies a pointer, not the value. Many rows of a list name the same few folders and projects,
// and a path built anew for each row (or copied into each) costs two allocations apiece.
//
// Reads like `std::optional<T>` (has_value, *, ->, value, value_or) and converts to one; equal
// when both are empty, or hold the same shared value, or equal values.
template <typename T>
class SharedOptional {
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(std::shared_ptr<const T> value) : value_(std::move(value)) {}
    SharedOptional(const std::optional<T>& value) : value_(value ? std::make_shared<const T>(*value) : nullptr) {}
    SharedOptional(std::optional<T>&& value)
        : value_(value ? std::make_shared<const T>(std::move(*value)) : nullptr) {}
    // Anything a T is made of: a T, or what converts to one ("/a/b" for a path).
    // (No concepts here: Qt's moc reads this header and cannot parse them.)
    template <typename U, typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, SharedOptional> &&
                                                      !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                                                      !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
                                                      !std::is_same_v<std::remove_cvref_t<U>, std::shared_ptr<const T>> &&
                                                      std::is_constructible_v<T, U&&>>>
    SharedOptional(U&& value) : value_(std::make_shared<const T>(std::forward<U>(value))) {}

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }
    const T& value() const {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    template <typename U>
    T value_or(U&& fallback) const {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() { value_.reset(); }

    operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }
    const std::shared_ptr<const T>& shared() const { return value_; }
    // Whether both hold the very same value (or neither holds one): equal without reading it.
    bool isSameAs(const SharedOptional& other) const { return value_ == other.value_; }

    friend bool operator==(const SharedOptional& a, const SharedOptional& b) {
        return a.value_ == b.value_ || (a.value_ && b.value_ && *a.value_ == *b.value_);
    }
    friend bool operator==(const SharedOptional& a, std::nullopt_t) { return !a.value_; }

private:
    std::shared_ptr<const T> value_;
};

}  // namespace kestrow
