/*
 * Puts together the English sentences for the tree's notice rows and for the help line of a large
 * folder. Counts of names and entries go through one helper, so they follow the user's number
 * format.
 */
#include "KestrowUI/FileTree/FileTreeWording.h"

#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachineWordingChecks.h"

#include <QLocale>

namespace kestrow::FileTreeWording {

namespace {

// The default locale groups the digits: 12000 becomes "12,000" under US English. The cast picks
// one toString() overload whatever type size_t is.
std::string counted(std::size_t count) {
    return QLocale().toString(static_cast<qulonglong>(count)).toStdString();
}

}  // namespace

std::string namesCantBeShown(std::size_t count) {
    if (count == 1) return "1 name can't be shown";
    return counted(count) + " names can't be shown";
}

std::string noticeText(const FileNotice::Kind& kind, const std::optional<MachineBadge>& machine) {
    const std::string name = machine ? machine->name : "another computer";
    const std::optional<MachineState> state = machine ? machine->state : std::nullopt;
    // Holds references to the two locals above, so it must not outlive this call. std::visit needs
    // an overload for every kind, so a new kind of notice fails to compile until it has a sentence
    // here.
    struct Words {
        const std::string& name;
        const std::optional<MachineState>& state;
        std::string operator()(const FileNotice::CantBeRead& notice) const {
            return MachineWording::folderCantBeRead(notice.reason, name);
        }
        std::string operator()(const FileNotice::NamesCantBeShown& notice) const { return namesCantBeShown(notice.count); }
        std::string operator()(const FileNotice::ListingNotice& notice) const { return notice.text; }
        std::string operator()(const FileNotice::UnreadWhileAway&) const {
            return "Can't be read while " + MachineWording::notConnectedClause(name, MachineWording::unanswered(state)) + ".";
        }
        std::string operator()(const FileNotice::TooManyTerminals&) const {
            return name + " has too many open terminals for its files to be read; close one.";
        }
    };
    return std::visit(Words{name, state}, kind);
}

// Only the entry count is grouped: 30 and 12000 give "Refreshed every 30 s: this folder has 12,000
// entries." under US English.
std::string refreshedEvery(int seconds, std::size_t entries) {
    return "Refreshed every " + std::to_string(seconds) + " s: this folder has " + counted(entries) + " entries.";
}

}  // namespace kestrow::FileTreeWording
