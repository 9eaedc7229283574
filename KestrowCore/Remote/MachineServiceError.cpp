/*
 * Each factory pairs a kind with a finished sentence built around the destination, machine id or
 * session count it is given.
 */
#include "KestrowCore/Remote/MachineServiceError.h"

namespace kestrow {

MachineServiceError MachineServiceError::notChecked(std::string destination) {
    return {Kind::notChecked, destination + " has not passed its checks"};
}

MachineServiceError MachineServiceError::alreadyAdded(MachineID machine) {
    return {Kind::alreadyAdded, "that's " + machine.rawValue() + ", which is already added"};
}

MachineServiceError MachineServiceError::unknownMachine(MachineID machine) {
    return {Kind::unknownMachine, "no computer " + machine.rawValue()};
}

MachineServiceError MachineServiceError::sessionsRunning(std::vector<SessionKey> sessions) {
    // The count is put into the text before the list is moved into the error: three sessions give
    // "3 sessions are running there", and sessions() then returns those three keys.
    std::string description = std::to_string(sessions.size()) + " sessions are running there";
    return {Kind::sessionsRunning, std::move(description), std::move(sessions)};
}

MachineServiceError MachineServiceError::unusableDestination(std::string destination) {
    return {Kind::unusableDestination, destination + " is not a destination ssh can be given"};
}

}  // namespace kestrow
