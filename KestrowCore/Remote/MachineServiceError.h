/*
 * An error value that carries a kind for code to branch on, a sentence for people and, for running
 * sessions, their keys. It is made through the static factories, since the constructor is private.
 */
#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"

#include <exception>
#include <string>
#include <vector>

namespace kestrow {

// A refusal of the machine service; what() is the sentence the windows show.
class MachineServiceError : public std::exception {
public:
    enum class Kind { notChecked, alreadyAdded, unknownMachine, sessionsRunning, unusableDestination };

    static MachineServiceError notChecked(std::string destination);
    static MachineServiceError alreadyAdded(MachineID machine);
    static MachineServiceError unknownMachine(MachineID machine);
    static MachineServiceError sessionsRunning(std::vector<SessionKey> sessions);
    static MachineServiceError unusableDestination(std::string destination);

    Kind kind() const { return kind_; }
    const std::vector<SessionKey>& sessions() const { return sessions_; }
    // The pointer belongs to this error's own string, so it must not be used after the error is
    // gone or assigned to.
    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& description() const { return description_; }

    // The order of the sessions counts: the same keys in another order make an unequal error.
    bool operator==(const MachineServiceError& other) const {
        return kind_ == other.kind_ && description_ == other.description_ && sessions_ == other.sessions_;
    }

private:
    // The list defaults to empty, so sessions() can be read whatever the kind.
    MachineServiceError(Kind kind, std::string description, std::vector<SessionKey> sessions = {})
        : kind_(kind), description_(std::move(description)), sessions_(std::move(sessions)) {}

    Kind kind_;
    std::string description_;
    std::vector<SessionKey> sessions_;
};

}  // namespace kestrow
