/*
 * Answers questions about where an execution runs by trying the forms of the variant in turn:
 * which machine it is on, and which tmux command reaches it. The hash visits the same variant
 * through a function object with one overload for each form.
 */
#include "KestrowModel/ExecutionHost.h"

#include "KestrowBase/Hash.h"
#include "KestrowModel/RemoteScript.h"

#include <fmt/format.h>

namespace kestrow {

namespace {

// The "=" makes tmux match the session name exactly. Without it, once "ks-1" is gone, the target
// could match "ks-12" by its beginning and attach to the wrong program. It is joined on before
// quoting, so the shell hands tmux one word.
std::string attachToSession(const std::string& socket, const std::string& session) {
    return fmt::format("tmux -S {} attach -t {}", RemoteQuoting::singleQuoted(socket), RemoteQuoting::singleQuoted("=" + session));
}

// No socket is named, so tmux picks the server it would use by default where the command is typed.
std::string attachToPane(const std::string& target) {
    return fmt::format("tmux attach -t {}", RemoteQuoting::singleQuoted(target));
}

// std::visit needs an overload for every alternative, so a form added to the variant does not
// compile until it is given one here.
struct Hasher {
    std::size_t operator()(const ExecutionHost::Tmux& form) const {
        return detail::combineHash(std::hash<std::string>{}(form.socket), std::hash<std::string>{}(form.session));
    }
    std::size_t operator()(const ExecutionHost::ForeignTmux& form) const { return std::hash<std::string>{}(form.target); }
    std::size_t operator()(const ExecutionHost::RemoteTmux& form) const {
        std::size_t seed = std::hash<MachineID>{}(form.machine);
        seed = detail::combineHash(seed, std::hash<std::string>{}(form.socket));
        return detail::combineHash(seed, std::hash<std::string>{}(form.session));
    }
    std::size_t operator()(const ExecutionHost::RemoteForeignTmux& form) const {
        return detail::combineHash(std::hash<MachineID>{}(form.machine), std::hash<std::string>{}(form.target));
    }
    std::size_t operator()(const ExecutionHost::RemoteDirect& form) const { return std::hash<MachineID>{}(form.machine); }
    std::size_t operator()(const ExecutionHost::Direct&) const { return 0; }
};

}  // namespace

std::optional<MachineID> ExecutionHost::machine() const {
    if (auto remote = as<RemoteTmux>()) {
        return remote->machine;
    }
    if (auto remote = as<RemoteForeignTmux>()) {
        return remote->machine;
    }
    if (auto remote = as<RemoteDirect>()) {
        return remote->machine;
    }
    return std::nullopt;
}

// The command never names the machine; for the remote forms the caller takes that from machine()
// and runs the command there.
std::optional<std::string> ExecutionHost::attachCommand() const {
    if (auto tmux = as<Tmux>()) {
        return attachToSession(tmux->socket, tmux->session);
    }
    if (auto foreign = as<ForeignTmux>()) {
        return attachToPane(foreign->target);
    }
    if (auto remote = as<RemoteTmux>()) {
        return attachToSession(remote->socket, remote->session);
    }
    if (auto remote = as<RemoteForeignTmux>()) {
        return attachToPane(remote->target);
    }
    return std::nullopt;
}

}  // namespace kestrow

std::size_t std::hash<kestrow::ExecutionHost>::operator()(const kestrow::ExecutionHost& host) const noexcept {
    // The index keeps forms with the same contents apart: a Tmux and a ForeignTmux are never
    // equal, and Direct, whose own hash is 0, is told by its index alone.
    return kestrow::detail::combineHash(host.form.index(), std::visit(kestrow::Hasher{}, host.form));
}
