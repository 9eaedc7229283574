#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/Command.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>

namespace kestrow::testing {

// A command runner whose answers a test scripts with GMock: EXPECT_CALL(runner, run(...)). For
// the agents' programs, which cannot run here; programs that can run use SystemCommandRunner.
class FakeCommandRunner : public CommandRunning {
public:
    MOCK_METHOD(CommandResult, run, (const Command& command), (override));

    // What a program that ended with `status` and printed these texts leaves behind.
    static CommandResult result(std::int32_t status, const std::string& output = {}, const std::string& errorOutput = {}) {
        CommandResult result;
        result.exitStatus = status;
        result.output = bytesOf(output);
        result.errorOutput = bytesOf(errorOutput);
        return result;
    }
};

}  // namespace kestrow::testing
