#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/GitObservation.h"
#include "KestrowModel/MachineState.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/ReadOnlyCause.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowUI/Common/GitKeptReading.h"
#include "KestrowUI/Machines/MachineCopying.h"

#include <optional>
#include <string>

namespace kestrow {

// The words for machines and their states in the window.
namespace MachineWording {

// The name and " is not connected", " is still connecting", " needs you to sign in",
// " needs you in Settings › Remote Computers" or " is unreachable".
std::string notConnectedClause(const std::string& name, const std::optional<MachineState>& state);
// Why a session cannot start on the machine now.
std::string cantStartThere(const std::string& name, const std::optional<MachineState>& state);
// The machine's entry in the "Run on:" choice.
std::string machineChoice(const std::string& name, const std::optional<MachineState>& state);
std::string agentNotFound(ProviderID provider, const std::string& machineName);
// What an empty session list says of a machine whose sessions are not all here yet: being
// copied wins, then being read, then the machine's connection state.
struct EmptyList {
    std::string title;
    std::string description;
    bool operator==(const EmptyList&) const = default;
};
EmptyList emptyList(const std::string& name, const std::optional<MachineState>& state,
                    const std::optional<MachineCopying>& copying, bool firstSyncDone);
// A path on the machine with its home folder written "~"; only a whole home folder is
// abbreviated, and a home of "/" or none leaves the path as it is.
std::string abbreviated(const std::string& path, const std::optional<std::string>& home);
// The help of a live git status of a folder on the machine.
std::string gitDetail(const GitStatus& status, const std::string& name);
// The help of a status kept from an earlier reading: how long ago it was read and why no newer
// one came.
std::string gitKept(const GitKeptReading& kept, const std::string& name, Date now);

// Why a file on the machine cannot be opened: a lower-case clause.
std::string cantOpen(const ProjectFileError& error, const std::string& name, const std::optional<MachineState>& state);
// Why a save could not reach the machine: for noAnswer the name and " is unreachable", for
// tooManyChannels the name and " has too many open terminals for a save to reach it; close one",
// otherwise notConnectedClause.
std::string cantBeAsked(const ProjectFileError& error, const std::string& name, const std::optional<MachineState>& state);
// Why the machine refused a save: a lower-case clause.
// Why a file could not be made on the machine NAME.
std::string cantCreate(const ProjectFileError& error, const std::string& name, const std::optional<MachineState>& state);
// Why a move, rename, removal or new folder of ENTRY was refused on the machine NAME.
std::string whyNotChanged(const ProjectFileError& error, const std::string& entry, const std::string& name,
                          const std::optional<MachineState>& state);
std::string whyNotSaved(const ProjectFileError& error, const std::string& name);
// The sentence of a machine whose files open read-only.
std::string readOnlyFiles(ReadOnlyCause cause, const std::string& name);
// The mark beside an unsaved file on a machine that is out of reach, and the quit question's
// sentence about it: "(… is not connected, so it can't be saved)" and "… is not connected, so
// it can't be saved. Your changes will be lost if you quit." (the clause as notConnectedClause).
std::string cantBeSaved(const std::string& name, const std::optional<MachineState>& state);
std::string quitBody(const std::string& name, const std::optional<MachineState>& state);
// A machine's refusal words made to fit inside a sentence: trimmed, without final periods, the
// first letter lower-cased unless the words start with an acronym; "refused" when none are left.
std::string refusal(const std::string& text);
// A folder the machine would not list: "Can't be read: " + refusal(reason) + " on " + name + ".".
std::string folderCantBeRead(const std::string& reason, const std::string& name);
// A listing's notice worded for the machine NAME ("The computer …" and "Its files can't be listed…"
// name it); `kept`: the files shown are those of an earlier listing. None stays none.
std::optional<std::string> listingNotice(const std::optional<std::string>& notice, const std::string& name, bool kept);

}  // namespace MachineWording

}  // namespace kestrow
