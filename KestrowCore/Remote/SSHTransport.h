#pragma once

#include "KestrowCore/Remote/RemoteHeldTmux.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// How to reach one machine with the computer's OpenSSH client, and every ssh argument list the
// application uses: nobody else assembles ssh options. The destination always follows "--", so
// it can never be read as an option, and every set that rides the master names the control path
// on the command line, so the person's own masters and sockets are never used.
struct SSHTransport {
    using Environment = std::map<std::string, std::string>;

    // "ConnectTimeout=" of the master and of a connection of its own, in seconds.
    static constexpr int connectTimeout = 15;

    std::filesystem::path executable{};
    // As the person entered it: a host or alias, optionally "user@" in front, or the same behind
    // "ssh://" with ":port" after it.
    std::string destination{};
    std::filesystem::path controlDirectory{};
    // Laid over this process's environment for every ssh process started from this transport.
    Environment environment{};

    // "/usr/bin/ssh".
    static std::filesystem::path systemSSH();

    // The control folder's path without trailing "/" (a lone "/" kept), then "/%C".
    std::string controlPath() const;

    // The master for the machine connection: its options, "BatchMode=yes", "-N", "--", destination.
    std::vector<std::string> masterArguments() const;
    // The same master without BatchMode, for a terminal where ssh may ask the person.
    std::vector<std::string> signInArguments() const;
    // "-O check" and "-O exit" over the control socket.
    std::vector<std::string> checkArguments() const;
    std::vector<std::string> exitArguments() const;
    // "-G": the effective configuration for the destination, without connecting.
    std::vector<std::string> configArguments() const;
    // One channel that can only ride an existing master (a proxy command that always fails,
    // batch mode), with a pseudo-terminal and no escape character, or with none.
    std::vector<std::string> channelArguments(std::string_view remoteCommand, bool terminal) const;
    // The channel set running "true": proves that the master carries channels.
    std::vector<std::string> probeArguments() const;
    // A connection of its own that neither uses nor becomes a master, without prompts.
    std::vector<std::string> ownConnectionArguments(std::string_view remoteCommand) const;

    // The viewer of a session held in the application's tmux there: a terminal channel riding the
    // master that attaches to exactly that session. Throws RemoteQuoting::Refusal for a word that
    // cannot stand on a terminal command line, and TmuxServer::UnsafeSessionName: the name crosses
    // the computer's shell in single quotes (where no quote can be escaped) and then tmux's own
    // command parser.
    std::vector<std::string> viewerArguments(const RemoteHeldTmux& tmux, std::string_view session) const;
    // A direct session's own connection running its run file: a terminal, no escape character, no
    // prompts, lost after three keep-alives 10 s apart. Throws RemoteQuoting::Refusal.
    std::vector<std::string> directSessionArguments(std::string_view runFile) const;

    // ssh's words for a machine that refused one more session over the shared connection.
    static bool isRefusedSession(std::string_view errorText);
    // The control socket path named by the configuration set's output: the rest of the first
    // line whose first word, lower-cased, is "controlpath"; none when no line has one.
    static std::optional<std::string> controlPathInConfig(std::string_view config);
    // False for the empty text, one beginning with "-", and one holding a NUL, a white space or a
    // line break of any kind.
    static bool isUsableDestination(std::string_view destination);
    // The name proposed for a new computer: the host part without scheme, user, port and
    // trailing "/" (an IPv6 address in brackets without its brackets).
    static std::string suggestedName(std::string_view destination);

    bool operator==(const SSHTransport&) const = default;

private:
    std::vector<std::string> masterOptions() const;
};

}  // namespace kestrow
