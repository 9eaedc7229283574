/*
 * Builds a throwaway place to run programs in: a fresh temporary folder, a configuration rooted
 * there, a tmux server handle and a process manager on top. Each step of the constructor needs the
 * ones before it, and the destructor lets go in the opposite order. A benchmark writes a script
 * into the folder, wraps it in a launch spec and starts it through the manager.
 */
#pragma once

// A process manager over a private tmux server of its own, for the benchmarks that host programs.

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemWallClock.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace kestrow::bench {

// Answers the login environment with this process's own, so that no real login shell runs.
class OwnEnvironmentRunner final : public CommandRunning {
public:
    // The command is ignored. With a single variable HOME=/a the output is the start marker, NUL,
    // "HOME=/a", NUL, the end marker, so a value may hold line breaks without being split.
    CommandResult run(const Command&) override {
        std::string output(ShellEnvironment::startMarker);
        // Pushed as a character, since appending the literal "\0" would add nothing.
        output.push_back('\0');
        for (auto& [name, value] : processEnvironment()) {
            output += name + "=" + value;
            output.push_back('\0');
        }
        output += ShellEnvironment::endMarker;
        CommandResult result;
        result.output = bytesOf(output);
        return result;
    }
};

// A support folder and a private tmux server of their own, gone with the value.
class Setting {
public:
    Setting() {
        // A writable array, because mkdtemp puts the folder's real name over the X's.
        char pattern[] = "/tmp/khb-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
        configuration_.emplace(CoreConfiguration::standard(root_, std::nullopt));
        std::filesystem::create_directories(configuration_->supportDirectory());
        SystemFileSystem fileSystem;
        auto found = ExecutableSearch::candidates("tmux", processEnvironment(), fileSystem);
        if (found.empty()) {
            throw std::runtime_error("tmux is not installed");
        }
        runner_ = std::make_shared<SystemCommandRunner>(seconds(0.5));
        server_.emplace(found.front(), configuration_->tmuxSocketURL(), configuration_->tmuxConfigurationURL(), runner_);
        server_->writeConfiguration();
        manager_ = std::make_shared<ProcessManager>(std::make_shared<SystemWallClock>(),
                                                    std::make_shared<ShellEnvironment>(std::make_shared<OwnEnvironmentRunner>()),
                                                    *configuration_, *server_);
    }
    ~Setting() {
        // Let go while the server and folder still exist. A copy of sharedManager() kept elsewhere
        // would outlive both.
        manager_.reset();
        try {
            // An exception leaving a destructor ends the process, so a failure here is swallowed
            // and the folder is still removed.
            server_->run({"kill-server"});
        } catch (const std::exception&) {
        }
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }

    ProcessManager& manager() { return *manager_; }
    const std::shared_ptr<ProcessManager>& sharedManager() const { return manager_; }
    const std::filesystem::path& root() const { return root_; }
    const TmuxServer& server() const { return *server_; }

    std::filesystem::path script(const std::string& name, const std::string& body) const {
        std::filesystem::path path = root_ / name;
        // The temporary stream is closed at the end of this statement, so the script is written
        // out before its path is returned. Reusing a name overwrites the earlier script.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    LaunchSpec spec(const std::filesystem::path& executable) const {
        // Joining with "" adds a trailing slash: /tmp/khb-abc123 becomes /tmp/khb-abc123/.
        return LaunchSpec{.executable = executable, .workingDirectory = root_ / ""};
    }

private:
    std::filesystem::path root_;
    // Optional because it can be made only once the constructor's body knows the folder.
    std::optional<CoreConfiguration> configuration_;
    std::shared_ptr<SystemCommandRunner> runner_;
    std::optional<TmuxServer> server_;
    std::shared_ptr<ProcessManager> manager_;
};

}  // namespace kestrow::bench
