/*
 * Finds out whether a shell is at its prompt or has another program in front of it. foreground()
 * writes a sh script that compares the shell's process group with its terminal's foreground group,
 * and foregroundAnswer() reads the tab-separated reply. The script closes its reply with an end
 * line, without which completeRecords() rejects it.
 */
#include "KestrowCore/Remote/RemoteHostingScripts.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/RemoteScript.h"

namespace kestrow::RemoteHostingScripts {

namespace {

// A missing, negative, zero or non-numeric foreground group is no group.
constexpr std::string_view usableGroup = "case $ks_t in ''|-*|0|*[!0-9]*) ks_t='' ;; esac\n";
// An empty ks_s means the shell was not found; end is still printed so that the reply counts as
// complete.
constexpr std::string_view goneWithoutShell =
    "if [ -z \"$ks_s\" ]; then printf 'gone\\n'; printf 'end\\n'; exit 0; fi\n";

}  // namespace

RemoteScript foreground(std::int32_t shellPid, RemoteSystem system) {
    const std::string pid = std::to_string(shellPid);
    std::string script;
    if (system == RemoteSystem::darwin) {
        script = "ks_s=$(ps -o pgid=,tpgid= -p " + pid + " 2>/dev/null)\n";
        script += goneWithoutShell;
        script += "set -- $ks_s\nks_g=$1; ks_t=$2\n";
        script += usableGroup;
        script += "if [ -n \"$ks_t\" ] && [ \"$ks_t\" != \"$ks_g\" ]; then\n";
        script += "  ks_c=$(ps -o comm= -p \"$ks_t\" 2>/dev/null)\n  ks_c=${ks_c##*/}\n";
    } else {
        // The command name stands in brackets in the stat line and may itself contain ") ", so the
        // cut below runs to the last one. With pid and name gone, field five becomes $3 and field
        // eight $6.
        script = "ks_s=''\n{ IFS= read -r ks_s < /proc/" + pid + "/stat; } 2>/dev/null\n";
        script += goneWithoutShell;
        // The fields after the command name: the group is the stat line's fifth, the terminal's
        // foreground group its eighth.
        script += "set -- ${ks_s##*\") \"}\nks_g=$3; ks_t=$6\n";
        script += usableGroup;
        script += "if [ -n \"$ks_t\" ] && [ \"$ks_t\" != \"$ks_g\" ]; then\n";
        script += "  ks_c=''\n  { IFS= read -r ks_c < \"/proc/$ks_t/comm\"; } 2>/dev/null\n";
    }
    script += "  printf 'front\\t%s\\n' \"${ks_c:-a program}\"\nelse\n  printf 'prompt\\n'\nfi\nprintf 'end\\n'";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

// Gives a name only for a front reply; prompt, gone and a cut-off reply all give nullopt. A name
// that held tabs is joined again from its fields.
std::optional<std::string> foregroundAnswer(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    const Record& first = all->front();
    if (first.empty() || first.front() != "front") return std::nullopt;
    const std::string name = text::joined(Record(first.begin() + 1, first.end()), "\t");
    return name.empty() ? std::string("a program") : name;
}

}  // namespace kestrow::RemoteHostingScripts
