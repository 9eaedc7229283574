#include "KestrowCore/System/ChildSpawn.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace kestrow {

namespace {

std::vector<char*> cStrings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

int ChildSpawn::start(pid_t& pid) const {
    std::vector<std::string> argumentTexts{executable.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts;
    environmentTexts.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        environmentTexts.push_back(name + "=" + value);
    }
    std::vector<char*> argv = cStrings(argumentTexts);
    std::vector<char*> envp = cStrings(environmentTexts);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (int result = posix_spawnattr_init(&attributes); result != 0) {
        return result;
    }
    if (int result = posix_spawn_file_actions_init(&actions); result != 0) {
        posix_spawnattr_destroy(&attributes);
        return result;
    }
    sigset_t everySignal, noSignal;
    sigfillset(&everySignal);
    sigemptyset(&noSignal);
    int result = 0;
    auto step = [&](int outcome) {
        if (result == 0) {
            result = outcome;
        }
    };
    step(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    step(posix_spawnattr_setpgroup(&attributes, 0));
    step(posix_spawnattr_setsigdefault(&attributes, &everySignal));
    step(posix_spawnattr_setsigmask(&attributes, &noSignal));
    if (standardInput >= 0) {
        step(posix_spawn_file_actions_adddup2(&actions, standardInput, STDIN_FILENO));
    } else {
        step(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    }
    step(posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO));
    step(posix_spawn_file_actions_adddup2(&actions, standardError, STDERR_FILENO));
    if (workingDirectory) {
        step(posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str()));
    }
    // Whatever else this process has open (without close-on-exec) stays here.
    step(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));
    if (result == 0) {
        pid_t child = 0;
        result = posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
        if (result == 0) {
            pid = child;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result;
}

}  // namespace kestrow
