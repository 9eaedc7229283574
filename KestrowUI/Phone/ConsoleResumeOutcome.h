#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SessionKey.h"

#include <optional>
#include <string>

namespace kestrow {

// What resuming a session for the phone came to, as the runner answered.
struct ConsoleResumeOutcome {
    enum class Kind { alreadyRunning, blocked, runningElsewhere, machineDidNotAnswer, launched, failed };
    Kind kind = Kind::failed;
    // alreadyRunning, launched: the key it runs under.
    std::optional<SessionKey> key{};
    // blocked: why it can't be resumed.
    std::optional<std::string> reason{};
    // machineDidNotAnswer: the machine's name, or "This computer" when this computer's own
    // reading fell short.
    std::optional<std::string> machineName{};
    std::optional<KestrowError> error{};
};

}  // namespace kestrow
