#pragma once

namespace kestrow {

// One visitor from several lambdas, for std::visit over a variant: each alternative goes to the
// lambda that takes it.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace kestrow
