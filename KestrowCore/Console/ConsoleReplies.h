#pragma once

#include "KestrowCore/Console/ConsolePlace.h"
#include "KestrowCore/Console/ConsoleQuestionReply.h"
#include "KestrowModel/ConsoleReplies.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts the phone console sends back to the phone around its listings, and the text
// functions every reply uses. The phone renders replies as Markdown: names and paths from the
// person's data go through `literal` and `literalPath`.
namespace kestrow {

enum class ConsoleSection { running, recent, earlier, projects, recentFolders };

std::string_view title(ConsoleSection section);

// One numbered row of a listing.
struct ConsoleRow {
    std::optional<ConsoleSection> section = std::nullopt;
    std::string label;
    std::optional<std::string> detail = std::nullopt;

    // "name · project, project (folder gone)"; the texts are taken as given.
    static ConsoleRow session(const std::string& name, const std::vector<std::string>& projects,
                              std::optional<std::string> detail, bool folderGone, std::optional<ConsoleSection> section);
    static ConsoleRow place(const ConsolePlace& place, std::optional<ConsoleSection> section);

    bool operator==(const ConsoleRow&) const = default;
};

namespace ConsoleReplies {

struct Footer {
    enum class Kind { sessions, startPlaces, listPlaces };
    Kind kind;
    std::string parentFolder{};
    bool withPrompt = false;

    static Footer sessions() { return {Kind::sessions}; }
    static Footer startPlaces(std::string parentFolder, bool withPrompt) {
        return {Kind::startPlaces, std::move(parentFolder), withPrompt};
    }
    static Footer listPlaces() { return {Kind::listPlaces}; }

    std::string text(bool hasMore) const;
    bool operator==(const Footer&) const = default;
};

std::string page(const std::optional<std::string>& title, const std::vector<ConsoleRow>& rows, int numberedFrom,
                 bool hasMore, const Footer& footer);

std::string list(const std::vector<ConsoleRow>& rows, int numberedFrom, bool hasMore);
std::string listIn(const std::string& place, const std::vector<ConsoleRow>& rows, int numberedFrom, bool hasMore);
std::string search(const std::string& query, const std::vector<ConsoleRow>& rows, int numberedFrom, bool hasMore);
std::string newList(const std::vector<ConsoleRow>& rows, int numberedFrom, bool hasMore, const std::string& parentFolder,
                    bool withPrompt);
std::string places(const std::string& matching, bool isNear, const std::vector<ConsoleRow>& rows, int numberedFrom,
                   bool hasMore, const Footer& footer);
std::string nothingCalled(const std::string& name, const Footer& footer);
std::string listingIsOld(const std::string& listing);
std::string noSuchNumber(int number, int shown);
inline constexpr std::string_view nothingMore = "That's all of the last list.";
inline constexpr std::string_view sessionGone = "That session isn't there any more. \"list\" shows what is there now.";
std::string help(const std::string& parentFolder);

// Resuming. Titles, folders, names and machines come prepared for the phone (through `literal`).
inline constexpr std::string_view nothingToCancel = "Nothing is waiting to be cancelled.";
inline constexpr std::string_view projectGone =
    "That project isn't there any more. \"new\" lists where a session can start.";
inline constexpr std::string_view alreadyRunningUnnamed =
    "Already running, in your Code list under the name it already had.";
inline constexpr std::string_view alreadyRunningNotInCodeList =
    "Already running, but it isn't in your Code list right now.";
inline constexpr std::string_view resumingUnderItsName =
    "Starting. It should be back in your Code list in a moment, under the name it already had.";
inline constexpr std::string_view resumingInNewEntry = "Starting. It should be in your Code list in a moment.";
// A title already made a code span stands as it is; any other goes in single quotes.
std::string titled(std::string_view title);
std::string alreadyRunning(std::string_view name);
std::string resumed(std::string_view title, std::string_view folder, std::string_view name);
std::string resumedUnderItsName(std::string_view title, std::string_view folder);
std::string resumedInNewEntry(std::string_view title, std::string_view folder);
std::string resuming(std::string_view name);
std::string runningOutsideKestrow(std::string_view title);
std::string cannotResume(std::string_view title, std::string_view reason);
std::string folderGone(std::string_view title);
std::string notAnswering(std::string_view machine);
std::string resumeFailed(std::string_view title, std::string_view reason);

// Launches from the phone. Places, folders and machines come prepared for the phone.
enum class PromptFate { sent, waiting, failed };
std::string place(std::string_view folder, const std::optional<std::string>& project);
std::string started(std::string_view place, std::optional<PromptFate> prompt);
std::string starting(std::string_view place, bool hasPrompt, bool screenUnseen);
std::string couldNotStop(std::string_view folder);
std::string notUpInTime(std::string_view folder);
std::string endedAtStart(std::string_view folder);
std::string startFailed(std::string_view folder, std::string_view reason);

// Projects and folders.
std::string projectHasNoFolders(std::string_view project);
std::string folderDidNotAnswer(std::string_view folder);
std::string folderMissing(std::string_view folder);
std::string machineNotConnected(std::string_view machine);
std::string notAPlace(int number);
std::string folderExists(std::string_view name, std::string_view parent);
std::string madeFolder(std::string_view name, std::string_view parent);
std::string folderNotMade(std::string_view name, std::string_view parent, std::string_view reason);

// Start-up questions relayed to the phone, and what became of the answer.
ConsoleQuestionKind kind(const Question& question);
std::string question(const Question& question);
std::string answerHelp(ConsoleQuestionKind kind);
std::string notAChoice(ConsoleQuestionKind kind);
std::string answered(std::string_view label);
std::string enabled(const std::vector<std::string>& labels);
inline constexpr std::string_view rejectedAll = "Rejected all of them.";
std::string cancelled(std::string_view folder);
std::string questionTimedOut(std::string_view folder);
std::string questionAbandoned(std::string_view folder);
inline constexpr std::string_view questionChanged =
    "The screen changed before the answer was pressed. Here is what it asks now:";
inline constexpr std::string_view screenChanged =
    "The screen changed before the answer was pressed, so nothing more was.";
std::string couldNotPress(std::string_view reason);
inline constexpr std::string_view questionCameUp = "That wasn't done: a session you started is waiting on this first.";
inline constexpr std::string_view nothingToPress =
    "Nothing on that screen can be answered from here. Reply \"cancel\" to stop it, or answer it at the Mac.";
// The last twenty lines of a screen that is no question, blank lines around it dropped.
std::string waitingAtTheComputer(std::string_view folder, std::string_view screen);

// The text, or the text as a Markdown code span when it holds a mark or begins a block.
std::string literal(std::string_view text);
// A path shown as it is unless its marks would be read as Markdown; a leading "~" alone never is.
std::string literalPath(std::string_view path);
bool startsABlock(std::string_view text);
// The path with the home folder written "~".
std::string displayPath(std::string_view path, std::string_view home);
// Two parts of one reply: on one line, or on two when the second holds a line break.
std::string joined(std::string_view first, std::string_view second);
// The reason, trimmed, as one sentence ending in a stop.
std::string sentence(std::string_view reason);

}  // namespace ConsoleReplies

namespace ListWords {
// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& names);
}  // namespace ListWords

}  // namespace kestrow
