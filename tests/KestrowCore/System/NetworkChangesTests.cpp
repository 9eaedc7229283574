#include "KestrowCore/System/NetworkChanges.h"

#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/KestrowCore/System/StreamCollector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kestrow {
namespace {

using testing::StreamCollector;

std::optional<std::string> ipProgram() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Runs iproute2's ip in the calling thread's network namespace; true when it succeeded.
bool ip(const std::vector<std::string>& arguments) {
    std::string program = *ipProgram();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> words = arguments;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using testing::openDescriptorCount;

bool hasCount(StreamCollector<NetworkChange>& collector, std::size_t count) {
    return collector.waitUntil([&](const auto& changes) { return changes.size() >= count; });
}

// Runs on a thread with a network namespace of its own, which holds only what the test makes: a
// pair of virtual interfaces whose first end is usable while both ends are up.
TEST(NetworkChangesTest, OneElementForEachChangeOfTheUsableNetwork) {
    ASSERT_TRUE(ipProgram()) << "this test needs iproute2's ip";
    std::thread([] {
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "cannot make a network namespace";
        ASSERT_TRUE(ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
        ASSERT_TRUE(ip({"address", "add", "192.0.2.1/24", "dev", "v0"}));
        std::size_t descriptorsBefore = openDescriptorCount();

        std::optional<StreamCollector<NetworkChange>> first(NetworkChanges::stream());
        ASSERT_TRUE(ip({"link", "set", "v0", "up"}));
        ASSERT_TRUE(ip({"link", "set", "v1", "up"}));
        ASSERT_TRUE(hasCount(*first, 1)) << "coming online";

        std::optional<StreamCollector<NetworkChange>> second(NetworkChanges::stream());
        ASSERT_TRUE(ip({"address", "add", "192.0.2.2/24", "dev", "v0"}));
        ASSERT_TRUE(hasCount(*first, 2)) << "another address while online";
        ASSERT_TRUE(hasCount(*second, 1)) << "the second stream saw the new address";
        // Nothing that matters for the network's use changes here.
        ASSERT_TRUE(ip({"link", "set", "v0", "mtu", "1400"}));

        ASSERT_TRUE(ip({"link", "set", "v1", "down"}));
        ASSERT_TRUE(hasCount(*first, 3)) << "going offline";
        // Both streams have seen it before the network comes back: a stream that read the two
        // changes together would rightly tell of none.
        ASSERT_TRUE(hasCount(*second, 2)) << "the second stream saw it go offline";
        ASSERT_TRUE(ip({"address", "add", "192.0.2.3/24", "dev", "v0"}));

        ASSERT_TRUE(ip({"link", "set", "v1", "up"}));
        ASSERT_TRUE(hasCount(*first, 4)) << "coming back";
        ASSERT_TRUE(hasCount(*second, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(first->elements().size(), 4u) << "an element for a change that left the network as it was";
        EXPECT_EQ(second->elements().size(), 3u);

        second.reset();
        first.reset();
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << "ending the consumer left the watch open";
    }).join();
}

}  // namespace
}  // namespace kestrow
