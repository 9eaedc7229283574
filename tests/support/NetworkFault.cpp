/*
 * Builds a private link between this computer and a network namespace, cuts or degrades it on
 * demand with nftables, and takes it down again. The constructor derives names and addresses from
 * one random tag, then runs commands that stop at the first failure; the object exists even then,
 * so the destructor still cleans up. The fault methods each hand a rule text to rules(), which
 * replaces the whole table inside the namespace, so faults do not add up: the latest call decides.
 */
#include "tests/support/NetworkFault.h"

#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace kestrow::testing {

namespace {

using namespace std::chrono_literals;

// Expects a non-empty argv: the program, then its arguments. A non-zero status is recorded as a
// test failure and answered as false, so calls joined by && stop at the first command that failed.
bool run(const std::vector<std::string>& argv, const std::string& input = {}) {
    Command command;
    command.executable = argv.front();
    command.arguments.assign(argv.begin() + 1, argv.end());
    command.timeout = 30s;
    command.outputLimit = 1 << 20;
    command.inheritsEnvironment = true;
    if (!input.empty()) command.standardInput = bytesOf(input);
    const CommandResult result = SystemCommandRunner(200ms).run(command);
    if (result.exitStatus != 0) ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " failed: " << result.errorText();
    return result.exitStatus == 0;
}

// Gone, or a zombie waiting for whichever process adopted it.
bool hasEnded(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "pid (name) state ...", and the name may itself hold parentheses, so the last
    // one is looked for. An empty line means the process vanished after kill() and counts as
    // ended.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

}  // namespace

NetworkFault::NetworkFault(std::chrono::milliseconds delayEachWay) {
    std::random_device random;
    const unsigned tag = random() & 0xFFFFFF;
    char name[16];
    std::snprintf(name, sizeof name, "%06x", tag);
    namespace_ = std::string("kst-") + name;
    hostLink_ = std::string("kf") + name + "a";
    const std::string machineLink = std::string("kf") + name + "b";
    // A /30 of 169.254.0.0/16 of its own (169.254.0.x and 169.254.255.x are reserved).
    const unsigned third = 1 + (tag >> 6) % 254, fourth = (tag & 63) * 4;
    const std::string prefix = "169.254." + std::to_string(third) + ".";
    hostAddress_ = prefix + std::to_string(fourth + 1);
    machineAddress_ = prefix + std::to_string(fourth + 2);

    // The namespace comes first because either way of joining puts the machine's end into it.
    const bool made =
        run({"/usr/sbin/ip", "netns", "add", namespace_}) &&
        (delayEachWay > 0ms ? joinByDelayingHubs(machineLink, delayEachWay) : joinByVeth(machineLink)) &&
        run({"/usr/sbin/ip", "addr", "add", hostAddress_ + "/30", "dev", hostLink_}) &&
        run({"/usr/sbin/ip", "link", "set", hostLink_, "up"}) &&
        run({"/usr/sbin/ip", "-n", namespace_, "addr", "add", machineAddress_ + "/30", "dev", machineLink}) &&
        run({"/usr/sbin/ip", "-n", namespace_, "link", "set", machineLink, "up"}) &&
        run({"/usr/sbin/ip", "-n", namespace_, "link", "set", "lo", "up"});
    if (made) heal();
}

bool NetworkFault::joinByVeth(const std::string& machineLink) {
    return run({"/usr/sbin/ip", "link", "add", hostLink_, "type", "veth", "peer", "name", machineLink}) &&
           run({"/usr/sbin/ip", "link", "set", machineLink, "netns", namespace_});
}

// Each hub makes its tap where it starts, so the machine's hub starts inside the namespace.
bool NetworkFault::joinByDelayingHubs(const std::string& machineLink, std::chrono::milliseconds delayEachWay) {
    hubs_.emplace("kst");
    const std::string host = (*hubs_ / "host").string(), machine = (*hubs_ / "machine").string();
    const auto hub = [](const std::string& socket, const std::string& tap) {
        return std::vector<std::string>{"/usr/bin/vde_switch", "--hub", "--sock", socket, "--tap", tap,
                                        "--daemon", "--pidfile", socket + ".pid"};
    };
    std::vector<std::string> machineHub = hub(machine, machineLink);
    machineHub.insert(machineHub.begin(), {"/usr/sbin/ip", "netns", "exec", namespace_});
    // Both hubs must have their sockets before wirefilter connects to them. It reaches the
    // machine's hub by path, which a network namespace does not hide.
    return run(hub(host, hostLink_)) && run(machineHub) &&
           run({"/usr/bin/wirefilter", "--daemon", "--pidfile", (*hubs_ / "wire.pid").string(), "-v",
                host + ":" + machine, "-d", std::to_string(delayEachWay.count())});
}

// The daemons are no children of ours: each is ended by its pid file and awaited until gone,
// and the hubs take their taps with them.
void NetworkFault::endHubs() {
    std::vector<pid_t> started;
    for (const char* name : {"wire.pid", "host.pid", "machine.pid"}) {
        std::ifstream file(*hubs_ / name);
        pid_t pid = 0;
        // An unreadable pid file leaves pid at 0. Signalling 0 or a negative number would reach
        // whole process groups, and 1 is init, so these are skipped.
        if (file >> pid && pid > 1 && ::kill(pid, SIGTERM) == 0) started.push_back(pid);
    }
    const bool ended = eventually([&] {
        return std::all_of(started.begin(), started.end(), hasEnded);
    }, 10s);
    if (!ended) ADD_FAILURE() << "a hub or the wire between them did not end";
}

NetworkFault::~NetworkFault() {
    if (hubs_) endHubs();
    // Removing one end of the pair removes the other; the namespace goes with its last process.
    Command command;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/usr/sbin/ip", "link", "del", hostLink_}, {"/usr/sbin/ip", "netns", "del", namespace_}}) {
        command.executable = argv.front();
        command.arguments.assign(argv.begin() + 1, argv.end());
        command.timeout = 30s;
        command.inheritsEnvironment = true;
        // Results are ignored: with hubs, the host's tap is already gone and deleting it fails.
        // Each command has its own try, so the second runs even if the first throws.
        try {
            SystemCommandRunner(200ms).run(command);
        } catch (const std::exception&) {
        }
    }
}

void NetworkFault::rules(const std::string& verdicts) {
    const std::string table = "table inet kestrow_fault {\n"
                              "  chain input { type filter hook input priority 0; policy accept; " + verdicts + " }\n"
                              "}\n";
    // Declaring the table first lets the delete succeed when there is none yet. nft applies its
    // input as one transaction, so no packet meets a gap between old and new rules.
    run({"/usr/sbin/ip", "netns", "exec", namespace_, "/usr/sbin/nft", "-f", "-"},
        "table inet kestrow_fault\ndelete table inet kestrow_fault\n" + table);
}

void NetworkFault::partition() {
    rules("iifname != \"lo\" drop;");
}

void NetworkFault::partitionRefusingNewConnections() {
    // The first rule matches SYN without FIN, RST or ACK, a connection's opening packet. It must
    // precede the drop, which would otherwise swallow that packet silently.
    rules("iifname != \"lo\" tcp flags & (fin|syn|rst|ack) == syn reject with tcp reset; iifname != \"lo\" drop;");
}

void NetworkFault::lose(int percent) {
    // The generator yields 0 to 99, so a percent of 30 drops the packets that draw 0 to 29.
    rules("iifname != \"lo\" numgen random mod 100 < " + std::to_string(percent) + " drop;");
}

void NetworkFault::heal() {
    rules("");
}

}  // namespace kestrow::testing
