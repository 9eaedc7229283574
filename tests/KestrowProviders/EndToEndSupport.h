#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowModel/Command.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Shared by the tests that run agents end to end in a real tmux server.
namespace kestrow::testing {

inline bool eventuallyTrue(const std::function<bool()>& condition,
                           std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string textOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::filesystem::path tmuxProgram() {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        if (::access((std::filesystem::path(folder) / "tmux").c_str(), X_OK) == 0) {
            return std::filesystem::path(folder) / "tmux";
        }
    }
    throw std::runtime_error("tmux is not installed: these tests run agents in a real tmux server");
}

// The login environment the process manager captures, without running a login shell.
class CapturedEnvironment final : public CommandRunning {
public:
    explicit CapturedEnvironment(Command::Environment environment) : environment_(std::move(environment)) {}
    CommandResult run(const Command&) override {
        std::string output(ShellEnvironment::startMarker);
        output.push_back('\0');
        for (const auto& [name, value] : environment_) {
            output += name + "=" + value;
            output.push_back('\0');
        }
        output += ShellEnvironment::endMarker;
        CommandResult result;
        result.output = bytesOf(output);
        return result;
    }

private:
    Command::Environment environment_;
};

}  // namespace kestrow::testing
