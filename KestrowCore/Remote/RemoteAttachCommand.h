#pragma once

#include <string>
#include <string_view>

// The command line a person can run in a terminal of their own to attach to a session held in
// the application's tmux on a machine.
namespace kestrow::RemoteAttachCommand {

// Not empty, not beginning with "=", and only letters, digits and "@%+=:,./-_".
bool isPlain(std::string_view word);
// A plain word as it is; any other quoted twice: once for this computer's shell and once for
// the machine's.
std::string remoteWord(std::string_view word);
// "ssh -t <destination> <tmux> -u -S <socket> attach -t <session>"; a socket under the home
// folder is written "\~/" and the rest when that rest is plain.
std::string make(std::string_view destination, std::string_view tmux, std::string_view socket, std::string_view home,
                 std::string_view session);

}  // namespace kestrow::RemoteAttachCommand
