#pragma once

#include "KestrowModel/MachineCheck.h"
#include "KestrowModel/MachineRemoval.h"
#include "KestrowModel/MachineState.h"
#include "KestrowModel/MachineStatus.h"
#include "KestrowModel/RemoteFileSupport.h"
#include "KestrowModel/RemoteTmuxSupport.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The words for computers in the settings: their checklists, states, removal and icons.
namespace MachineWording {

// The mark of one checklist line.
enum class Verdict { pending, passed, caution, failed };
struct CheckLine {
    Verdict verdict = Verdict::pending;
    std::string text;
    bool operator==(const CheckLine&) const = default;
};
// The words of the remove-computer question.
struct RemovalDialog {
    std::string title;
    std::string message;
    std::string confirm;
    bool operator==(const RemovalDialog&) const = default;
};

// A machine that did not answer a request reads as still connecting, not as not connected.
std::optional<MachineState> unanswered(const std::optional<MachineState>& state);
// A byte count in decimal units: "999 bytes", "1 KB", "1.0 MB".
std::string size(std::int64_t bytes);
// The one-line state of a machine in the settings.
std::string stateLine(const MachineStatus& status);
// The tooltip of a badge whose machine needs the person.
std::string needsYouTooltip(const std::string& name, const MachineAttention& attention);
// Why a session there ends with the connection; none when tmux holds it.
std::optional<std::string> notKeptRunning(const std::string& name, const RemoteTmuxSupport& tmux);
std::string listedButNotStarted(const std::string& name);
// Why Moorwick's folder on the machine cannot be deleted now.
std::string folderStaysBecause(const std::string& name, const MachineState& state);
std::string notCopiedYet(const std::string& name, const std::optional<MachineState>& state);
std::string mirrorSentence(const std::string& name, std::int64_t bytes);
inline constexpr const char* welcomeSentence = "Sessions on remote computers are copied to this computer so that they can be listed.";
// `runningPhrase` words the busy shells' programs ("“vim” is running"); `sessionName` names a
// running session when it can.
RemovalDialog removalDialog(const std::string& name, const MachineRemoval& removal,
                            const std::function<std::optional<std::string>(const SessionKey&)>& sessionName,
                            const std::function<std::string(const std::vector<std::string>&)>& runningPhrase);
std::string busyTerminals(const std::string& runningPhrase, std::size_t programs, const std::string& name);
std::string unsavedFilesClose(int count, const std::string& name);
// The checklist: a line's label, and its mark and words.
std::string title(MachineCheck::Item item);
CheckLine line(const MachineCheck& check, const std::string& name,
               const std::function<std::optional<std::string>(const MachineID&)>& addedAs,
               const std::optional<std::string>& home);
CheckLine files(const RemoteFileSupport& support);
CheckLine tmux(const RemoteTmuxSupport& support, const std::string& name);
// What an older tmux lacks, as one sentence; none without losses.
std::optional<std::string> lossesSentence(const std::vector<RemoteTmuxSupport::Loss>& losses);
// A whole number of seconds in words, in its largest unit: "2 minutes", "1 day".
std::string durationInWords(std::int64_t seconds);
// The spoken name of a machine icon; an unknown symbol is its own name.
std::string iconName(const std::string& symbol);
std::string gitFromTranscriptBecause(const std::string& reason);
std::string gitFromTranscriptOn(const std::string& name);
}  // namespace MachineWording

}  // namespace kestrow
