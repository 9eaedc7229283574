/*
 * Changes the theme library in memory at once and writes each change to the session store in the
 * background. Edits are queued directly, while theme saves first wait in pendingSaves_ for a quiet
 * moment; one writer then takes the queue in order. When a write fails, recover() brings memory
 * back in line with the store before the next write starts. Coroutines here check their owner
 * guard after a wait, before they touch the model again.
 */
#include "KestrowUI/Themes/ThemeModel.h"

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Themes/SystemAppearance.h"

#include <algorithm>

namespace kestrow {

namespace {

// Replacing in place keeps the theme's position in the list, and applying the same theme twice
// adds no second entry.
void replaceOrAppend(ThemeLibrary& library, const TerminalTheme& theme) {
    auto found = std::ranges::find(library.themes, theme.id, &TerminalTheme::id);
    if (found == library.themes.end()) {
        library.themes.push_back(theme);
    } else {
        *found = theme;
    }
}

// The choice with every id that named `gone` replaced by the built-in theme of its darkness.
ThemeChoice choiceWithout(const ThemeChoice& choice, const ThemeID& gone, bool goneWasDark) {
    const ThemeID& fallback = goneWasDark ? TerminalTheme::kestrowDark().id : TerminalTheme::kestrowLight().id;
    if (const auto* system = choice.asSystem()) {
        // Each slot falls back to the built-in theme of its own appearance, whatever the darkness
        // of the removed theme; that darkness matters only for a fixed choice.
        return ThemeChoice::system(system->dark == gone ? TerminalTheme::kestrowDark().id : system->dark,
                                   system->light == gone ? TerminalTheme::kestrowLight().id : system->light);
    }
    return choice.asFixed()->theme == gone ? ThemeChoice::fixed(fallback) : choice;
}

std::string describe(const std::exception& error) {
    return KestrowError::from(error).message();
}

}  // namespace

ThemeModel::ThemeModel(std::shared_ptr<SessionStore> store, ThemeLibrary library, AwaitableClock& clock, bool systemIsDark)
    : library_(std::move(library)), systemIsDark_(systemIsDark), store_(std::move(store)), clock_(clock) {}

ThemeModel::~ThemeModel() = default;

void ThemeModel::setSystemIsDark(bool dark) {
    if (systemIsDark_.get() == dark) return;
    systemIsDark_.set(dark);
    changed();
}

void ThemeModel::follow(SystemAppearance& appearance) {
    // The signal reports later changes only, so the current value is taken first.
    setSystemIsDark(appearance.isDark());
    connect(&appearance, &SystemAppearance::darknessChanged, this, &ThemeModel::setSystemIsDark);
}

void ThemeModel::changed() {
    if (onChange) onChange();
}

QCoro::Task<> ThemeModel::load() {
    auto guard = guardOwner(this);
    // The closure holds its own share of the store, so the read can finish even if the model is
    // destroyed meanwhile.
    auto read = [store = store_] { return store->themeLibrary(); };
    try {
        ThemeLibrary loaded = co_await inBackground(read);
        if (guard.gone()) co_return;
        library_.set(std::move(loaded));
        changed();
    } catch (const std::exception& error) {
        if (guard.gone()) co_return;
        // The library in memory stays as it was.
        Log::ui.error("the theme library would not load: {}", describe(error));
    }
}

// A session without a project has no key. The machine is part of the key, so the same path on this
// machine and on another gives different keys.
std::optional<ProjectKey> ThemeModel::projectKey(const SessionSummary& session) {
    if (!session.project) return std::nullopt;
    const auto& project = *session.project;
    if (project.machine) return ProjectKey(project.machine, ProjectKey::canonicalOnAnotherMachine(project.path.string()));
    return ProjectKey(std::nullopt, ProjectKey::canonical(project.path));
}

std::optional<ProjectKey> ThemeModel::parentProjectKey(const SessionSummary& session) {
    if (!session.project) return std::nullopt;
    return session.project->worktreeParentKey();
}

TerminalTheme ThemeModel::theme(const SessionSummary& session) const {
    return theme(session.key, session.userProjects, projectKey(session), parentProjectKey(session));
}

TerminalTheme ThemeModel::theme(const std::optional<SessionKey>& session, const std::vector<UserProjectID>& userProjects,
                                const std::optional<ProjectKey>& project,
                                const std::optional<ProjectKey>& parentProject) const {
    return library().resolve(session, userProjects, project, parentProject, systemIsDark());
}

TerminalTheme ThemeModel::appTheme() const {
    return library().resolve(library().appChoice, systemIsDark());
}

void ThemeModel::setTheme(const std::optional<ThemeID>& theme, const SessionKey& session) {
    // The first function changes memory and the second makes the same change in the store. Both
    // capture by value because they run after this call has returned. The first may run again in
    // recover() on a freshly read library, so it has to give the same result when repeated.
    edit(
        [theme, session](ThemeLibrary& library) {
            if (theme) {
                library.sessionThemes.insert_or_assign(session, *theme);
            } else {
                library.sessionThemes.erase(session);
            }
        },
        [theme, session](SessionStore& store) { store.setTheme(theme, session); });
}

void ThemeModel::setTheme(const std::optional<ThemeID>& theme, const ProjectKey& project) {
    edit([theme, project](ThemeLibrary& library) { library.setTheme(theme, project); },
         [theme, project](SessionStore& store) { store.setTheme(theme, project); });
}

void ThemeModel::setTheme(const std::optional<ThemeID>& theme, const UserProjectID& userProject) {
    edit(
        [theme, userProject](ThemeLibrary& library) {
            if (theme) {
                library.userProjectThemes.insert_or_assign(userProject, *theme);
            } else {
                library.userProjectThemes.erase(userProject);
            }
        },
        [theme, userProject](SessionStore& store) { store.setTheme(theme, userProject); });
}

void ThemeModel::setAppChoice(const ThemeChoice& choice) {
    edit([choice](ThemeLibrary& library) { library.appChoice = choice; },
         [choice](SessionStore& store) { store.setAppThemeChoice(choice); });
}

void ThemeModel::remove(const ThemeID& id) {
    if (id.isBuiltIn()) return;
    // Without this, a delayed save could be queued behind the deletion and bring the theme back. A
    // save already in the queue is written before the deletion, which does no harm.
    pendingSaves_.erase(id);  // its timer is cancelled with it
    // Looked up before the edit forgets the theme, since its darkness picks the replacement. An
    // unknown id counts as light.
    const auto gone = library().theme(id);
    const ThemeChoice choice = choiceWithout(library().appChoice, id, gone && gone->isDark());
    const bool movesChoice = !(choice == library().appChoice);
    edit(
        [id, choice, movesChoice](ThemeLibrary& library) {
            library.forget(id);
            if (movesChoice) library.appChoice = choice;
        },
        [id, choice, movesChoice](SessionStore& store) {
            store.deleteTheme(id);
            if (movesChoice) store.setAppThemeChoice(choice);
        });
}

// Takes copies of the library before and after the change, which recover() needs if both the write
// and the later read of the store fail. Listeners hear of the change before it is written.
void ThemeModel::edit(std::function<void(ThemeLibrary&)> apply, std::function<void(SessionStore&)> write) {
    Edit change{std::move(apply), std::move(write), false, library(), {}};
    library_.modify(change.apply);
    change.after = library();
    changed();
    enqueue(std::move(change));
}

// Shows the theme at once but delays the write. Each save of the same theme replaces the pending
// entry and its timer, so three quick saves during a drag lead to one write, with the third theme.
// Built-in themes are never saved.
void ThemeModel::save(const TerminalTheme& theme) {
    if (theme.id.isBuiltIn()) return;
    ThemeLibrary before = library();
    library_.modify([&](ThemeLibrary& library) { replaceOrAppend(library, theme); });
    ThemeLibrary after = library();
    changed();

    auto& pending = pendingSaves_[theme.id];
    pending.theme = theme;
    pending.before = std::move(before);
    pending.after = std::move(after);
    const ThemeID id = theme.id;
    pending.timer = UITask(
        [this, id](std::stop_token stop) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            co_await clock_.sleep(saveDelay, stop);
            // A replaced or cancelled timer must not queue the save, or the newer delay would be
            // cut short.
            if (guard.gone() || stop.stop_requested()) co_return;
            queueSave(id);
        },
        "theme save delay");
}

// Moves a pending save to the write queue, from its timer or from flush(). With no entry left for
// the id, it does nothing.
void ThemeModel::queueSave(const ThemeID& id) {
    auto found = pendingSaves_.find(id);
    if (found == pendingSaves_.end()) return;
    TerminalTheme theme = found->second.theme;
    Edit write{[theme](ThemeLibrary& library) { replaceOrAppend(library, theme); },
               [theme](SessionStore& store) { store.saveTheme(theme); }, true, std::move(found->second.before),
               std::move(found->second.after)};
    // The timer may be the caller; dropping it only asks it to stop, and it ends right after.
    pendingSaves_.erase(found);
    // No change is announced here, because save() has already put the theme in memory.
    enqueue(std::move(write));
}

// Starts from the application's current theme under a fresh id and a free name, and goes through
// the delayed save like any other theme.
TerminalTheme ThemeModel::newTheme() {
    TerminalTheme theme = appTheme();
    theme.id = ThemeID::custom();
    std::vector<std::string> names;
    for (const auto& each : library().all()) names.push_back(each.name);
    theme.name = copyName("My Theme", names);
    save(theme);
    return theme;
}

TerminalTheme ThemeModel::duplicate(const TerminalTheme& source) {
    TerminalTheme theme = source;
    theme.id = ThemeID::custom();
    std::vector<std::string> names;
    for (const auto& each : library().all()) names.push_back(each.name);
    theme.name = copyName(source.name, names);
    save(theme);
    return theme;
}

// Returns the name itself if it is free. With "My Theme" and "My Theme Copy" taken, the result is
// "My Theme Copy 2". The comparison is exact, so case matters.
std::string ThemeModel::copyName(const std::string& name, const std::vector<std::string>& avoiding) {
    const auto taken = [&](const std::string& candidate) { return std::ranges::find(avoiding, candidate) != avoiding.end(); };
    if (!taken(name)) return name;
    const std::string base = name + " Copy";
    if (!taken(base)) return base;
    for (int number = 2;; ++number) {
        std::string candidate = base + " " + std::to_string(number);
        if (!taken(candidate)) return candidate;
    }
}

void ThemeModel::enqueue(Edit edit) {
    queue_.push_back(std::move(edit));
    startWriting();
}

void ThemeModel::startWriting() {
    // At most one writer runs, which keeps the writes in the order of the edits. An edit added
    // while it runs is picked up by its loop.
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    writer_ = UITask([this](std::stop_token stop) { return writeAll(stop); }, "theme writes");
}

QCoro::Task<> ThemeModel::writeAll(std::stop_token stop) {
    auto guard = guardOwner(this);
    while (!queue_.empty()) {
        Edit next = std::move(queue_.front());
        // The edit leaves the queue before it is written, so recover() does not lay a failed edit
        // over the stored library again.
        queue_.pop_front();
        auto write = [store = store_, run = next.write] { run(*store); };
        // The failure is kept and handled after the try block, since a catch handler cannot
        // contain co_await.
        std::optional<std::string> failure;
        try {
            co_await inBackground(stop, write);
        } catch (const CancellationError&) {
            // Cancellation is not a failed write, so it skips the log and the recovery. This
            // handler has to come before the general one.
            throw;
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        if (guard.gone()) co_return;
        if (failure) {
            if (next.isSave) {
                Log::ui.error("a theme would not save: {}", *failure);
            } else {
                Log::ui.error("a theme edit failed: {}", *failure);
            }
            // Awaited before the next edit is taken, so the store is read back with no later write
            // from this queue under way.
            co_await recover(std::move(next), stop);
            if (guard.gone()) co_return;
        }
    }
    writing_ = false;
    // The waiters run from a local list with writing_ already cleared, so one that adds to
    // whenIdle_ does not disturb this loop.
    auto waiting = std::move(whenIdle_);
    whenIdle_.clear();
    for (auto& resume : waiting) resume();
}

// Drops a failed edit from memory. If the store can be read, its content is the new base; if not,
// the copy taken before the edit is the fallback.
QCoro::Task<> ThemeModel::recover(Edit failed, std::stop_token stop) {
    auto guard = guardOwner(this);
    auto read = [store = store_] { return store->themeLibrary(); };
    std::optional<ThemeLibrary> stored;
    try {
        stored = co_await inBackground(stop, read);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
    }
    if (guard.gone()) co_return;
    if (stored) {
        // What the store holds, with the edits that are still to be written laid over it.
        for (const auto& waiting : queue_) waiting.apply(*stored);
        // Delayed saves are not in the queue yet, so they are added here. They go last, so a
        // pending version of a theme wins over an older queued one.
        for (const auto& [id, pending] : pendingSaves_) replaceOrAppend(*stored, pending.theme);
        library_.set(std::move(*stored));
        changed();
    } else if (library() == failed.after) {
        // Done only while memory still equals what the failed edit left. If another edit has
        // followed, going back would lose that one too, so memory is left alone.
        library_.set(failed.before);
        changed();
    }
}

// Queues the delayed saves without waiting for their timers and finishes once the writer has
// emptied the queue. Failed writes are taken off the queue as well, so finishing does not mean
// that each write succeeded.
QCoro::Task<> ThemeModel::flush() {
    auto guard = guardOwner(this);
    std::vector<ThemeID> waiting;
    // The ids are copied first because queueSave() erases from the map, which would break a loop
    // over it.
    for (const auto& [id, pending] : pendingSaves_) waiting.push_back(id);
    for (const auto& id : waiting) queueSave(id);
    if (!writing_) co_return;
    // Resumed by the writer once its queue is empty.
    struct Idle {
        ThemeModel* model;
        bool await_ready() const noexcept { return false; }
        // The handle is resumed directly from the end of writeAll(), so the caller of flush() goes
        // on inside that call.
        void await_suspend(std::coroutine_handle<> handle) { model->whenIdle_.push_back([handle] { handle.resume(); }); }
        void await_resume() const noexcept {}
    };
    co_await Idle{this};
}

}  // namespace kestrow
