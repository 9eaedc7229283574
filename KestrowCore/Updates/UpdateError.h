#pragma once

#include <stdexcept>
#include <string>

namespace kestrow {

// Why an update was not taken: one sentence for the person ("The update’s signature does not
// match."). Nothing of the running copy has changed when it is thrown.
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace kestrow
