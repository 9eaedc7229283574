#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kestrow {

// Whose processes a provider's context inspects: this computer's, or a machine's. A machine's
// domain carries the process-id domain text the machine reported at connect (its kernel, and on
// Linux its machine identity and process-id namespace), or none before it has reported one.
class ProcessDomain {
public:
    static ProcessDomain thisComputer() { return ProcessDomain(true, std::nullopt); }
    static ProcessDomain machine(std::optional<std::string> pidDomain) {
        return ProcessDomain(false, std::move(pidDomain));
    }

    bool isThisComputer() const { return isThisComputer_; }
    // The machine's process-id domain; always none for this computer.
    const std::optional<std::string>& pidDomain() const { return pidDomain_; }

    bool operator==(const ProcessDomain&) const = default;

private:
    ProcessDomain(bool isThisComputer, std::optional<std::string> pidDomain)
        : isThisComputer_(isThisComputer), pidDomain_(std::move(pidDomain)) {}

    bool isThisComputer_;
    std::optional<std::string> pidDomain_;
};

}  // namespace kestrow
