/*
 * Keeps the window's lists of remote machines in step with the statuses the machine service
 * streams, and sends requests to that service off the main thread. Each list goes through apply,
 * which leaves out removed machines and derives the badges, names, homes, connections and copy
 * counters as observables that views and waiters follow. start opens the subscriptions and stop
 * ends them; seed can fill the lists beforehand from stored machines. A removed machine stays
 * hidden until added is called for it, or until the service lists it again after a list without
 * it.
 */
#include "KestrowUI/Machines/MachinesModel.h"

#include "KestrowModel/Log.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowCore/Remote/MachineService.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/MachineBadges.h"
#include "KestrowUI/Machines/SystemWakeWatch.h"

#include <QGuiApplication>
#include <QObject>

namespace kestrow {

// The order is the order of preference: firstFreeIcon offers the earliest one not in use. The list
// must not be empty, because that method falls back to its first candidate.
const std::vector<std::string> MachinesModel::icons{
    "server.rack", "pc",          "desktopcomputer", "laptopcomputer", "macmini", "display", "cpu",
    "externaldrive", "shippingbox", "cube",          "hexagon",        "triangle", "diamond", "circle.grid.2x2"};
const std::vector<std::string> MachinesModel::macIcons{"laptopcomputer", "macmini", "desktopcomputer", "display"};

MachinesModel::MachinesModel(std::shared_ptr<MachineService> machineService) : service(std::move(machineService)) {
    // Done before the service check, so that badge slots are also filled in a model without a
    // service, whose badges are set directly.
    followBadges();
    if (!service) return;
    // A folder typed for a machine is asked of the machine itself, off the window's thread.
    lookUpFolder = [service = service](std::string path, MachineID machine) -> QCoro::Task<RemoteFolderAnswer> {
        // The closure holds its own copies of the service, path and machine, so the background
        // call does not depend on the model.
        auto ask = [service, path = std::move(path), machine] { return service->folder(path, machine); };
        co_return co_await inBackground(ask);
    };
    // Made through the machine's own files, which a machine off or never connected has none of.
    makeFolder = [service = service](std::string path, MachineID machine) -> QCoro::Task<> {
        auto make = [service, path = std::move(path), machine] {
            const std::shared_ptr<const ProjectFileSystem> files = service->files(machine);
            // Thrown before anything is created, so a machine without files reports "not
            // connected" rather than a failed folder.
            if (!files) throw ProjectFileError::notConnected(machine.rawValue());
            files->createFolder(path);
        };
        co_await inBackground(make);
    };
}

// Defined here because following_ needs the complete QObject to be deleted. That member is
// declared last and so destroyed first: the callbacks that capture this end before the observables
// they write are gone.
MachinesModel::~MachinesModel() = default;

// For a Mac the four macIcons come first, then the rest of icons without repeats. With
// "laptopcomputer" and "macmini" used, a Mac gets "desktopcomputer"; another machine with
// "server.rack" used gets "pc".
std::string MachinesModel::firstFreeIcon(bool isMac, const std::set<std::string>& used) {
    std::vector<std::string> candidates;
    if (isMac) candidates = macIcons;
    for (const auto& icon : icons) {
        if (std::find(candidates.begin(), candidates.end(), icon) == candidates.end()) candidates.push_back(icon);
    }
    for (const auto& icon : candidates) {
        if (!used.contains(icon)) return icon;
    }
    return candidates.front();
}

std::set<std::string> MachinesModel::usedIcons() const {
    std::set<std::string> used;
    for (const auto& status : statusList.get()) used.insert(status.machine.icon);
    return used;
}

std::map<std::string, std::vector<std::string>> MachinesModel::iconOwners() const {
    std::map<std::string, std::vector<std::string>> owners;
    for (const auto& status : statusList.get()) owners[status.machine.icon].push_back(status.machine.name);
    return owners;
}

// With a list of C, A and badges for A, B and C, the result is C, A, B: listed machines first,
// then the rest sorted.
std::vector<MachineBadge> MachinesModel::orderedBadges() const {
    const auto& all = badges.get();
    std::vector<MachineBadge> ordered;
    std::set<MachineID> placed;
    for (const auto& status : statusList.get()) {
        auto found = all.find(status.id());
        // The insert fails for a machine listed twice, so its badge appears once, at its first
        // position.
        if (found != all.end() && placed.insert(status.id()).second) ordered.push_back(found->second);
    }
    std::vector<MachineBadge> rest;
    for (const auto& [machine, badge] : all) {
        if (!placed.contains(machine)) rest.push_back(badge);
    }
    std::stable_sort(rest.begin(), rest.end(), [](const MachineBadge& a, const MachineBadge& b) {
        // Ids are distinct map keys, so two machines of the same name still have a fixed order.
        return a.name != b.name ? a.name < b.name : a.machine < b.machine;
    });
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    return ordered;
}

void MachinesModel::start() {
    if (started_) return;
    started_ = true;
    if (!service) return;
    // The owner of everything start sets up, so it has to exist before the bridge, the watch and
    // the connection are made.
    following_ = std::make_unique<QObject>();
    bridgeStream<std::vector<MachineStatus>>(following_.get(), service->statuses(),
                                             [this](std::vector<MachineStatus> list) { apply(list, true); });
    // The watch holds the service, not the model.
    auto woke = [service = service] {
        auto telling = [service] { service->systemDidWake(); };
        auto body = [telling](std::stop_token) -> QCoro::Task<> {
            // The task is detached and nobody awaits it, so a failure is caught and logged here.
            try {
                co_await inBackground(telling);
            } catch (const std::exception& error) {
                Log::remote.error("the machines could not be told of the wake: {}", error.what());
            }
        };
        detachUITask(UITask(std::move(body), "machines wake"));
    };
    new SystemWakeWatch(std::move(woke), following_.get());
    // following_ is the context object: Qt drops the connection when it is destroyed, so the
    // handler does not use this after stop.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, following_.get(), [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) applicationBecameActive();
    });
}

void MachinesModel::applicationBecameActive() {
    if (!service) return;
    auto telling = [service = service] { service->applicationBecameActive(); };
    auto body = [telling](std::stop_token) -> QCoro::Task<> {
        try {
            co_await inBackground(telling);
        } catch (const std::exception& error) {
            Log::remote.error("the machines could not be told the program came to the front: {}", error.what());
        }
    };
    detachUITask(UITask(std::move(body), "machines to the front"));
}

// The lists keep their last content. Clearing started_ lets a later start subscribe afresh.
void MachinesModel::stop() {
    following_.reset();
    started_ = false;
}

// Does nothing once the service has been heard or a list is showing, so stored data never replaces
// live statuses.
void MachinesModel::seed(const std::vector<Machine>& stored) {
    if (hasHeardFromService_ || !statusList.get().empty() || stored.empty()) return;
    isSeeded_ = true;
    std::vector<MachineStatus> list;
    list.reserve(stored.size());
    for (const auto& machine : stored) list.push_back(MachineStatus{machine, MachineState::off()});
    apply(list, false);
}

void MachinesModel::apply(const std::vector<MachineStatus>& list, bool fromService) {
    if (fromService) {
        // An empty list does not wipe the seeded machines, and does not count as having heard from
        // the service. The first list with machines in it ends the seeded phase; from then on an
        // empty list clears the display.
        if (isSeeded_ && list.empty()) return;
        isSeeded_ = false;
        hasHeardFromService_ = true;
    }
    // Must come before the filter below, so that a machine found to be back is visible in this
    // very list.
    if (!removed.get().empty()) noteRemovalsIn(list);

    std::vector<MachineStatus> visible;
    visible.reserve(list.size());
    const auto& hidden = removed.get();
    for (const auto& status : list) {
        if (!hidden.contains(status.id())) visible.push_back(status);
    }

    // The copy counters move up to ten times a second while everything else stays: only what
    // they feed is made again then, so the badges' and names' followers are left alone.
    const bool sameMachines = makesSameMachines(visible);
    std::set<MachineID> seen;
    std::map<MachineID, MachineBadge> badgeOf;
    std::map<MachineID, std::string> nameOf;
    std::map<MachineID, std::string> homeOf;
    std::map<MachineID, Date> connectedSince;
    std::set<MachineID> connectedNow;
    std::set<MachineID> notSettled;
    std::vector<MachineCopying> copies;
    for (std::size_t index = 0; index < visible.size(); ++index) {
        const MachineStatus& status = visible[index];
        const MachineID& machine = status.id();
        if (!seen.insert(machine).second) continue;  // the first status of a machine wins
        const bool isConnected = status.state.kind == MachineState::Kind::connected;
        // A connected machine counts as being copied until both its first sync is done and its
        // index has settled.
        if (isConnected && (!status.mirror.isFirstSyncDone || !status.hasIndexSettled)) {
            copies.push_back(MachineCopying{machine, status.machine.name, static_cast<int>(status.mirror.filesDone),
                                            static_cast<int>(status.mirror.filesTotal)});
        }
        if (sameMachines) continue;
        badgeOf.emplace(machine, badgeAgain(index, status));
        nameOf.emplace(machine, status.machine.name);
        if (status.facts) homeOf.emplace(machine, status.facts->home);
        if (isConnected) {
            connectedNow.insert(machine);
            if (status.facts) connectedSince.emplace(machine, status.facts->connectedAt);
        }
        if (!status.hasIndexSettled) notSettled.insert(machine);
    }

    statusList.set(std::move(visible));
    // The maps built above are empty in this case, as the loop skipped them, so they must not be
    // published.
    if (sameMachines) {
        copying.set(std::move(copies));
        return;
    }
    std::set<MachineID> withBadge;
    for (const auto& [machine, badge] : badgeOf) withBadge.insert(machine);
    badges.set(std::move(badgeOf));
    badged.set(std::move(withBadge));
    names.set(std::move(nameOf));
    homes.set(std::move(homeOf));
    copying.set(std::move(copies));
    unsettled.set(std::move(notSettled));
    connectedAt.set(std::move(connectedSince));
    // Waiters follow `connected`; they resume on a later turn of the event loop.
    connected.set(std::move(connectedNow));
}

// A machine is back only after a list without it. With A removed, a late list still holding A
// changes nothing; a list without A records it in removalsSeen_; the next list with A takes it out
// of removed.
void MachinesModel::noteRemovalsIn(const std::vector<MachineStatus>& list) {
    std::set<MachineID> ids;
    for (const auto& status : list) ids.insert(status.id());
    for (const auto& machine : removed.get()) {
        if (!ids.contains(machine)) removalsSeen_.insert(machine);
    }
    std::set<MachineID> back;
    for (const auto& machine : removed.get()) {
        if (removalsSeen_.contains(machine) && ids.contains(machine)) back.insert(machine);
    }
    // Leaves removed untouched when nothing came back, which is the usual case.
    if (back.empty()) return;
    removed.modify([&](std::set<MachineID>& set) {
        for (const auto& machine : back) set.erase(machine);
    });
    for (const auto& machine : back) removalsSeen_.erase(machine);
}

namespace {

bool makesSameBadge(const MachineStatus& a, const MachineStatus& b) {
    return a.machine.id == b.machine.id && a.machine.name == b.machine.name && a.machine.icon == b.machine.icon &&
           a.state == b.state;
}

bool makesSameFacts(const MachineStatus& a, const MachineStatus& b) {
    if (a.facts.has_value() != b.facts.has_value()) return false;
    // Only the home and the connection time are compared, as no other fact feeds a derived list.
    return !a.facts || (a.facts->home == b.facts->home && a.facts->connectedAt == b.facts->connectedAt);
}

}  // namespace

// Compares position by position, so a mere reordering counts as a change. The mirror's counters
// are left out on purpose: they alone may differ for apply to take its short path. Any status
// field that comes to feed a badge or map has to be compared here too.
bool MachinesModel::makesSameMachines(const std::vector<MachineStatus>& list) const {
    if (list.size() != listNow_.size()) return false;
    for (std::size_t index = 0; index < list.size(); ++index) {
        const MachineStatus& now = list[index];
        const MachineStatus& shown = listNow_[index];
        if (!makesSameBadge(now, shown) || !makesSameFacts(now, shown) || now.hasIndexSettled != shown.hasIndexSettled) {
            return false;
        }
    }
    return true;
}

// Looks only at the same position of the old list; a machine that moved gets its badge made anew.
MachineBadge MachinesModel::badgeAgain(std::size_t index, const MachineStatus& status) const {
    if (index < listNow_.size() && makesSameBadge(status, listNow_[index])) {
        if (auto shown = badgesNow_.find(status.id()); shown != badgesNow_.end()) return shown->second;
    }
    return MachineBadges::of(status);
}

std::optional<MachineStatus> MachinesModel::status(const MachineID& machine) const {
    const auto& listed = statusList.get();
    auto found = std::find_if(listed.begin(), listed.end(), [&](const MachineStatus& status) { return status.id() == machine; });
    if (found == listed.end()) return std::nullopt;
    return *found;
}

std::optional<MachineBadge> MachinesModel::badge(const MachineID& machine) const {
    auto& slot = badgeSlots_[machine];
    if (!slot) {
        // Read through badgesNow_ rather than badges.get(), so the caller follows only its slot
        // and not the whole map. A machine without a badge gets an empty slot, filled when one
        // arrives.
        auto found = badgesNow_.find(machine);
        slot = std::make_unique<BadgeSlot>(found == badgesNow_.end() ? std::nullopt : std::optional(found->second));
    }
    return slot->get();
}

void MachinesModel::followBadges() {
    withObservationTracking([this] { badges.get(); },
                            [this] {
                                // Following starts again before the slots are filled, so a change
                                // of badges made during the filling is noticed too.
                                followBadges();
                                fillBadgeSlots();
                            });
}

void MachinesModel::fillBadgeSlots() {
    for (auto& [machine, slot] : badgeSlots_) {
        auto found = badgesNow_.find(machine);
        slot->set(found == badgesNow_.end() ? std::nullopt : std::optional(found->second));
    }
}

// Forgets both the removal and any sighting of it, so the machine need not go through a list
// without it first.
void MachinesModel::added(const MachineID& machine) {
    removalsSeen_.erase(machine);
    if (removed.get().contains(machine)) {
        removed.modify([&](std::set<MachineID>& set) { set.erase(machine); });
    }
}

QCoro::Task<> MachinesModel::remove(MachineID machine, bool stoppingSessions) {
    if (!service) throw std::runtime_error("the machines cannot be reached");
    auto removing = [service = service, machine, stoppingSessions] { service->remove(machine, stoppingSessions); };
    // If the service throws, nothing below runs and the machine stays shown.
    co_await inBackground(removing);
    // shows() answers false from here on; statusList and badges drop the machine with the next
    // apply.
    removed.modify([&](std::set<MachineID>& set) { set.insert(machine); });
    // A sighting left from an earlier removal would make the next list that still holds the
    // machine bring it back.
    removalsSeen_.erase(machine);
    // Once for the removal, whichever windows are open.
    if (forgetOpenSessions) forgetOpenSessions(machine);
    // A handler may unregister itself (its window closes): run over a copy.
    const auto handlers = removalHandlers;
    for (const auto& [key, handler] : handlers) {
        if (handler) handler(machine);
    }
}

std::string MachinesModel::name(const MachineID& machine) const {
    const auto& all = names.get();
    auto found = all.find(machine);
    return found == all.end() ? std::string("another computer") : found->second;
}

QCoro::Task<bool> MachinesModel::waitUntilConnected(MachineID machine, std::stop_token stop) {
    // The destructor lowers the count on every way out, including a cancellation thrown from the
    // wait.
    struct Counted {
        int& count;
        explicit Counted(int& counter) : count(counter) { ++count; }
        ~Counted() { --count; }
    } counted(waiters_);
    for (;;) {
        if (isConnected(machine)) co_return true;
        if (removed.get().contains(machine)) co_return false;
        // Both sets are read so that a change to either ends the wait. The change may concern
        // another machine, hence the loop tests again.
        auto reads = [this] {
            connected.get();
            removed.get();
        };
        co_await nextChange(reads, stop);
    }
}

}  // namespace kestrow
