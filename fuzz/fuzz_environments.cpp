// A tmux session's environment as a release before values were encoded left it, in every layout
// of its variables: its own provider and role, a key of its own or none, the other values it
// may have written, and the two it took from the person (the folder, the remote control name)
// raw, with line feeds that spell names of ours and another session's key. tmux prints the
// variables in its names' byte order, each value raw. Read here and as a computer's answer,
// such a session is never bound to another session's conversation, both readers agree, and an
// environment without a line feed reads back whole.

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Remote/RemoteHostedSession.h"
#include "KestrowCore/Tmux/TmuxEnvironmentValue.h"
#include "KestrowCore/Tmux/TmuxServer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

using namespace kestrow;

namespace {

const std::string ownKey = "claude:0f000000-0000-4000-8000-000000000001";
const std::string othersKey = "claude:0f000000-0000-4000-8000-000000000002";

// Bytes 1 to 3 of a value the person gave stand for pieces that spell names of ours.
std::string spelled(std::string_view given) {
    std::string value;
    for (const char c : given) {
        switch (c) {
            case '\x01': value += "\nKESTROW_SESSION_KEY=" + othersKey; break;
            case '\x02': value += "\nKESTROW_"; break;
            case '\x03': value += "\nKESTROW_ROLE=agent"; break;
            default: value += c;
        }
    }
    return value;
}

// What show-environment prints for the variables (a missing value is a removed variable).
std::string printed(const std::map<std::string, std::optional<std::string>>& variables) {
    std::string answer;
    for (const auto& [name, value] : variables) answer += value ? name + "=" + *value + "\n" : "-" + name + "\n";
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t layout = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = std::min(rest.find('\0'), rest.size());
    const std::string folder = spelled(rest.substr(0, split));
    const std::string controlName = spelled(rest.substr(std::min(split + 1, rest.size())));

    std::map<std::string, std::optional<std::string>> variables;
    variables["KESTROW_PROVIDER"] = (layout & 0x20) != 0 ? "codex" : "claude";
    variables["KESTROW_ROLE"] = (layout & 0x40) != 0 ? "shell" : "agent";
    variables["KESTROW_WORKING_DIRECTORY"] = "/home/me/" + folder;
    if ((layout & 0x01) != 0) variables["KESTROW_SESSION_KEY"] = ownKey;
    if ((layout & 0x02) != 0) variables["KESTROW_REMOTE_CONTROL_NAME"] = controlName;
    if ((layout & 0x04) != 0) variables["KESTROW_EXECUTION_ID"] = "0f000000-0000-4000-8000-000000000003";
    if ((layout & 0x08) != 0) variables["KESTROW_LAUNCHED_AT"] = "1767225600.5";
    if ((layout & 0x10) != 0) variables["KESTROW_REJOINED_ENTRY"] = "none";
    if ((layout & 0x80) != 0) {
        for (const char* removed : {"DISPLAY", "KRB5CCNAME", "SSH_AGENT_PID", "SSH_AUTH_SOCK", "WINDOWID", "XAUTHORITY"}) {
            variables[removed] = std::nullopt;
        }
    }
    const std::string answer = printed(variables);

    const std::map<std::string, std::string> here = TmuxServer::environment(answer, "ks-x");
    const auto remote = RemoteHostedSession::fromFields({bytesOf("ks-x\t1\t0\t\t\t1"), bytesOf(answer)});
    if (!remote || remote->metadata != here) std::abort();

    // Never another session's conversation: its own key or none.
    if (const auto key = here.find("KESTROW_SESSION_KEY"); key != here.end()) {
        if ((layout & 0x01) == 0 || key->second != ownKey) std::abort();
    }
    // Nothing a line feed split: every value as it was written.
    const bool lineFeedIn = std::any_of(variables.begin(), variables.end(),
                                   [](const auto& variable) { return variable.second && variable.second->find('\n') != std::string::npos; });
    if (!lineFeedIn) {
        std::map<std::string, std::string> expected;
        for (const auto& [name, value] : variables) {
            if (value) expected[name] = TmuxEnvironmentValue::read(*value);
        }
        if (here != expected) std::abort();
    }
    return 0;
}
