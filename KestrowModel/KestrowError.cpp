/*
 * Builds the application's errors together with the words people read. Each maker picks a kind and
 * packs what it knows into a payload; the constructor then words the message, the recovery
 * suggestion and the underlying cause once, from that payload. A reason reaches the reader in the
 * suggestion for some kinds and in the message for others, while the file kinds keep it only as
 * the underlying cause. A new kind needs both a maker and a case in the constructor's switch.
 */
#include "KestrowModel/KestrowError.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"

#include <fmt/format.h>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// What one case of the switch decides: both parts are set in one assignment, so that no case can
// forget to say whether it has a suggestion.
struct Wording {
    std::string message;
    std::optional<std::string> recoverySuggestion;
};

// None for a blank clause, so a reason that says nothing leaves the suggestion out instead of
// showing a lone period.
std::optional<std::string> sentence(const std::string& clause) { return KestrowError::asSentence(clause); }

// The name people know a file by: its last component, or the whole path when it has none.
std::string nameOf(const fs::path& path) { return FilePathText::name(path.native()); }

// Only truly empty text becomes none. Nothing is trimmed here, so the cause keeps the exact words
// that came in, unlike the sentence made from them.
std::optional<std::string> present(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

// The body reads payload_, not the parameter, which has been moved from by then. The switch has no
// default: a kind without a case would end up with an empty message.
KestrowError::KestrowError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {
    auto agent = payload_.provider ? std::string(displayName(*payload_.provider)) : std::string("The agent");
    const std::string& text = payload_.text;
    const std::string file = nameOf(payload_.path);
    Wording wording;
    // Set before the switch so that a case can take it back, as projectNameInUse does.
    underlying_ = present(text);
    switch (kind_) {
    case Kind::store:
        // The reason becomes the suggestion: "the disk is full" is shown as "The disk is full."
        wording = {"Moorwick couldn’t use its session database.", sentence(text)};
        break;
    case Kind::message:
        // A sentence for people stands as it is; a reason clause handed on from a failed launch
        // ("tmux would not show %3") reads as a sentence; a blank one still says what failed.
        wording = {sentence(text).value_or("The terminal couldn’t be opened."), std::nullopt};
        break;
    case Kind::wrapped:
        // Here the description is the message itself, so a blank one needs a fallback; otherwise
        // the person would see an empty error.
        wording = {sentence(text).value_or("The operation couldn’t be completed."), std::nullopt};
        break;
    case Kind::notInstalled:
        wording = {fmt::format("{} wasn’t found on this computer.", agent),
                   fmt::format("Install {}, or choose its program in the Agents settings.", agent)};
        break;
    case Kind::unavailable:
        wording = {fmt::format("{} can’t be used.", agent), sentence(text)};
        break;
    case Kind::missingFolder:
        // The whole path is given, not just the last component as for files, because the person
        // has to see where the folder was expected.
        wording = {fmt::format("The folder “{}” can’t be found.", payload_.path.string()),
                   "It may have been moved, renamed or deleted."};
        break;
    case Kind::launchFailed:
        wording = {fmt::format("{} couldn’t be started.", agent), sentence(text)};
        break;
    case Kind::launchRefused:
        wording = {fmt::format("{} wasn’t started.", agent), sentence(text)};
        break;
    case Kind::unreadableSource:
        // The cause isn't shown in either part; it stays available in underlying_.
        wording = {fmt::format("{}’s file “{}” couldn’t be read.", agent, file), std::nullopt};
        break;
    case Kind::transcriptDeleted:
        wording = {"This conversation’s transcript is gone.",
                   "Without its transcript the conversation can’t be resumed."};
        break;
    case Kind::nothingSaved:
        wording = {"Nothing of this conversation was saved.",
                   "Without a transcript there is nothing to resume; a new session can start in its folder."};
        break;
    case Kind::cannotResume:
        wording = {fmt::format("{} can’t resume this conversation.", agent), std::nullopt};
        // The version only explains the refusal, so the message stands without it when it isn't
        // known.
        if (payload_.version) {
            wording.recoverySuggestion = fmt::format("The installed version of {} is {}.", agent, *payload_.version);
        }
        break;
    case Kind::agentUpdating:
        wording = {fmt::format("{} is being updated.", agent), "Try again when the update has finished."};
        break;
    case Kind::nothingToRestart:
        wording = {fmt::format("This {} session can’t be restarted.", agent),
                   "Moorwick doesn’t know which conversation it is running."};
        break;
    case Kind::processDidNotStop:
        wording = {fmt::format("The {} process didn’t stop.", agent), "Quit it in its terminal and try again."};
        break;
    case Kind::couldNotStop:
        // Process 4211 on "build-box" reads "Moorwick couldn’t stop process 4211 on build-box.";
        // without a machine name the sentence ends after the number. couldNotStop always passes a
        // pid, so the 0 serves only a payload made without one.
        wording = {payload_.machineName
                       ? fmt::format("Moorwick couldn’t stop process {} on {}.", payload_.pid.value_or(0),
                                     *payload_.machineName)
                       : fmt::format("Moorwick couldn’t stop process {}.", payload_.pid.value_or(0)),
                   "The conversation is still running in it, so it wasn’t resumed here."};
        break;
    case Kind::updateNotOffered:
        wording = {fmt::format("{} wasn’t updated.", agent), sentence(text)};
        break;
    case Kind::updateFailed:
        // Unlike updateNotOffered, whose text is shown as the suggestion, a failed update keeps
        // its text only as the underlying cause.
        wording = {fmt::format("{} couldn’t be updated.", agent), std::nullopt};
        break;
    case Kind::unusableProjectName:
        wording = {"A project needs a name.", "Type a different name."};
        break;
    case Kind::projectNameInUse:
        wording = {fmt::format("There is already a project named “{}”.", text), "Choose a different name."};
        // For this kind the text is the project's name, not a cause, so what was stored before the
        // switch is cleared.
        underlying_ = std::nullopt;
        break;
    case Kind::cannotOpen:
        wording = {fmt::format("“{}” couldn’t be opened.", file), std::nullopt};
        break;
    case Kind::cannotSave:
        wording = {fmt::format("“{}” couldn’t be saved.", file), std::nullopt};
        break;
    case Kind::cannotCreate:
        wording = {fmt::format("“{}” couldn’t be created.", file), std::nullopt};
        break;
    case Kind::createFileFailed:
        wording = {fmt::format("The file “{}” couldn’t be created.", file), std::nullopt};
        break;
    case Kind::createFolderFailed:
        wording = {fmt::format("The folder “{}” could not be made.", file), std::nullopt};
        break;
    case Kind::renameFailed:
        wording = {fmt::format("“{}” couldn’t be renamed.", file), std::nullopt};
        break;
    case Kind::moveFailed:
        wording = {fmt::format("“{}” couldn’t be moved.", file), std::nullopt};
        break;
    case Kind::copyFailed:
        wording = {fmt::format("“{}” couldn’t be copied.", file), std::nullopt};
        break;
    case Kind::removeFailed:
        // Both ways of removing share one kind; only the wording tells them apart.
        wording = {payload_.trashing ? fmt::format("“{}” couldn’t be moved to the Trash.", file)
                                     : fmt::format("“{}” couldn’t be deleted.", file),
                   std::nullopt};
        break;
    }
    message_ = std::move(wording.message);
    recoverySuggestion_ = std::move(wording.recoverySuggestion);
}

// Makes a clause fit to stand alone: "tmux would not show %3" becomes "Tmux would not show %3.",
// and text that is blank after trimming gives none. A finished sentence comes back unchanged apart
// from the trimming, so applying it twice does no harm.
std::optional<std::string> KestrowError::asSentence(const std::string& clause) {
    std::string text = text::trimmed(clause);
    if (text.empty()) {
        return std::nullopt;
    }
    // The plain range test changes ASCII letters only. It doesn't depend on the locale, and it
    // leaves the first byte of a multi-byte UTF-8 character alone, which a change would corrupt.
    if (text.front() >= 'a' && text.front() <= 'z') {
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    // The ellipsis takes several bytes in UTF-8, so it is compared as a string, not as a char. Any
    // other ending, a closing quote or bracket included, gets a period.
    if (!text.ends_with('.') && !text.ends_with('?') && !text.ends_with('!') && !text.ends_with("…")) {
        text += '.';
    }
    return text;
}

KestrowError KestrowError::store(std::string reason) {
    // Designated initializers must follow the order in which Payload declares its members; the
    // makers that set several of them depend on it.
    return KestrowError(Kind::store, {.text = std::move(reason)});
}

KestrowError KestrowError::message(std::string sentence) {
    return KestrowError(Kind::message, {.text = std::move(sentence)});
}

KestrowError KestrowError::wrapped(std::string description) {
    return KestrowError(Kind::wrapped, {.text = std::move(description)});
}

// An error that is already a KestrowError is copied whole, keeping its kind, payload and
// suggestion. Of any other exception only the what() text survives. Calling wrapped directly on
// one of our own would lose all but its text.
KestrowError KestrowError::from(const std::exception& error) {
    if (const auto* own = dynamic_cast<const KestrowError*>(&error)) {
        return *own;
    }
    return wrapped(error.what());
}

KestrowError KestrowError::notInstalled(ProviderID provider) {
    return KestrowError(Kind::notInstalled, {.provider = provider});
}

// The reason is shown to the person as the suggestion, so it should be a clause or sentence that
// makes sense without the message before it. The same holds for launchFailed, launchRefused and
// updateNotOffered.
KestrowError KestrowError::unavailable(ProviderID provider, std::string reason) {
    return KestrowError(Kind::unavailable, {.provider = provider, .text = std::move(reason)});
}

KestrowError KestrowError::launchFailed(ProviderID provider, std::string reason) {
    return KestrowError(Kind::launchFailed, {.provider = provider, .text = std::move(reason)});
}

KestrowError KestrowError::launchRefused(ProviderID provider, std::string reason) {
    return KestrowError(Kind::launchRefused, {.provider = provider, .text = std::move(reason)});
}

KestrowError KestrowError::agentUpdating(ProviderID provider) {
    return KestrowError(Kind::agentUpdating, {.provider = provider});
}

KestrowError KestrowError::updateNotOffered(ProviderID provider, std::string text) {
    return KestrowError(Kind::updateNotOffered, {.provider = provider, .text = std::move(text)});
}

KestrowError KestrowError::updateFailed(ProviderID provider, std::string text) {
    return KestrowError(Kind::updateFailed, {.provider = provider, .text = std::move(text)});
}

KestrowError KestrowError::missingFolder(std::filesystem::path folder) {
    return KestrowError(Kind::missingFolder, {.path = std::move(folder)});
}

// An empty `underlying` is allowed and leaves the error without a cause; the message is the same
// either way.
KestrowError KestrowError::unreadableSource(ProviderID provider, std::filesystem::path file, std::string underlying) {
    return KestrowError(Kind::unreadableSource,
                        {.provider = provider, .path = std::move(file), .text = std::move(underlying)});
}

// The key travels in the payload only; the wording doesn't name the session.
KestrowError KestrowError::transcriptDeleted(SessionKey session) {
    return KestrowError(Kind::transcriptDeleted, {.sessionKey = std::move(session)});
}

KestrowError KestrowError::nothingSaved(SessionKey session) {
    return KestrowError(Kind::nothingSaved, {.sessionKey = std::move(session)});
}

KestrowError KestrowError::cannotResume(ProviderID provider, std::optional<std::string> version) {
    return KestrowError(Kind::cannotResume, {.provider = provider, .version = std::move(version)});
}

KestrowError KestrowError::nothingToRestart(ProviderID provider) {
    return KestrowError(Kind::nothingToRestart, {.provider = provider});
}

KestrowError KestrowError::processDidNotStop(ProviderID provider) {
    return KestrowError(Kind::processDidNotStop, {.provider = provider});
}

KestrowError KestrowError::couldNotStop(std::int32_t pid, std::optional<std::string> machineName) {
    return KestrowError(Kind::couldNotStop, {.pid = pid, .machineName = std::move(machineName)});
}

KestrowError KestrowError::unusableProjectName() {
    return KestrowError(Kind::unusableProjectName, {});
}

// The name is quoted in the message exactly as given, without trimming or capitals, so that it
// matches what the person typed.
KestrowError KestrowError::projectNameInUse(std::string name) {
    return KestrowError(Kind::projectNameInUse, {.text = std::move(name)});
}

// From here to copyFailed the makers work alike: the message shows the name taken from the path,
// and `underlying` becomes the cause word for word, so the system's own text can be passed in as
// it is.
KestrowError KestrowError::cannotOpen(std::filesystem::path file, std::string underlying) {
    return KestrowError(Kind::cannotOpen, {.path = std::move(file), .text = std::move(underlying)});
}

KestrowError KestrowError::cannotSave(std::filesystem::path file, std::string underlying) {
    return KestrowError(Kind::cannotSave, {.path = std::move(file), .text = std::move(underlying)});
}

KestrowError KestrowError::cannotCreate(std::filesystem::path file, std::string underlying) {
    return KestrowError(Kind::cannotCreate, {.path = std::move(file), .text = std::move(underlying)});
}

KestrowError KestrowError::createFileFailed(std::filesystem::path file, std::string underlying) {
    return KestrowError(Kind::createFileFailed, {.path = std::move(file), .text = std::move(underlying)});
}

KestrowError KestrowError::createFolderFailed(std::filesystem::path folder, std::string underlying) {
    return KestrowError(Kind::createFolderFailed, {.path = std::move(folder), .text = std::move(underlying)});
}

KestrowError KestrowError::renameFailed(std::filesystem::path entry, std::string underlying) {
    return KestrowError(Kind::renameFailed, {.path = std::move(entry), .text = std::move(underlying)});
}

KestrowError KestrowError::moveFailed(std::filesystem::path entry, std::string underlying) {
    return KestrowError(Kind::moveFailed, {.path = std::move(entry), .text = std::move(underlying)});
}

KestrowError KestrowError::copyFailed(std::filesystem::path item, std::string underlying) {
    return KestrowError(Kind::copyFailed, {.path = std::move(item), .text = std::move(underlying)});
}

// `trashing` tells a failed move to the Trash from a failed deletion, so pass what was really
// attempted.
KestrowError KestrowError::removeFailed(std::filesystem::path entry, bool trashing, std::string underlying) {
    return KestrowError(Kind::removeFailed,
                        {.path = std::move(entry), .text = std::move(underlying), .trashing = trashing});
}

}  // namespace kestrow
