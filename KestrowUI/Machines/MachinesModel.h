#pragma once

#include "KestrowBase/Time.h"
#include "KestrowBase/Uuid.h"
#include "KestrowModel/Machine.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/MachineStatus.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/RemoteFolderModel.h"
#include "KestrowUI/Machines/MachineCopying.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

class QObject;

namespace kestrow {

class GitObserving;
class MachineService;

// The remote machines as the windows show them. Main thread only.
class MachinesModel {
public:
    // Without a service nothing is followed; the lists stay as they are set.
    explicit MachinesModel(std::shared_ptr<MachineService> service = nullptr);
    ~MachinesModel();
    MachinesModel(const MachinesModel&) = delete;
    MachinesModel& operator=(const MachinesModel&) = delete;

    // Where the other models reach the machines; fixed at creation.
    const std::shared_ptr<MachineService> service;

    // The icons a machine can have, and those tried first for a Mac.
    static const std::vector<std::string> icons;
    static const std::vector<std::string> macIcons;
    // The first icon nobody uses, in the order tried for the kind of machine; when every one is
    // used, the first tried.
    static std::string firstFreeIcon(bool isMac, const std::set<std::string>& used);
    // The icons of the listed machines, and who uses each, in list order.
    std::set<std::string> usedIcons() const;
    std::map<std::string, std::vector<std::string>> iconOwners() const;

    // The visible statuses in the service's order (those of removed machines left out).
    Observable<std::vector<MachineStatus>> statusList;
    bool hasMachines() const { return !statusList.get().empty(); }

    // Shows the stored machines as off until the service has said something.
    void seed(const std::vector<Machine>& stored);
    // Makes every derived list from L; `fromService` false for the seeded list.
    void apply(const std::vector<MachineStatus>& list, bool fromService);
    // The add-computer flow added the machine: it shows at once, also after a removal.
    void added(const MachineID& machine);
    // Removes the machine through the service (off the main thread), then hides it, takes its
    // sessions out of the open ones and tells every removal handler. Throws the service's error.
    QCoro::Task<> remove(MachineID machine, bool stoppingSessions);
    // Takes a removed machine's sessions out of the open sessions every window shares; set by
    // whoever holds them, run once per removal.
    std::function<void(const MachineID&)> forgetOpenSessions;
    // Stops following the service and the system's wake.
    void stop();
    // Machines that have a badge (known and shown in the lists).
    Observable<std::set<MachineID>> badged;
    // Machines removed in this run.
    Observable<std::set<MachineID>> removed;
    // The names the badges show.
    Observable<std::map<MachineID, std::string>> names;
    // Machines whose status is connected now.
    Observable<std::set<MachineID>> connected;

    // A machine's git service, or none while the machine cannot give one (not connected, its
    // service not made yet). Set by the machine service.
    std::function<std::shared_ptr<GitObserving>(const MachineID&)> gitService;
    // How each badged machine is shown, and its home folder as last reported.
    Observable<std::map<MachineID, MachineBadge>> badges;
    Observable<std::map<MachineID, std::string>> homes;
    // One machine's badge, none when it has none. Reading it follows that badge alone: a view
    // drawing one machine is not told of another machine's changes.
    std::optional<MachineBadge> badge(const MachineID& machine) const;

    // How a folder on a machine is checked and made, by the machine service; without one a check
    // answers that the machine is not connected and no folder is made.
    RemoteFolderModel::LookUp lookUpFolder = [](std::string, MachineID) -> QCoro::Task<RemoteFolderAnswer> {
        co_return RemoteFolderAnswer::unknown("not connected");
    };
    std::optional<RemoteFolderModel::Make> makeFolder{};

    // When each connected machine's current connection began, as its facts say; set by the
    // machine service. A connected machine without an entry connected in the distant past.
    Observable<std::map<MachineID, Date>> connectedAt;
    // Told of each machine the person removes; the windows' files workspaces register here.
    std::map<Uuid, std::function<void(const MachineID&)>> removalHandlers;

    // How many open files of a machine have unsaved edits; set by the editor's buffer store.
    std::function<int(const MachineID&)> unsavedFileCount;

    // The badges in the order of the service's list; badges set without a list follow by name,
    // then by id.
    std::vector<MachineBadge> orderedBadges() const;
    // The machines being copied now, in the order of their statuses.
    Observable<std::vector<MachineCopying>> copying;
    // Machines whose copy of transcripts has not settled yet.
    Observable<std::set<MachineID>> unsettled;
    // The last status the machine service published for the machine (its first in the list);
    // reading it follows the list.
    std::optional<MachineStatus> status(const MachineID& machine) const;

    // Subscribes to machine statuses, the system's wake and the program's coming to the front once.
    void start();
    // The program was brought to the front: the service has its unreachable machines try again
    // at once (off the main thread), so one that is back is not left waiting out its back-off.
    void applicationBecameActive();
    bool isStarted() const { return started_; }

    // This computer always shows; a machine only while it has a badge and was not removed.
    bool shows(const std::optional<MachineID>& machine) const {
        if (!machine) {
            return true;
        }
        const bool hasBadge = badged.get().contains(*machine) || badges.get().contains(*machine);
        return hasBadge && !removed.get().contains(*machine);
    }

    bool isConnected(const MachineID& machine) const { return connected.get().contains(machine); }
    // The badge's name; "another computer" for a machine without one.
    std::string name(const MachineID& machine) const;
    // Returns true once the machine's status says it is connected, false once it is removed (a
    // removed machine never connects); CancellationError when `stop` is stopped first. The caller
    // keeps the model alive while it waits.
    QCoro::Task<bool> waitUntilConnected(MachineID machine, std::stop_token stop = {});
    // How many waits for a connection are under way.
    int connectionWaiters() const { return waiters_; }

private:
    using BadgeSlot = Observable<std::optional<MachineBadge>>;
    // Hands each changed badge to its own slot, and follows the badges again.
    void followBadges();
    void fillBadgeSlots();
    // A removed machine missing from a list and then listed again was added back.
    void noteRemovalsIn(const std::vector<MachineStatus>& list);
    // Whether `list` would make the same badges, names, homes and connections as the list shown.
    bool makesSameMachines(const std::vector<MachineStatus>& list) const;
    // The badge of the status at `index` of a new list: the one shown when the status shown there
    // makes the same, else made afresh.
    MachineBadge badgeAgain(std::size_t index, const MachineStatus& status) const;

    // What the observables hold, read without following them.
    const std::map<MachineID, MachineBadge>& badgesNow_ = badges.get();
    const std::vector<MachineStatus>& listNow_ = statusList.get();
    // A slot per machine some view asked for; kept for the model's life.
    mutable std::map<MachineID, std::unique_ptr<BadgeSlot>> badgeSlots_;
    bool started_ = false;
    int waiters_ = 0;
    bool isSeeded_ = false;
    bool hasHeardFromService_ = false;
    std::set<MachineID> removalsSeen_;
    // Owns the status stream's bridge and the wake watch; dropping it ends both.
    std::unique_ptr<QObject> following_;
};

}  // namespace kestrow
