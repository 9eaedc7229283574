#include "KestrowUI/WindowSessions/SessionStarts.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/FolderNotMade.h"
#include "KestrowUI/NewSession/NewSessionJoining.h"
#include "KestrowUI/NewSession/WindowNewSession.h"
#include "KestrowUI/Switcher/WindowSwitcher.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <stdexcept>

namespace kestrow {

namespace {

// How a folder creation ended: made (or found standing), or the error that stopped it.
struct FolderOutcome {
    bool usable = false;
    std::optional<std::string> reason;
};

}  // namespace

SessionStarts::SessionStarts(std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store,
                             std::shared_ptr<const WallClock> clock, std::shared_ptr<const ProjectFileSystem> localFiles,
                             std::shared_ptr<WindowSessions> sessions, std::shared_ptr<WindowNewSession> newSession,
                             std::shared_ptr<WindowSwitcher> switcher)
    : runner_(std::move(runner)),
      store_(std::move(store)),
      clock_(std::move(clock)),
      localFiles_(std::move(localFiles)),
      sessions_(std::move(sessions)),
      newSession_(std::move(newSession)),
      switcher_(std::move(switcher)) {}

SessionSummary SessionStarts::provisionalSummary(const SessionKey& key, const std::filesystem::path& folder,
                                                 ProviderID provider, Date at, std::optional<ProjectRef> project) {
    SessionSummary made{key};
    made.provider = provider;
    made.displayName = WindowSessions::provisionalName(provider, key, true);
    made.displayNameSource = SessionSummary::DisplayNameSource::fallback;
    if (!project) {
        project = ProjectRef{};
        project->path = folder;
        project->machine = key.machine();
    }
    made.project = project;
    made.workingDirectory = folder;
    made.createdAt = at;
    made.lastActivityAt = at;
    made.lastOpenedAt = at;
    made.origin = SessionOrigin::interactive;
    made.availability = SessionAvailability::ok;
    return made;
}

SessionSummary SessionStarts::provisional(const SessionKey& key, const std::filesystem::path& folder,
                                          const ProviderInstance& instance) const {
    SessionSummary made =
        provisionalSummary(key, folder, instance.provider, clock_->now(), window.knownProject(folder, instance.machine));
    // The agent may have come up while its launch was awaited: the survey that saw it has already
    // named the tab, and nothing else would until the store lists the conversation.
    const auto record = runner_ ? runner_->runningRecord(key) : std::nullopt;
    if (record && !WindowSessions::isStarting(*record)) {
        made.displayName = WindowSessions::provisionalName(instance.provider, key, false);
    }
    return made;
}

void SessionStarts::start(std::filesystem::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
                          std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf) {
    if (!runner_) {
        return;
    }
    newSession_->newSessionVisible.set(false);
    std::weak_ptr<SessionStarts> weak = weak_from_this();
    // The press asks for the new session's terminal, which takes it once the launch is known.
    auto starting = [weak, runner = runner_, store = store_, folder, instance, projects, keptOut, lastFolderOf,
                     act = KeyboardOwner::act()](std::stop_token stop) -> QCoro::Task<> {
        SessionRunner::Request request{SessionRunner::Request::New{folder, instance},
                                       SessionLauncher::RemoteControlPolicy::claim, projects};
        auto launching = runner->launch(std::move(request));
        const auto key = co_await std::move(launching);
        if (!key) {
            // A folder gone since it was chosen: once its alert is put away, the sheet comes back
            // for another folder.
            const auto failure = runner->launchFailure.get();
            if (!failure || failure->kind() != KestrowError::Kind::missingFolder) co_return;
            std::function<void()> reads = [runner] { (void)runner->launchFailure.get(); };
            while (runner->launchFailure.get() == failure) co_await nextChange(reads, stop);
            if (auto back = weak.lock()) back->newSession_->showNewSessionWithoutFolder(instance.machine);
            co_return;
        }
        auto starts = weak.lock();
        if (!starts) co_return;
        // Noted only now that the launch has succeeded.
        if (lastFolderOf) {
            const std::string path = instance.machine ? ProjectKey::canonicalOnAnotherMachine(folder.native())
                                                      : ProjectKey::canonical(folder);
            starts->newSession_->noteLastFolder(ProjectKey(instance.machine, path), *lastFolderOf);
        }
        auto summary = starts->provisional(*key, folder, instance);
        summary.userProjects = projects;
        starts->sessions_->open(summary, true, act);
        const Date memberships = starts->clock_->now();
        starts.reset();

        // Each membership a millisecond after the one before, so the store keeps their order.
        auto joining = NewSessionJoining::join(*key, projects, keptOut, memberships, store);
        const std::vector<std::string> failures = co_await std::move(joining);
        std::optional<SessionSummary> stored;
        try {
            auto read = [store, key = *key] { return store->session(key); };
            stored = co_await inBackground(read);
        } catch (const std::exception&) {
            // The tab keeps its provisional summary until the list catches up.
        }
        starts = weak.lock();
        if (!starts) co_return;
        if (!failures.empty()) {
            // A lost membership would leave the session outside its projects unseen.
            starts->window.showFailure(
                KestrowError::store("The new session could not be added to its projects: " + failures.front()));
        }
        if (stored) {
            starts->window.refresh(*stored);
        }
    };
    detachUITask(UITask(std::move(starting), "start session"));
}

std::string SessionStarts::whyNotMade(const std::filesystem::path& folder, const std::exception& error) {
    return FolderNotMade::sentence(FilePathText::name(folder.string()), FolderNotMade::reason(error));
}

void SessionStarts::startInNewFolder(std::filesystem::path folder) {
    std::weak_ptr<SessionStarts> weak = weak_from_this();
    auto making = [weak, folder, files = localFiles_](std::stop_token) -> QCoro::Task<> {
        auto make = [files, folder]() -> FolderOutcome {
            if (!files) return {false, whyNotMade(folder, std::runtime_error("no file system is open on this computer"))};
            const std::string path = folder.string();
            try {
                files->createFolder(path);
                return {true, std::nullopt};
            } catch (const ProjectFileError& error) {
                if (error.kind() == ProjectFileError::Kind::exists) {
                    try {
                        auto found = files->stat(path);
                        if (found && found->kind == FileStat::Kind::folder) return {true, std::nullopt};
                    } catch (const std::exception&) {
                    }
                }
                return {false, whyNotMade(folder, error)};
            } catch (const std::exception& error) {
                return {false, whyNotMade(folder, error)};
            }
        };
        const FolderOutcome outcome = co_await inBackground(make);
        auto starts = weak.lock();
        if (!starts) co_return;
        if (outcome.usable) {
            starts->newSession_->showNewSession(folder);
            co_return;
        }
        const std::string sentence = outcome.reason.value_or("The folder could not be made.");
        Log::ui.error("a folder for a new session could not be made: {}", Private{sentence});
        if (starts->switcher_->switcherVisible.get()) {
            starts->switcher_->switcher().notice.set(sentence);
        } else {
            // The switcher closed meanwhile: the window says it instead.
            starts->window.showFailure(KestrowError::wrapped(sentence));
        }
    };
    detachUITask(UITask(std::move(making), "make a folder"));
}

}  // namespace kestrow
