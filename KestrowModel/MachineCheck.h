#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteFileSupport.h"
#include "KestrowModel/RemoteTmuxSupport.h"
#include "KestrowModel/RemoteTool.h"

#include <array>
#include <optional>
#include <string>

namespace kestrow {

// One line of a machine's checklist. Each line belongs to one item; vetting a new computer
// first shows every item pending and then decides them one by one.
struct MachineCheck {
    // The items, in the checklist's order.
    enum class Item { reachable, system, thisComputer, alreadyAdded, tmux, files, claudeCode, codex, clock, runtimeFolder };
    static constexpr std::array<Item, 10> allItems{Item::reachable, Item::system,     Item::thisComputer, Item::alreadyAdded,
                                                   Item::tmux,      Item::files,      Item::claudeCode, Item::codex,
                                                   Item::clock,     Item::runtimeFolder};

    enum class Kind {
        pending,
        reachable,
        unreachable,
        system,
        unsupportedSystem,
        thisComputerUnknown,
        alreadyAdded,
        tmux,
        files,
        tool,
        clock,
        runtimeFolder,
        notThisComputer,
        isThisComputer,
        notAddedYet,
    };

    Kind kind = Kind::pending;
    // For pending.
    Item pendingItem = Item::reachable;
    // reachable: the account, how long the connect took, its home.
    std::string user{};
    Duration elapsed{};
    std::optional<std::string> home{};
    // unreachable: ssh's last line and whether signing in in a terminal would help.
    std::string lastLine{};
    bool needsSignIn = false;
    // system: "linux" or "darwin" and its name; unsupportedSystem: the system named, and whether
    // its tools are BusyBox's.
    std::string system{};
    std::string systemName{};
    bool busybox = false;
    // thisComputerUnknown.
    std::string reason{};
    // alreadyAdded.
    std::optional<MachineID> machine{};
    RemoteTmuxSupport tmuxSupport{};
    RemoteFileSupport fileSupport{};
    ProviderID provider = ProviderID::claude;
    RemoteTool tool{};
    // clock, seconds.
    double skew = 0;
    // runtimeFolder.
    std::string path{};
    bool terminalSafe = false;

    static MachineCheck pending(Item item) {
        MachineCheck check;
        check.pendingItem = item;
        return check;
    }
    static MachineCheck reachable(std::string user, Duration elapsed, std::optional<std::string> home) {
        MachineCheck check{Kind::reachable};
        check.user = std::move(user);
        check.elapsed = elapsed;
        check.home = std::move(home);
        return check;
    }
    static MachineCheck unreachable(std::string lastLine, bool needsSignIn) {
        MachineCheck check{Kind::unreachable};
        check.lastLine = std::move(lastLine);
        check.needsSignIn = needsSignIn;
        return check;
    }
    static MachineCheck usableSystem(std::string system, std::string systemName) {
        MachineCheck check{Kind::system};
        check.system = std::move(system);
        check.systemName = std::move(systemName);
        return check;
    }
    static MachineCheck unsupportedSystem(std::string os, bool busybox) {
        MachineCheck check{Kind::unsupportedSystem};
        check.system = std::move(os);
        check.busybox = busybox;
        return check;
    }
    static MachineCheck thisComputerUnknown(std::string reason) {
        MachineCheck check{Kind::thisComputerUnknown};
        check.reason = std::move(reason);
        return check;
    }
    static MachineCheck alreadyAdded(MachineID machine) {
        MachineCheck check{Kind::alreadyAdded};
        check.machine = std::move(machine);
        return check;
    }
    static MachineCheck tmux(RemoteTmuxSupport support) {
        MachineCheck check{Kind::tmux};
        check.tmuxSupport = std::move(support);
        return check;
    }
    static MachineCheck files(RemoteFileSupport support) {
        MachineCheck check{Kind::files};
        check.fileSupport = support;
        return check;
    }
    static MachineCheck toolLine(ProviderID provider, RemoteTool tool) {
        MachineCheck check{Kind::tool};
        check.provider = provider;
        check.tool = std::move(tool);
        return check;
    }
    static MachineCheck clock(double skew) {
        MachineCheck check{Kind::clock};
        check.skew = skew;
        return check;
    }
    static MachineCheck runtimeFolder(std::string path, bool terminalSafe) {
        MachineCheck check{Kind::runtimeFolder};
        check.path = std::move(path);
        check.terminalSafe = terminalSafe;
        return check;
    }
    static MachineCheck notThisComputer() { return MachineCheck{Kind::notThisComputer}; }
    static MachineCheck isThisComputer() { return MachineCheck{Kind::isThisComputer}; }
    static MachineCheck notAddedYet() { return MachineCheck{Kind::notAddedYet}; }

    // The item the line belongs to.
    Item item() const;

    bool operator==(const MachineCheck&) const = default;
};

// One event of vetting a destination: a line decided, ssh asking for a person, or the end.
struct MachineCheckEvent {
    enum class Kind { line, needsSignIn, finished };
    Kind kind = Kind::line;
    MachineCheck check{};
    // needsSignIn: ssh's last line.
    std::string lastLine{};
    // finished: whether the computer may be added, its identity when it gave one, a name to offer.
    bool canAdd = false;
    std::optional<std::string> identity{};
    std::string suggestedName{};

    static MachineCheckEvent line(MachineCheck check) { return {Kind::line, std::move(check)}; }
    static MachineCheckEvent needsSignIn(std::string lastLine) { return {Kind::needsSignIn, {}, std::move(lastLine)}; }
    static MachineCheckEvent finished(bool canAdd, std::optional<std::string> identity, std::string suggestedName) {
        return {Kind::finished, {}, {}, canAdd, std::move(identity), std::move(suggestedName)};
    }

    bool operator==(const MachineCheckEvent&) const = default;
};

}  // namespace kestrow
