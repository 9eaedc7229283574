#pragma once

#include "KestrowModel/MachineID.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace kestrow {

// Where an execution runs.
struct ExecutionHost {
    // In the application's private tmux server on this computer.
    struct Tmux {
        std::string socket;
        std::string session;
        bool operator==(const Tmux&) const = default;
    };
    // A view of a pane in the person's own tmux on this computer, by the pane's address
    // ("session:@window.%pane").
    struct ForeignTmux {
        std::string target;
        bool operator==(const ForeignTmux&) const = default;
    };
    // Held in the application's tmux on a machine.
    struct RemoteTmux {
        MachineID machine;
        std::string socket;
        std::string session;
        bool operator==(const RemoteTmux&) const = default;
    };
    // A view of a pane in the person's tmux on a machine.
    struct RemoteForeignTmux {
        MachineID machine;
        std::string target;
        bool operator==(const RemoteForeignTmux&) const = default;
    };
    // On a machine, kept by its own ssh connection.
    struct RemoteDirect {
        MachineID machine;
        bool operator==(const RemoteDirect&) const = default;
    };
    // On a pseudo-terminal of the application on this computer.
    struct Direct {
        bool operator==(const Direct&) const = default;
    };

    using Form = std::variant<Tmux, ForeignTmux, RemoteTmux, RemoteForeignTmux, RemoteDirect, Direct>;

    Form form;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&form);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(form);
    }

    // The machine of the four machine forms; none on this computer.
    std::optional<MachineID> machine() const;

    // A command line that, typed into a terminal (on this computer, or on the machine for the
    // machine forms), attaches to the execution's tmux session or pane; none for the forms
    // without one (a pseudo-terminal here or an ssh connection's own).
    std::optional<std::string> attachCommand() const;

    bool operator==(const ExecutionHost&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ExecutionHost> {
    std::size_t operator()(const kestrow::ExecutionHost& host) const noexcept;
};
