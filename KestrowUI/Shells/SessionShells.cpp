/*
 * Keeps the shells that run beside each session, from launch to end. open() enters a launch and
 * starts launch(), which has the ProcessManager start the shell in the background and then files
 * it through record(); adopt() files shells found already running through the same record().
 * ended() takes a shell out again and chooses the next front, and move() carries shells and
 * pending launches over to another session. An end can arrive before its shell is recorded, so
 * such ends are parked until the launch claims them. Coroutines that use members after a wait
 * first ask their guard whether this object is gone.
 */
#include "KestrowUI/Shells/SessionShells.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include <algorithm>

namespace kestrow {

namespace {

// An unknown status and a plain exit with code 0 are passed over; exit code 1 or a death by signal
// is logged.
bool isWorthLogging(const std::optional<ExitStatus>& status) {
    if (!status) return false;
    return (status->form() == ExitStatus::Form::exited && status->code() != 0) ||
           status->form() == ExitStatus::Form::signalled;
}

}  // namespace

// A null ProcessManager is accepted: launches then fail with a message. The shell's name is read
// from processes_, not from the moved-from parameter, so processes_ must be declared before
// shellName_.
SessionShells::SessionShells(std::shared_ptr<ProcessManager> processes, TerminalViewRegistry* terminals)
    : processes_(std::move(processes)),
      terminals_(terminals),
      shellName_(processes_ ? FilePathText::name(processes_->shellProgram().native()) : unlearnedShellName) {
    if (processes_) {
        // Holds the manager weakly, so this hook doesn't keep it alive; once the manager is gone
        // the answer is nothing.
        machineForeground = [weak = std::weak_ptr<ProcessManager>(processes_)](const Execution& shell) {
            const auto processes = weak.lock();
            return processes ? processes->remoteForegroundProgram(shell) : std::nullopt;
        };
    }
}

SessionShells::~SessionShells() = default;

// -- Queries.

std::optional<SessionKey> SessionShells::owner(const ExecutionID& id) const {
    // Searches every list. No result means the shell is not recorded, either not yet or no longer,
    // and ended() relies on that to tell an early end.
    for (const auto& [key, list] : shells.get()) {
        for (const auto& each : list) {
            if (each.execution.id == id) return key;
        }
    }
    return std::nullopt;
}

// Returns a copy, so callers can go through it while shells end or move in the meantime.
std::vector<SessionShells::Shell> SessionShells::shellsOf(const SessionKey& key) const {
    const auto& all = shells.get();
    auto found = all.find(key);
    return found == all.end() ? std::vector<Shell>{} : found->second;
}

std::optional<SessionShells::Shell> SessionShells::shell(const ExecutionID& id) const {
    for (const auto& [key, list] : shells.get()) {
        for (const auto& each : list) {
            if (each.execution.id == id) return each;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> SessionShells::workingDirectory(const ExecutionID& id) const {
    auto found = shell(id);
    if (!found) return std::nullopt;
    // The live process is asked first, because the person may have changed directory since the
    // shell began.
    if (auto live = ProcessManager::workingDirectory(found->execution)) return live;
    return found->folder();
}

bool SessionShells::hasShells(const SessionKey& key) const {
    const auto& all = shells.get();
    auto found = all.find(key);
    return found != all.end() && !found->second.empty();
}

// Several launches for one session give its key once.
std::set<SessionKey> SessionShells::starting() const {
    std::set<SessionKey> keys;
    for (const auto& [launchID, key] : launches.get()) keys.insert(key);
    return keys;
}

// True from open() on, before there is any process to list.
bool SessionShells::holds(const SessionKey& key) const { return hasShells(key) || starting().contains(key); }

bool SessionShells::isShowing(const SessionKey& key) const { return holds(key) && !hidden.get().contains(key); }

// Falls back to the last shell in the list when no front is named or the named one is not in it: a
// front of X over the list A, B gives B.
std::optional<SessionShells::Shell> SessionShells::frontShell(const SessionKey& key) const {
    const auto list = shellsOf(key);
    if (list.empty()) return std::nullopt;
    const auto& fronts = front.get();
    if (auto named = fronts.find(key); named != fronts.end()) {
        for (const auto& each : list) {
            if (each.execution.id == named->second) return each;
        }
    }
    return list.back();
}

std::string SessionShells::shellName(const SessionKey& key) const {
    if (auto machine = key.machine()) {
        const auto& names = remoteShellNames.get();
        auto found = names.find(*machine);
        // A machine's shell name is known only after learnShellName() has had its answer.
        return found == names.end() ? unlearnedShellName : found->second;
    }
    return shellName_;
}

bool SessionShells::isOnMachine(const ExecutionHost& host) {
    return host.is<ExecutionHost::RemoteTmux>() || host.is<ExecutionHost::RemoteForeignTmux>() ||
           host.is<ExecutionHost::RemoteDirect>();
}

// A different question from isOnMachine(): RemoteTmux is on a machine but outlives the app, Direct
// is local and ends with it, and RemoteDirect is both.
bool SessionShells::endsWithTheApp(const ExecutionHost& host) {
    return host.is<ExecutionHost::Direct>() || host.is<ExecutionHost::RemoteDirect>();
}

// -- Opening, front and hiding.

void SessionShells::setHidden(bool hide, const SessionKey& key) {
    if (hide) {
        // Hiding needs a recorded shell; a session with only a launch under way stays as it is.
        // The set is modified only when it really changes.
        if (hasShells(key) && !hidden.get().contains(key)) hidden.modify([&](auto& keys) { keys.insert(key); });
    } else if (hidden.get().contains(key)) {
        hidden.modify([&](auto& keys) { keys.erase(key); });
    }
}

// The launch is entered before the task starts, so holds() is true at once and a move() during the
// launch has an entry to re-key. A hidden session is shown again.
void SessionShells::open(const SessionKey& key, ProviderID provider, std::filesystem::path folder, Launched launched) {
    const Uuid launchID = Uuid::random();
    launches.modify([&](auto& all) { all.emplace(launchID, key); });
    setHidden(false, key);
    // Not a coroutine itself: it calls launch(), whose parameters are values, so the running
    // coroutine owns its copies.
    auto body = [this, launchID, key, provider, folder = std::move(folder),
                 launched = std::move(launched)](std::stop_token) -> QCoro::Task<> {
        return launch(launchID, key, provider, folder, launched);
    };
    keep(UITask(std::move(body), "shell launch"));
}

QCoro::Task<> SessionShells::launch(Uuid launchID, SessionKey key, ProviderID provider, std::filesystem::path folder,
                                    Launched launched) {
    auto guard = guardOwner(this);
    // Chosen before the start, so that the stream can be fetched by it and an early end can be
    // matched to this launch.
    const ExecutionID id = ExecutionID::random();
    std::optional<KestrowError> failure;
    std::optional<Execution> execution;
    std::shared_ptr<ExecutionIO> stream;
    if (!processes_) {
        failure = KestrowError::message("Shells cannot be started here.");
    } else {
        struct Started {
            std::optional<Execution> execution;
            std::shared_ptr<ExecutionIO> io;
        };
        // Runs in the background, so it captures copies and the shared manager, never this object.
        auto start = [processes = processes_, folder, key, provider, id] {
            Started started{processes->launchShell(folder, key, provider, id), nullptr};
            started.io = processes->io(id);
            return started;
        };
        try {
            Started started = co_await inBackground(start);
            execution = started.execution;
            stream = started.io;
        } catch (const KestrowError& error) {
            failure = error;
        } catch (const CancellationError&) {
            // Caught ahead of the general handler, so that a cancellation passes on instead of
            // being shown as a launch failure.
            throw;
        } catch (const std::exception& error) {
            failure = KestrowError::message(error.what());
        }
        // The object may have been destroyed during the wait; no member may be touched before this
        // check.
        if (guard.gone()) co_return;
    }
    // move() may have re-keyed the launch during the wait. If A became B meanwhile, the shell is
    // recorded under B and not under the key this coroutine was started with.
    SessionKey owner = key;
    if (auto entry = launches.get().find(launchID); entry != launches.get().end()) {
        owner = entry->second;
        launches.modify([&](auto& all) { all.erase(launchID); });
    }
    const bool recorded = execution && record(*execution, stream, owner);
    // Must follow record(): it clears the parked ends once no launch is left, and clearing them
    // earlier would let record() list a shell that has already ended.
    discardUnclaimedEnds();
    if (execution) {
        if (recorded) {
            // The manager was started with the old key, so it has to be told the new one.
            if (owner != key) refile(id);
            if (countUsage) {
                countUsage(Usage::openedShell);
                if (isOnMachine(execution->host)) countUsage(Usage::machineInUse);
            }
            if (launched) launched(id);
            co_return;
        }
        // The shell did start, but its end arrived first and record() refused it.
        failure = KestrowError::message(endedAtOnce);
    }
    if (failure) {
        launchFailure.set(failure);
        // The text can name the folder, so it stays private.
        const std::string& reason = failure->underlying().value_or(failure->message());
        Log::ui.error("a shell did not start: {}", Private{reason});
    }
    // The session was held by this launch alone, so a failure empties it just as the end of its
    // last shell does.
    if (!hasShells(owner) && onEmptied) {
        // Called through a copy, so the hook may replace onEmptied while it runs.
        auto hook = onEmptied;
        hook(owner);
    }
    if (launched) launched(std::nullopt);
}

void SessionShells::discardUnclaimedEnds() {
    // Once no launch is under way, no recording will claim an end parked for it.
    if (!launches.get().empty()) return;
    for (const auto& id : endsBeforeRecorded_) discardLater(id);
    endsBeforeRecorded_.clear();
}

void SessionShells::select(const ExecutionID& id) {
    if (auto key = owner(id)) bringToFront(id, *key);
}

// front changes only when another shell comes forward, while the order of use is always renewed,
// latest first: with A, B, C, bringing C to the front gives C, A, B.
void SessionShells::bringToFront(const ExecutionID& id, const SessionKey& key) {
    if (auto current = front.get().find(key); current == front.get().end() || current->second != id) {
        front.modify([&](auto& all) { all.insert_or_assign(key, id); });
    }
    auto& order = useOrder_[key];
    std::erase(order, id);
    order.insert(order.begin(), id);
}

// Lists a shell and brings it to the front. Returns false, listing nothing, when its end was
// already parked; the shell is then discarded here.
bool SessionShells::record(const Execution& execution, std::shared_ptr<ExecutionIO> stream, const SessionKey& key) {
    // The first shell on a machine whose shell name is unknown sets off the question for that
    // name.
    if (auto machine = execution.host.machine(); machine && isOnMachine(execution.host) &&
                                                  !remoteShellNames.get().contains(*machine)) {
        learnShellName(*machine);
    }
    const ExecutionID id = execution.id;
    if (endsBeforeRecorded_.erase(id) > 0) {
        discardLater(id);
        return false;
    }
    if (stream) {
        io_[id] = stream;
    } else {
        // Without a stream no older one may remain under this id; terminalView() then gives
        // nullptr.
        io_.erase(id);
    }
    shells.modify([&](auto& all) { all[key].push_back(Shell{execution}); });
    bringToFront(id, key);
    // The view is made right away, not when the shell is first shown.
    if (stream && terminals_ != nullptr) {
        (void)terminals_->view(id, stream, shadeFor(key), true);
    }
    return true;
}

// At most one filing loop runs for each shell. A request during a run only leaves its mark in
// filingWanted_, which the loop takes up on its next pass.
void SessionShells::refile(const ExecutionID& id) {
    filingWanted_.insert(id);
    if (filingRunning_.contains(id)) return;
    filingRunning_.insert(id);
    auto body = [this, id](std::stop_token) -> QCoro::Task<> { return runFilings(id); };
    keep(UITask(std::move(body), "shell filing"));
}

QCoro::Task<> SessionShells::runFilings(ExecutionID id) {
    auto guard = guardOwner(this);
    // Each pass reads the owner when it runs, so the last of quick refilings names the latest
    // owner, and one shell's calls run one after another.
    while (filingWanted_.erase(id) > 0) {
        // If a shell moves to B and then to C while the call for B is under way, the next pass
        // reads C. A shell that ended meanwhile has no owner, and the loop stops.
        auto key = owner(id);
        if (!key || !processes_) break;
        auto tell = [processes = processes_, id, key = *key] { processes->moveShell(id, key); };
        co_await inBackground(tell);
        if (guard.gone()) co_return;
    }
    // Nothing waits between the loop's last test and this line, so a refile() on the same thread
    // cannot fall between them and be missed.
    filingRunning_.erase(id);
}

void SessionShells::learnShellName(const MachineID& machine) {
    // learning_ allows one question at a time for each machine, however many shells are recorded
    // meanwhile.
    if (!processes_ || learning_.contains(machine)) return;
    learning_.insert(machine);
    // This lambda is a coroutine and reads its captures after the wait, so the lambda object has
    // to live until the coroutine ends.
    auto body = [this, machine](std::stop_token) -> QCoro::Task<> {
        auto guard = guardOwner(this);
        auto ask = [processes = processes_, machine] { return processes->shellProgram(machine); };
        std::optional<std::string> program = co_await inBackground(ask);
        if (guard.gone()) co_return;
        // Cleared before the answer is looked at, so that after an empty answer the next shell
        // recorded there asks again.
        learning_.erase(machine);
        if (!program) co_return;
        const std::string name = FilePathText::name(*program);
        auto known = remoteShellNames.get().find(machine);
        if (!name.empty() && (known == remoteShellNames.get().end() || known->second != name)) {
            remoteShellNames.modify([&](auto& names) { names[machine] = name; });
        }
    };
    keep(UITask(std::move(body), "shell name"));
}

void SessionShells::discardLater(const ExecutionID& id) {
    if (!processes_) return;
    // Uses only its captured manager and id, not this object, so it needs no guard.
    auto body = [processes = processes_, id](std::stop_token) -> QCoro::Task<> {
        auto discard = [processes, id] { processes->discard(id); };
        co_await inBackground(discard);
    };
    keep(UITask(std::move(body), "shell discard"));
}

// Finished tasks are dropped whenever another is added, and one that finished at once is not
// stored, so the list doesn't grow with every shell ever opened.
void SessionShells::keep(UITask task) {
    std::erase_if(tasks_, [](const UITask& each) { return each.isFinished(); });
    if (!task.isFinished()) tasks_.push_back(std::move(task));
}

// tasks_ may still hold finished tasks, so each is asked rather than the list being tested for
// emptiness.
bool SessionShells::isIdle() const {
    return launches.get().empty() && filingRunning_.empty() &&
           std::all_of(tasks_.begin(), tasks_.end(), [](const UITask& each) { return each.isFinished(); });
}

// The theme hook decides when set, then the registry's default; the built-in dark theme serves
// when there is neither.
TerminalTheme SessionShells::themeOf(const SessionKey& key) const {
    if (theme) return theme(key);
    return terminals_ != nullptr ? terminals_->defaultTheme() : TerminalTheme::kestrowDark();
}

TerminalTheme SessionShells::shadeFor(const SessionKey& key) const { return themeOf(key).shellShade(); }

// -- Terminal views.

KestrowTerminalView* SessionShells::existingView(const ExecutionID& id) const {
    return terminals_ == nullptr ? nullptr : terminals_->existingView(id);
}

KestrowTerminalView* SessionShells::terminalView(const ExecutionID& id) {
    auto stream = io_.find(id);
    auto key = owner(id);
    // Needs a registry, a stream and an owner, since the shade depends on the session; a shell
    // that has ended gives nullptr.
    if (terminals_ == nullptr || stream == io_.end() || !key) return nullptr;
    return terminals_->view(id, stream->second, shadeFor(*key), true);
}

// -- Busy programs.

std::optional<std::string> SessionShells::localForeground(const Execution& execution) const {
    return ProcessManager::foregroundProgram(execution);
}

// Answers at once from what can be read locally; busyProgramsAsking() is the form that also asks
// remote machines.
std::vector<std::string> SessionShells::busyPrograms(const SessionKey& key) const {
    std::vector<std::string> programs;
    for (const auto& each : shellsOf(key)) {
        if (auto program = localForeground(each.execution)) programs.push_back(*program);
    }
    return programs;
}

QCoro::Task<std::vector<std::string>> SessionShells::busyProgramsAsking(SessionKey key) {
    std::vector<std::string> programs;
    // A copy, because shells may end or move during each wait. Every shell is looked up again by
    // its id, so one that has ended meanwhile adds nothing.
    const auto list = shellsOf(key);
    for (const auto& each : list) {
        auto program = co_await busyProgramAsking(each.execution.id);
        if (program) programs.push_back(*program);
    }
    co_return programs;
}

std::optional<std::string> SessionShells::busyProgram(const ExecutionID& id) const {
    auto found = shell(id);
    return found ? localForeground(found->execution) : std::nullopt;
}

QCoro::Task<std::optional<std::string>> SessionShells::busyProgramAsking(ExecutionID id) {
    auto found = shell(id);
    if (!found) co_return std::nullopt;
    // A local shell is answered directly; only a machine's shell takes the trip through the
    // background.
    if (!isOnMachine(found->execution.host)) co_return localForeground(found->execution);
    if (!machineForeground) co_return std::nullopt;
    auto ask = [asking = machineForeground, execution = found->execution] { return asking(execution); };
    co_return co_await inBackground(ask);
}

// -- Hanging up and ends.

QCoro::Task<> SessionShells::close(ExecutionID id) {
    if (!processes_) co_return;
    // Only asks the shell to hang up. The lists change when its end is reported to ended().
    auto hangUp = [processes = processes_, id] { processes->stop(id, StopMode::hangUp); };
    co_await inBackground(hangUp);
}

QCoro::Task<> SessionShells::closeAll(SessionKey key) {
    if (!processes_) co_return;
    const auto list = shellsOf(key);
    // One after another: each request has returned before the next is made.
    for (const auto& each : list) {
        auto hangUp = [processes = processes_, id = each.execution.id] { processes->stop(id, StopMode::hangUp); };
        co_await inBackground(hangUp);
    }
}

// Handles the end of any shell, recorded or not. For a recorded one the lists, view and stream are
// cleared first, and onEmptied is called only after that, so the hook sees the session as empty.
void SessionShells::ended(const Execution& execution) {
    const ExecutionID id = execution.id;
    // Drops a filing still waiting; a call already under way finishes, and its loop then stops.
    filingWanted_.erase(id);
    auto key = owner(id);
    if (!key) {
        // A shell that adopt() gave up on is known never to be recorded, so its end is not parked
        // even while other launches are under way.
        if (abandoned_.erase(id) > 0) {
            discardLater(id);
        } else if (!launches.get().empty()) {
            // Its launch may still be under way: recording takes it then.
            endsBeforeRecorded_.insert(id);
        } else {
            discardLater(id);
        }
        return;
    }
    shells.modify([&](auto& all) {
        std::erase_if(all[*key], [&](const Shell& each) { return each.execution.id == id; });
    });
    std::erase(useOrder_[*key], id);
    if (terminals_ != nullptr) terminals_->discard(id);
    io_.erase(id);
    discardLater(id);
    if (hasShells(*key)) {
        auto current = front.get().find(*key);
        if (current != front.get().end() && current->second == id) {
            const auto& order = useOrder_[*key];
            // The most recently used of the remaining shells comes forward: with the order C, A,
            // B, the end of C brings A. The last in the list serves when no order is kept.
            const ExecutionID next = order.empty() ? shellsOf(*key).back().execution.id : order.front();
            front.modify([&](auto& all) { all.insert_or_assign(*key, next); });
        }
    } else {
        // The key goes as well, so that an emptied session leaves no empty list behind.
        shells.modify([&](auto& all) { all.erase(*key); });
        if (front.get().contains(*key)) front.modify([&](auto& all) { all.erase(*key); });
        useOrder_.erase(*key);
        // A session whose last shell ended while hidden would otherwise hide the next one recorded
        // for it.
        setHidden(false, *key);
        if (onEmptied) {
            auto hook = onEmptied;
            hook(*key);
        }
    }
    if (isWorthLogging(execution.exitStatus)) {
        Log::ui.notice("a shell beside {} ended: {}", Private{key->rawValue()}, execution.exitStatus->description());
    }
}

// Pending launches are re-keyed before the early return, because a session may have a launch under
// way and no shell yet. onEmptied is not called for the session left behind.
void SessionShells::move(const SessionKey& from, const SessionKey& to) {
    if (from == to) return;
    const auto& pending = launches.get();
    if (std::any_of(pending.begin(), pending.end(), [&](const auto& entry) { return entry.second == from; })) {
        launches.modify([&](auto& all) {
            for (auto& [launchID, key] : all) {
                if (key == from) key = to;
            }
        });
    }
    if (!shells.get().contains(from)) return;
    // Worked out before the lists change, since hasShells(to) would be true afterwards. Shells
    // from a hidden session stay hidden only if the destination has none or is hidden too; joined
    // to shells on show, they are shown.
    const bool staysHidden = hidden.get().contains(from) && (!hasShells(to) || hidden.get().contains(to));
    const auto moving = shellsOf(from);
    shells.modify([&](auto& all) {
        all.erase(from);
        auto& target = all[to];
        target.insert(target.end(), moving.begin(), moving.end());
    });
    if (auto movedFront = front.get().find(from); movedFront != front.get().end()) {
        const ExecutionID id = movedFront->second;
        // The destination's own front is kept; the moved one is used only where there was none.
        const bool destinationHasFront = front.get().contains(to);
        front.modify([&](auto& all) {
            all.erase(from);
            if (!destinationHasFront) all.insert_or_assign(to, id);
        });
    }
    auto movedOrder = std::move(useOrder_[from]);
    useOrder_.erase(from);
    auto& order = useOrder_[to];
    // The moved shells come after the destination's own in the order of use: A at the destination
    // and B, C from the source give A, B, C.
    order.insert(order.end(), movedOrder.begin(), movedOrder.end());
    if (hidden.get().contains(from)) hidden.modify([&](auto& keys) { keys.erase(from); });
    // Also clears the destination's flag: moving shown shells into a hidden session brings that
    // session into view.
    if (hidden.get().contains(to) != staysHidden) {
        hidden.modify([&](auto& keys) {
            if (staysHidden) {
                keys.insert(to);
            } else {
                keys.erase(to);
            }
        });
    }
    // The process manager files shells by session as well, so each moved shell is refiled there.
    for (const auto& each : moving) refile(each.execution.id);
}

void SessionShells::applyThemes() {
    if (terminals_ == nullptr) return;
    for (const auto& [key, list] : shells.get()) {
        const TerminalTheme shade = shadeFor(key);
        for (const auto& each : list) {
            const ExecutionID& id = each.execution.id;
            // A shell without a view is skipped; terminalView() passes the current shade when it
            // asks for one.
            if (terminals_->existingView(id) == nullptr) continue;
            auto installed = terminals_->theme(id);
            // A theme that would paint the same is not applied again.
            if (installed && installed->paintsTheSameAs(shade)) continue;
            terminals_->apply(shade, id);
        }
    }
}

// -- Quitting and restarting.

int SessionShells::liveCount() const {
    // Counts the listed shells only; launches under way are not included.
    int count = 0;
    for (const auto& [key, list] : shells.get()) count += static_cast<int>(list.size());
    return count;
}

std::vector<std::string> SessionShells::busyProgramsEndingWithTheApp() const {
    std::vector<std::string> programs;
    for (const auto& [key, list] : shells.get()) {
        for (const auto& each : list) {
            // Shells in tmux go on after the app quits, so their programs are left out.
            if (!endsWithTheApp(each.execution.host)) continue;
            if (each.execution.host.is<ExecutionHost::RemoteDirect>()) {
                // Its foreground cannot be read from here; quitting ends it all the same.
                if (each.execution.isLive()) programs.push_back("a program");
                continue;
            }
            if (auto program = localForeground(each.execution)) programs.push_back(*program);
        }
    }
    return programs;
}

// Takes the adoptions by value, so the references in the loop stay valid across its waits.
QCoro::Task<> SessionShells::adopt(std::vector<HostedSurvey::Adoption> adoptions) {
    auto guard = guardOwner(this);
    // record() brings each shell to the front, so going from oldest to newest leaves the latest
    // started in front; equal start times keep the order given.
    std::stable_sort(adoptions.begin(), adoptions.end(), [](const auto& a, const auto& b) {
        return a.execution.startedAt < b.execution.startedAt;
    });
    for (const auto& adoption : adoptions) {
        const ExecutionID id = adoption.execution.id;
        if (!adoption.session) {
            Log::ui.notice("a shell with no session to be beside was found in tmux; hanging it up");
            // Marked before the hang-up is asked for, because the end may be reported while
            // close() is still waiting.
            abandoned_.insert(id);
            co_await close(id);
            if (guard.gone()) co_return;
            continue;
        }
        std::shared_ptr<ExecutionIO> stream;
        if (processes_) {
            auto ioOf = [processes = processes_, id] { return processes->io(id); };
            stream = co_await inBackground(ioOf);
            if (guard.gone()) co_return;
        }
        (void)record(adoption.execution, stream, *adoption.session);
    }
}

}  // namespace kestrow
