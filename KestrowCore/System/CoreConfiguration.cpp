/*
 * Builds the application's paths from one support folder and hashes a configuration as a value.
 * `standard` fills the stored paths once, while the console, usage-check and tmux paths are worked
 * out from the stored support folder on each call, so configurations with equal stored fields
 * agree on them too. The environment is read in applicationSupportDirectory alone, whose result
 * has the form `standard` takes as its first argument.
 */
#include "KestrowCore/System/CoreConfiguration.h"

#include "KestrowBase/Hash.h"
#include "KestrowCore/System/PrivateFiles.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/FileSystemReading.h"

#include <cstdlib>
#include <functional>
#include <utility>

namespace kestrow {

namespace {

using Path = CoreConfiguration::Path;

Path folderIn(const Path& folder, const char* name) {
    // The ending separator counts when paths are compared or hashed: "/a/console" and
    // "/a/console/" are unequal. Every folder path is therefore made here or with asFolderPath
    // directly.
    return asFolderPath(folder / name);
}

Path fileIn(const Path& folder, const char* name) {
    return folder / name;
}


void combine(std::size_t& seed, std::size_t value) {
    seed = detail::combineHash(seed, value);
}

void combine(std::size_t& seed, const std::optional<Path>& path) {
    // Presence is mixed in first, so an absent path adds one step (0) and a present one two (1,
    // then its hash).
    combine(seed, path.has_value());
    if (path) {
        combine(seed, std::filesystem::hash_value(*path));
    }
}

}  // namespace

CoreConfiguration::CoreConfiguration(Path supportDirectory, Path databaseURL, Path hookSocketURL,
                                     Path launchSupportDirectory, std::optional<Path> hookHelperURL)
    : supportDirectory_(std::move(supportDirectory)),
      databaseURL_(std::move(databaseURL)),
      hookSocketURL_(std::move(hookSocketURL)),
      launchSupportDirectory_(std::move(launchSupportDirectory)),
      hookHelperURL_(std::move(hookHelperURL)) {}

CoreConfiguration CoreConfiguration::standard(const Path& applicationSupport, std::optional<Path> hookHelperURL) {
    Path support = folderIn(applicationSupport, "Kestrow");
    // `support` is copied, not moved: arguments are evaluated in no fixed order, so a move could
    // empty it before the other paths are built from it. The status-line helper and the bundled
    // tmux stay unset until their setters are called.
    return CoreConfiguration(support, fileIn(support, "kestrow.sqlite"), fileIn(support, "hook.sock"),
                             folderIn(support, "launches"), std::move(hookHelperURL));
}

Path CoreConfiguration::applicationSupportDirectory() {
    // A relative XDG_DATA_HOME is invalid and is ignored, as the XDG base directory rules ask.
    if (std::optional<Path> dataHome = UserAccount::absoluteVariable("XDG_DATA_HOME")) {
        return asFolderPath(*dataHome);
    }
    // Reached also when XDG_DATA_HOME is set but relative: with "data" there and HOME at
    // "/home/u", the result is "/home/u/.local/share/".
    if (std::optional<Path> home = UserAccount::absoluteVariable("HOME")) {
        return asFolderPath(*home / ".local" / "share");
    }
    throw SystemError("getenv", std::nullopt, 0, "neither XDG_DATA_HOME nor HOME is an absolute path");
}

void CoreConfiguration::createSupportDirectory() const {
    PrivateFiles::makeFolder(supportDirectory_);
}

Path CoreConfiguration::consoleDirectory() const {
    return folderIn(supportDirectory_, "console");
}

Path CoreConfiguration::consoleSocketURL() const {
    return fileIn(supportDirectory_, "console.sock");
}

Path CoreConfiguration::planUsageCheckDirectory() const {
    return folderIn(supportDirectory_, "usage-check");
}

Path CoreConfiguration::tmuxSocketURL() const {
    return fileIn(supportDirectory_, "tmux.sock");
}

Path CoreConfiguration::tmuxConfigurationURL() const {
    return fileIn(supportDirectory_, "tmux.conf");
}

std::vector<Path> CoreConfiguration::ownFolders() const {
    return {consoleDirectory(), planUsageCheckDirectory()};
}

}  // namespace kestrow

std::size_t std::hash<kestrow::CoreConfiguration>::operator()(const kestrow::CoreConfiguration& configuration) const noexcept {
    // Equal configurations must hash equally, so this may only mix in fields that operator==
    // compares. It covers all seven; the derived paths would add nothing, as they follow from the
    // support folder.
    std::size_t seed = std::filesystem::hash_value(configuration.supportDirectory());
    kestrow::combine(seed, std::filesystem::hash_value(configuration.databaseURL()));
    kestrow::combine(seed, std::filesystem::hash_value(configuration.hookSocketURL()));
    kestrow::combine(seed, std::filesystem::hash_value(configuration.launchSupportDirectory()));
    kestrow::combine(seed, configuration.hookHelperURL());
    kestrow::combine(seed, configuration.statusLineHelperURL());
    kestrow::combine(seed, configuration.bundledTmuxURL());
    return seed;
}
