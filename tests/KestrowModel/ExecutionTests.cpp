/*
 * Checks the texts of the roles, the copies an Execution makes of itself with one field changed,
 * and the commands that attach to a tmux host. ended and withPID return new values and leave the
 * one they are called on as it was, so the tests can compare before and after.
 */
#include "KestrowModel/Execution.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace kestrow {
namespace {

// No exit status is set, which is what makes this execution live. The id is random, so two calls
// give unequal values; a test that compares has to derive its variants from one call.
Execution running() {
    return Execution{
        .id = ExecutionID::random(),
        .provider = ProviderID::codex,
        .workingDirectory = "/work/project/",
        .startedAt = dateFromSecondsSince1970(1'750'000'000.25),
        .process = ProcessRef::local(4242),
        .host = {ExecutionHost::Tmux{"/run/kestrow/tmux.sock", "ks-x"}},
        .role = ExecutionRole::shell,
        .remoteControlName = "desk",
    };
}

TEST(ExecutionRole, OnlyTheThreeRawTextsAreRoles) {
    for (ExecutionRole role : {ExecutionRole::agent, ExecutionRole::shell, ExecutionRole::console}) {
        EXPECT_EQ(fromString<ExecutionRole>(toString(role)), role);
    }
    // The match is on the whole text and on its case, so neither "agents" nor "SHELL" is taken for
    // a role.
    for (const char* text : {"Agent", "", "agents", "SHELL"}) {
        EXPECT_EQ(fromString<ExecutionRole>(text), std::nullopt) << text;
    }
}

TEST(Execution, EndingAndANewProcessChangeThatFieldAlone) {
    Execution execution = running();
    Execution ended = execution.ended(ExitStatus::signalled(9));
    EXPECT_TRUE(execution.isLive());
    EXPECT_FALSE(ended.isLive());
    // Setting the process it already has changes nothing, and the exit status is kept as well.
    EXPECT_EQ(ended.withPID(execution.process), ended);
    // Clearing the exit status gives back the original, so ended altered no other compared field.
    Execution copy = ended;
    copy.exitStatus = std::nullopt;
    EXPECT_EQ(copy, execution);

    auto machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    // The number is the same 4242; being on another machine is enough to make it another process.
    Execution moved = execution.withPID(ProcessRef::remote(machine, 4242));
    EXPECT_NE(moved, execution);
    std::unordered_set<Execution> kept{execution, ended, moved};
    EXPECT_EQ(kept.size(), 3U);
}

TEST(ExecutionHost, OnlyTmuxHostsCanBeAttachedToAndTheWordsAreQuoted) {
    auto machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    ExecutionHost tmux{ExecutionHost::Tmux{"/tmp/it's/tmux.sock", "ks-1"}};
    ExecutionHost view{ExecutionHost::ForeignTmux{"work:@3.%7"}};
    ExecutionHost held{ExecutionHost::RemoteTmux{machine, "/run/t.sock", "ks-2"}};
    ExecutionHost connection{ExecutionHost::RemoteDirect{machine}};
    ExecutionHost direct{ExecutionHost::Direct{}};
    // A quote inside a quoted word closes it, adds an escaped quote and opens it again. The "="
    // makes tmux match the session name exactly, where it would otherwise accept a prefix such as
    // ks-1 for ks-10.
    EXPECT_EQ(tmux.attachCommand(), "tmux -S '/tmp/it'\\''s/tmux.sock' attach -t '=ks-1'");
    // This host names no socket, so the command has no -S and tmux uses its default server.
    EXPECT_EQ(view.attachCommand(), "tmux attach -t 'work:@3.%7'");
    EXPECT_EQ(held.attachCommand(), "tmux -S '/run/t.sock' attach -t '=ks-2'");
    EXPECT_EQ(connection.attachCommand(), std::nullopt);
    EXPECT_EQ(direct.attachCommand(), std::nullopt);
    EXPECT_EQ(connection.machine(), machine);
    EXPECT_EQ(direct.machine(), std::nullopt);
}

}  // namespace
}  // namespace kestrow
