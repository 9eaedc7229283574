#pragma once

#include <cstddef>
#include <iterator>
#include <memory>

namespace kestrow {

// A random-access iterator over an array of handles (plain or shared pointers) that reads the
// values they point at: a list of shared rows reads like a vector of its values.
template <class Value, class Handle>
class IndirectIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;

    IndirectIterator() = default;
    explicit IndirectIterator(const Handle* at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return std::to_address(*at_); }
    reference operator[](difference_type n) const { return *at_[n]; }
    IndirectIterator& operator++() { return ++at_, *this; }
    IndirectIterator operator++(int) { return IndirectIterator(at_++); }
    IndirectIterator& operator--() { return --at_, *this; }
    IndirectIterator operator--(int) { return IndirectIterator(at_--); }
    IndirectIterator& operator+=(difference_type n) { return at_ += n, *this; }
    IndirectIterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend IndirectIterator operator+(IndirectIterator it, difference_type n) { return it += n; }
    friend IndirectIterator operator+(difference_type n, IndirectIterator it) { return it += n; }
    friend IndirectIterator operator-(IndirectIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const IndirectIterator& a, const IndirectIterator& b) { return a.at_ - b.at_; }
    friend auto operator<=>(const IndirectIterator&, const IndirectIterator&) = default;

private:
    const Handle* at_ = nullptr;
};

}  // namespace kestrow
