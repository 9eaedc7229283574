#include "tests/support/NetworkFault.h"

#include "KestrowCore/System/SystemCommandRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace kestrow::testing {

namespace {

using namespace std::chrono_literals;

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

}  // namespace

NetworkFault::NetworkFault() {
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

    const bool made = run({"/usr/sbin/ip", "netns", "add", namespace_}) &&
                      run({"/usr/sbin/ip", "link", "add", hostLink_, "type", "veth", "peer", "name", machineLink}) &&
                      run({"/usr/sbin/ip", "link", "set", machineLink, "netns", namespace_}) &&
                      run({"/usr/sbin/ip", "addr", "add", hostAddress_ + "/30", "dev", hostLink_}) &&
                      run({"/usr/sbin/ip", "link", "set", hostLink_, "up"}) &&
                      run({"/usr/sbin/ip", "-n", namespace_, "addr", "add", machineAddress_ + "/30", "dev", machineLink}) &&
                      run({"/usr/sbin/ip", "-n", namespace_, "link", "set", machineLink, "up"}) &&
                      run({"/usr/sbin/ip", "-n", namespace_, "link", "set", "lo", "up"});
    if (made) heal();
}

NetworkFault::~NetworkFault() {
    // Removing one end of the pair removes the other; the namespace goes with its last process.
    Command command;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/usr/sbin/ip", "link", "del", hostLink_}, {"/usr/sbin/ip", "netns", "del", namespace_}}) {
        command.executable = argv.front();
        command.arguments.assign(argv.begin() + 1, argv.end());
        command.timeout = 30s;
        command.inheritsEnvironment = true;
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
    run({"/usr/sbin/ip", "netns", "exec", namespace_, "/usr/sbin/nft", "-f", "-"},
        "table inet kestrow_fault\ndelete table inet kestrow_fault\n" + table);
}

void NetworkFault::partition() {
    rules("iifname != \"lo\" drop;");
}

void NetworkFault::lose(int percent) {
    rules("iifname != \"lo\" numgen random mod 100 < " + std::to_string(percent) + " drop;");
}

void NetworkFault::heal() {
    rules("");
}

}  // namespace kestrow::testing
