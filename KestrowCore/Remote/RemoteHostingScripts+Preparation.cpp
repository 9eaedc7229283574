/*
 * Builds the script that installs the tmux configuration and then starts a short-lived session to
 * prove that the server keeps its environment and reports its pane. The script prints
 * tab-separated records, and the reader judges by the verify record alone, so a configuration that
 * could not be written is not by itself a problem.
 */
#include "KestrowBase/Sha256.h"
#include "KestrowBase/Text.h"
#include "KestrowBase/Uuid.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tmux/TmuxServer.h"

#include <cstdio>

// Bringing the application's tmux on a machine up to date and proving it holds a session.

namespace kestrow::RemoteHostingScripts {

using RemoteQuoting::singleQuoted;

// Eight digest bytes give sixteen hex digits after the fixed words, so a changed body shows as a
// changed line.
std::string marker(std::string_view configurationBody) {
    const Sha256::Digest digest = Sha256::digest(configurationBody);
    std::string line = "# kestrow-config ";
    for (std::size_t i = 0; i < 8; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        line += pair;
    }
    return line;
}

RemoteScript prepare(const RemoteHeldTmux& server, std::string_view configuration) {
    const std::string plain = tmux(server, false);
    const std::string staging = server.configuration + ".new";
    // Only this line is compared with the file on the machine, so a configuration whose first line
    // stays the same is not written again.
    const std::string firstLine(configuration.substr(0, configuration.find('\n')));
    // The random part keeps the probes of two connects apart, so neither reads or kills the
    // other's session.
    const std::string probe = "kscheck-" + Uuid::random().lowercaseText().substr(0, 8);
    // The leading "=" makes tmux match the whole name instead of a prefix.
    const std::string exact = singleQuoted("=" + probe);
    const std::string check = "KESTROW_CHECK=" + RemoteToken::make("");
    std::string script = "ks_conf=" + singleQuoted(server.configuration) + "\n";
    // tmux's source-file reads its argument as a glob pattern.
    script += "ks_conf_pattern=" + singleQuoted(TmuxServer::globLiteral(server.configuration)) + "\n";
    script += "ks_sock=" + singleQuoted(server.socket) + "\n";
    script += "ks_have=''\n";
    // The braces put a failed redirection's message under 2>/dev/null too; a missing file leaves
    // ks_have empty.
    script += "{ IFS= read -r ks_have < \"$ks_conf\"; } 2>/dev/null\n";
    script += "if [ \"$ks_have\" = " + singleQuoted(firstLine) + " ]; then\n";
    script += "  printf 'config\\tsame\\n'\n";
    script += "else\n";
    script += RemoteScript::writeFile(bytesOf(configuration), staging, false);
    // Moving the finished file into place within one folder replaces the old one in a single step,
    // so tmux does not read half a file.
    script += "  if [ -f " + singleQuoted(staging) + " ] && mv -f " + singleQuoted(staging) + " \"$ks_conf\"; then\n";
    script += "    printf 'config\\twritten\\n'\n";
    // A running server has read its configuration already and must be told to read it again;
    // without a socket there is none to tell.
    script += "    [ -S \"$ks_sock\" ] && " + plain + " source-file \"$ks_conf_pattern\" >/dev/null 2>&1\n";
    script += "  else\n";
    script += "    printf 'config\\tfailed\\n'\n";
    script += "  fi\n";
    script += "fi\n";
    // The sleep ends the probe by itself should the kill below not be reached.
    script += "if ks_e=$(" + tmux(server, true) + " new-session -d -s " + singleQuoted(probe) +
              " -x 80 -y 24 -c \"$HOME\" -e " + singleQuoted(check) + " -- sleep 30 2>&1 </dev/null); then\n";
    script += "  ks_v=$(" + plain + " show-environment -t " + exact + " KESTROW_CHECK 2>/dev/null)\n";
    script += "  ks_p=$(" + plain + " list-panes -t " + exact + " -F '#{pane_pid}' 2>/dev/null)\n";
    // Comes after both reads, which need the session, and before the verdicts, so none of them
    // leaves it behind.
    script += "  " + plain + " kill-session -t " + exact + " >/dev/null 2>&1\n";
    script += "  if [ \"$ks_v\" != " + singleQuoted(check) + " ]; then\n";
    script += "    printf 'verify\\tfailed\\ttmux did not keep a session'\"'\"'s environment\\n'\n";
    script += "  elif [ -z \"$ks_p\" ]; then\n";
    script += "    printf 'verify\\tfailed\\ttmux did not report a session'\"'\"'s pane\\n'\n";
    script += "  else\n";
    script += "    printf 'verify\\tok\\n'\n";
    script += "  fi\n";
    script += "else\n";
    // Tabs and line breaks become blanks, so the reason stays one field of one record.
    script += "  printf 'verify\\tfailed\\t%s\\n' \"$(printf '%s' \"$ks_e\" | tr '\\t\\n' '  ')\"\n";
    script += "fi\n";
    script += "printf 'end\\n'";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

std::optional<Preparation> preparation(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    // Begins as a problem, so output without a verify record does not pass for success.
    Preparation outcome{"tmux said nothing about the round trip"};
    for (const Record& record : *all) {
        if (record.front() != "verify") continue;
        if (record.size() >= 2 && record[1] == "ok") {
            outcome.problem = std::nullopt;
            continue;
        }
        const std::string reason = record.size() > 2 ? text::joined(Record(record.begin() + 2, record.end()), "\t") : "";
        outcome.problem = reason.empty() ? "tmux could not start a session" : "tmux could not start a session: " + reason;
    }
    return outcome;
}

}  // namespace kestrow::RemoteHostingScripts
