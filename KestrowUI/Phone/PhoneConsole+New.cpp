/*
 * Answers the phone's requests to start a session in a place: a list to pick from, a number from
 * that list, words that match a place, or the name of a folder to make. A successful pick of any
 * of these ends in startIn, which checks the place, starts the session, joins it to projects and
 * hands a PhoneLaunch to follow. The numbers depend on lastListing_, which newList stores here and
 * newNumbered reads back along with its kept prompt. Work on the disk runs in the background, and
 * answerStop_ is copied before such waits so that a stopped answer ends between steps.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Console/ConsoleFolderName.h"
#include "KestrowCore/Files/Automounts.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "KestrowUI/Phone/PhoneConsoleProjects.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"

#include <sys/stat.h>

namespace kestrow {

namespace {

using ConsoleReplies::literal;

// Whether a folder on this computer is there, never touching an automount point. Blocks.
bool folderThere(const std::string& path) {
    // The resolved path is both the one tested for an automount and the one given to stat, so the
    // two steps look at the same place. An unresolved path, an automounted one and anything that
    // is not a directory all count as not there.
    const std::optional<std::string> resolved = Automounts::resolved(path);
    if (!resolved || Automounts::isAutomounted(*resolved)) return false;
    struct stat status {};
    return ::stat(resolved->c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The repository the folder's listing recorded; a machine's is never read from this computer's files.
std::optional<std::string> recordedRepository(const std::optional<ProjectRef>& known) {
    // A folder that no listing recorded and one recorded without a common git directory give the
    // same empty answer.
    if (!known || !known->commonGitDirectory) return std::nullopt;
    return known->commonGitDirectory->native();
}

}  // namespace

// The order of the add calls decides the order of the items: projects, then recent folders on this
// computer, then those on connected machines. With project P and recent folders A (on a connected
// machine) and B (here), the items are P, B, A.
QCoro::Task<std::string> PhoneConsole::newList(std::optional<std::string> prompt) {
    Places found = co_await places(true);
    std::vector<ConsoleListing::Item> items;
    std::vector<std::optional<ConsoleSection>> sections;
    std::vector<ConsolePlace> listed;
    // Items and sections grow together, so the section at an index belongs to the item at that
    // index. The listed places are found by scope instead and may be fewer.
    const auto add = [&](const ConsolePlace& place, ConsoleSection section) {
        items.push_back(ConsoleListing::Item::startIn(place.scope));
        sections.emplace_back(section);
        // A later place of the same scope stands for it.
        std::erase_if(listed, [&](const ConsolePlace& earlier) { return earlier.scope == place.scope; });
        listed.push_back(place);
    };
    for (const ConsolePlace& project : found.projects) add(project, ConsoleSection::projects);
    for (const ConsolePlace& folder : found.recentFolders) {
        // The std::get holds because recentFolders is filled through folderPlace, which builds a
        // folder scope from a ProjectKey.
        if (!std::get<ProjectKey>(folder.scope.value).machine()) add(folder, ConsoleSection::recentFolders);
    }
    for (const ConsolePlace& folder : found.recentFolders) {
        const std::optional<MachineID>& machine = std::get<ProjectKey>(folder.scope.value).machine();
        // A folder on a machine that is not connected now could not start.
        if (machine && ports_.sessions->hasMachines() && ports_.sessions->isConnected(*machine)) {
            add(folder, ConsoleSection::recentFolders);
        }
    }
    LastListing last{ConsoleListing(std::move(items), today()), std::move(sections), LastListing::StartPlaces{},
                     std::move(listed), std::move(prompt)};
    // Stored before render is awaited, and as a copy: render works on the local one, which stays
    // put if lastListing_ is replaced during the wait.
    lastListing_ = last;
    co_return co_await render(last, last.listing.firstPage());
}

QCoro::Task<std::string> PhoneConsole::newNumbered(int number, std::optional<std::string> prompt) {
    const std::optional<ConsoleListing> listing =
        lastListing_ ? std::optional(lastListing_->listing) : std::optional<ConsoleListing>();
    const ConsoleListing::Lookup lookup = ConsoleListing::lookup(number, listing, today());
    switch (lookup.kind) {
        case ConsoleListing::Lookup::Kind::item: {
            // This return comes before takeListingPrompt, so picking a session by mistake leaves
            // the kept prompt for the next pick. It also keeps sessions away from the std::get for
            // a ConsoleScope below.
            if (lookup.item->kind == ConsoleListing::Item::Kind::session) co_return ConsoleReplies::notAPlace(number);
            // The kept prompt goes with this pick whether or not the message brought its own.
            std::optional<std::string> kept = takeListingPrompt();
            // The message's own prompt wins. If the listing kept "fix the tests" and the message
            // brings "write docs", the session gets "write docs", and a second pick from the same
            // listing finds no kept prompt.
            const std::optional<std::string> first = prompt ? prompt : kept;
            const ConsoleScope scope = std::get<ConsoleScope>(lookup.item->target);
            co_return co_await startIn(scope, first);
        }
        case ConsoleListing::Lookup::Kind::outOfRange:
            co_return ConsoleReplies::noSuchNumber(number, static_cast<int>(lookup.shown));
        case ConsoleListing::Lookup::Kind::stale: break;
    }
    // A stale number is not acted on, since it may have meant another place. The reply carries a
    // fresh list instead, and the message's prompt is handed on with it.
    if (!lastListing_) co_return ConsoleReplies::listingIsOld(co_await newList(prompt));
    co_return ConsoleReplies::listingIsOld(co_await redo(*lastListing_, prompt));
}

// Matches against projects and all usable folders, not just recent ones, so the current tier need
// not be read. One match starts at once; none or several go to placeListing, which matches the
// same words again over the places already gathered, without a second read of the sessions.
QCoro::Task<std::string> PhoneConsole::newMatching(std::string words, std::optional<std::string> prompt) {
    Places found = co_await places(false);
    std::vector<ConsolePlace> among = found.projects;
    among.insert(among.end(), found.folders.begin(), found.folders.end());
    const ConsolePlaceMatch match = ConsolePlaceMatch::match(words, among);
    if (match.kind == ConsolePlaceMatch::Kind::one) co_return co_await startIn(match.places.front().scope, prompt);
    std::optional<Places> gathered = std::move(found);
    co_return co_await placeListing(std::move(words), true, std::move(prompt), gathered);
}

QCoro::Task<std::string> PhoneConsole::newFolder(std::string name, std::optional<std::string> prompt) {
    // The name is judged before it is trimmed and before the disk is touched.
    if (const auto refusal = ConsoleFolderName::refusal(name)) co_return refusal->reply();
    // Copied before the first wait, so the later checks ask about this answer even if the member
    // is assigned anew meanwhile.
    const std::stop_token stop = answerStop_;
    const std::string trimmed = ConsoleCommand::trimmed(name);
    const std::filesystem::path parent =
        ports_.settings.newFoldersParent ? ports_.settings.newFoldersParent() : std::filesystem::path(ports_.home);
    const std::string folder = FilePathText::trimmed((parent / trimmed).native());
    const std::string shownName = literal(trimmed);
    // Already made safe for the phone.
    const std::string shownParent = parentFolderShown();
    // The disk is asked first: a parent on a hanging mount must not hold the reply.
    auto probe = [folder] {
        // The result of lstat is ignored because only its return matters. A name that does not
        // exist yet is the usual case, and a name already taken is reported by createFolder as
        // Kind::exists.
        struct stat status {};
        (void)::lstat(folder.c_str(), &status);
        return true;
    };
    // The probe holds its own copy of the path, because it may still be stuck in lstat after this
    // wait has given up. An empty answer means the time ran out.
    const std::optional<bool> answered = co_await inBackgroundWithin(*ports_.clock, folderLookWithin, probe);
    throwIfStopped(stop);
    if (!answered) co_return ConsoleReplies::folderDidNotAnswer(shownParent);
    if (!ports_.files) co_return ConsoleReplies::folderNotMade(shownName, shownParent, "Folders can't be made here");
    // Failures are gathered here rather than answered in the handlers, so the stop check after the
    // try block comes before that reply.
    std::optional<std::string> failure;
    try {
        auto make = [files = ports_.files, folder] { return files->createFolder(folder); };
        co_await inBackground(stop, make);
    } catch (const CancellationError&) {
        // Caught ahead of the broader handlers, so a stop is not reported to the phone as a folder
        // that could not be made.
        throw;
    } catch (const ProjectFileError& error) {
        switch (error.kind()) {
            case ProjectFileError::Kind::protectedData: failure = insideAgentData; break;
            case ProjectFileError::Kind::exists: co_return ConsoleReplies::folderExists(shownName, shownParent);
            default: failure = error.text().empty() ? std::string(error.what()) : error.text(); break;
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    throwIfStopped(stop);
    if (failure) co_return ConsoleReplies::folderNotMade(shownName, shownParent, *failure);
    note("Made " + trimmed + " in " + parentFolderShown());
    // No machine in the key means the folder is on this computer.
    const ProjectKey made(std::nullopt, ProjectKey::canonical(folder));
    // startIn may answer with a failure of its own. Its reply is joined to the one about the new
    // folder either way, so the person still learns that the folder was made.
    const std::string reply = co_await startIn(made, std::nullopt, prompt);
    co_return ConsoleReplies::joined(ConsoleReplies::madeFolder(shownName, shownParent), reply);
}

// A folder scope goes straight on to the other startIn. A project is first turned into one of its
// folders, and is passed along so that the session joins it and the reply can name it.
QCoro::Task<std::string> PhoneConsole::startIn(ConsoleScope scope, std::optional<std::string> prompt) {
    if (const auto* key = std::get_if<ProjectKey>(&scope.value)) co_return co_await startIn(*key, std::nullopt, prompt);
    const UserProjectID& id = std::get<UserProjectID>(scope.value);
    std::optional<UserProject> project;
    // The listing holds just the id, so the project is read afresh. Without a projects port it
    // stays empty and the reply is projectGone, which is also why the port can be used unchecked
    // further down.
    if (ports_.projects) project = ports_.projects->project(id);
    // A project archived since it was listed is gone from the phone's places too.
    if (!project || project->isArchived()) co_return std::string(ConsoleReplies::projectGone);
    const auto shows = [this](const std::optional<MachineID>& machine) { return usable(machine); };
    const std::optional<ProjectKey> folder = ports_.projects->startFolder(*project, shows);
    if (!folder) co_return ConsoleReplies::projectHasNoFolders(literal(project->name));
    co_return co_await startIn(*folder, project, prompt);
}

// The checks run from cheap to costly: whether the machine is shown, whether it is connected, then
// a look at the folder itself. Nothing is started until all have passed.
QCoro::Task<std::string> PhoneConsole::startIn(ProjectKey key, std::optional<UserProject> from,
                                               std::optional<std::string> prompt) {
    const std::stop_token stop = answerStop_;
    // The plain label is for note, the literal form for replies; the launch carries both.
    const std::string label = folderPlace(key).label();
    const std::string shown = literal(label);
    const std::optional<MachineID> machine = key.machine();
    if (machine) {
        // A folder on a machine that is no longer shown is reported as missing, not as
        // disconnected.
        if (!ports_.sessions->hasMachines() || !ports_.sessions->showsMachine(*machine)) {
            co_return ConsoleReplies::folderMissing(shown);
        }
        if (!ports_.sessions->isConnected(*machine)) {
            co_return ConsoleReplies::machineNotConnected(literal(machineName(*machine)));
        }
    }
    const FolderLook looked = co_await look(key);
    throwIfStopped(stop);
    switch (looked.kind) {
        case FolderLook::Kind::notAnswering:
            if (machine) co_return ConsoleReplies::notAnswering(literal(machineName(*machine)));
            co_return ConsoleReplies::folderDidNotAnswer(shown);
        case FolderLook::Kind::missing: co_return ConsoleReplies::folderMissing(shown);
        case FolderLook::Kind::there: break;
    }
    std::optional<UserProjectID> fromID;
    if (from) fromID = from->id;
    std::vector<UserProjectID> joining;
    // Worked out before the start because start takes the list too. It stays empty without a
    // projects port.
    if (ports_.projects) joining = ports_.projects->joining(fromID, key, looked.repository);
    const PhoneConsoleSessions::Start started = co_await ports_.sessions->start(key.path(), machine, joining);
    throwIfStopped(stop);
    if (!started.key) {
        co_return ConsoleReplies::startFailed(
            shown, started.error ? reason(*started.error) : std::string("The session didn't start"));
    }
    // Joining needs the new session's key, so it can come only after a successful start.
    if (ports_.projects && !joining.empty()) {
        auto joined = ports_.projects->join(*started.key, joining, today());
        co_await std::move(joined);
        throwIfStopped(stop);
    }
    note(from ? "Started a session in " + from->name + ", in " + label : "Started a session in " + label);
    std::optional<std::string> project;
    if (from) project = literal(from->name);
    PhoneLaunch launch{*started.key, shown, label, ConsoleReplies::literalPath(displayPath(key)), std::move(project),
                       std::move(prompt), std::nullopt};
    co_return co_await follow(std::move(launch));
}

QCoro::Task<PhoneConsole::FolderLook> PhoneConsole::look(ProjectKey key) {
    const std::stop_token stop = answerStop_;
    std::optional<ProjectRef> known;
    // Copied out of the map, since the copy is used after waits and off the main thread, where
    // knownFolders_ must not be read.
    if (auto found = knownFolders_.find(key); found != knownFolders_.end()) known = found->second;
    if (const std::optional<MachineID>& machine = key.machine()) {
        if (!ports_.sessions->hasMachines()) co_return FolderLook{FolderLook::Kind::notAnswering};
        const RemoteFolderAnswer answer = co_await ports_.sessions->folder(key.path(), *machine);
        throwIfStopped(stop);
        switch (answer.kind) {
            case RemoteFolderAnswer::Kind::exists:
                co_return FolderLook{FolderLook::Kind::there, recordedRepository(known)};
            // An unknown answer is kept apart from missing, so a silent machine does not make the
            // folder look deleted.
            case RemoteFolderAnswer::Kind::unknown: co_return FolderLook{FolderLook::Kind::notAnswering};
            case RemoteFolderAnswer::Kind::missing: co_return FolderLook{FolderLook::Kind::missing};
        }
    }
    // The repository is read beside the folder's check, off the main thread; it only matters to
    // the projects a new session joins.
    auto check = [key, known, projects = ports_.projects]() -> FolderLook {
        // The folder is checked first, so the repository is not read for one that is missing or
        // automounted.
        if (!folderThere(key.path())) return FolderLook{FolderLook::Kind::missing};
        return FolderLook{FolderLook::Kind::there, projects ? projects->repository(key, known) : recordedRepository(known)};
    };
    const std::optional<FolderLook> answered = co_await inBackgroundWithin(*ports_.clock, folderLookWithin, check);
    throwIfStopped(stop);
    // Running out of time is not the same as missing: startIn then replies that the folder did not
    // answer.
    if (!answered) co_return FolderLook{FolderLook::Kind::notAnswering};
    co_return *answered;
}

// startIn calls this after its machine checks, so there the home is asked for a machine that the
// sessions port shows.
std::string PhoneConsole::displayPath(const ProjectKey& key) const {
    const std::string path = FilePathText::trimmed(key.path());
    if (const std::optional<MachineID>& machine = key.machine()) {
        // Only the machine's own home is shortened there.
        return ConsoleReplies::displayPath(path, ports_.sessions->machineHome(*machine).value_or(""));
    }
    return ConsoleReplies::displayPath(path, ports_.home);
}

}  // namespace kestrow
