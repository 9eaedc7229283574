#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/SessionSummary.h"

#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// The question asked before busy shell terminals close: one terminal, or a session view with all
// of its terminals, and the programs that closing would end.
struct ShellClosing {
    struct Shell {
        ExecutionID id;
        bool operator==(const Shell&) const = default;
    };
    struct Session {
        SessionSummary summary;
        bool operator==(const Session&) const = default;
    };
    using Scope = std::variant<Shell, Session>;

    Uuid id = Uuid::random();
    Scope scope;
    std::vector<std::string> programs;

    // The programs quoted and joined ("“a” and “b” are running"), without a full stop;
    // "Something is running" for none. Names keep their order and repeats.
    static std::string running(const std::vector<std::string>& programs);
    std::string running() const { return running(programs); }

    // What the closing dialog shows.
    std::string title() const;
    // The few words on the question's title bar; the title names the session, which can be
    // longer than a title bar shows.
    std::string windowTitle() const;
    std::string message() const;
    std::string confirmTitle() const;

    bool operator==(const ShellClosing&) const = default;
};

}  // namespace kestrow
