#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace kestrow {

// Which variables of a machine's captured login environment are kept: not those of one ssh
// login, nor the socket of an agent forwarded for it.
namespace RemoteEnvironmentFilter {

// SSH_CONNECTION, SSH_CLIENT, SSH_TTY, TERM, PWD, OLDPWD, SHLVL and _.
const std::set<std::string>& connectionScoped();
std::map<std::string, std::string> keepingWhatOutlivesTheConnection(const std::map<std::string, std::string>& environment);
// "/tmp/ssh-<x>/agent.<y>" (also under /private/tmp): the socket sshd made for a forwarded agent.
bool isForwardedAgent(std::string_view path);

}  // namespace RemoteEnvironmentFilter

}  // namespace kestrow
