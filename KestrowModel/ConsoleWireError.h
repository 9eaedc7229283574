#pragma once

#include <stdexcept>
#include <string>

namespace kestrow {

// Why a console request or reply that arrived whole could not be read.
class ConsoleWireError : public std::runtime_error {
public:
    // `missingField`: a field is not there; `badField`: it is there but not a text.
    enum class Kind { noHeader, badHeader, wrongLength, badBody, missingField, badField, badExecution };

    ConsoleWireError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

private:
    Kind kind_;
};

}  // namespace kestrow
