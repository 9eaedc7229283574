/*
 * Holds the services and settings of one place and answers questions about folders from them. The
 * two storage root methods look up the same variable under the same condition, so a launch carries
 * it exactly when the override applies. `isOwnFolder` compares paths only after `comparable` has
 * brought both to one textual form.
 */
#include "KestrowProviders/Kit/ProviderContext.h"

#include <utility>

namespace kestrow {

ProviderContext::ProviderContext(Command::Environment environment, std::filesystem::path homeDirectory,
                                 std::optional<std::filesystem::path> executableOverride,
                                 std::shared_ptr<const FileSystemReading> fileSystem,
                                 std::shared_ptr<FileSystemWatching> watcher,
                                 std::shared_ptr<CommandRunning> commandRunner,
                                 std::shared_ptr<const ProcessInspecting> processInspector,
                                 std::shared_ptr<const WallClock> clock, ProcessDomain processDomain)
    : environment(std::move(environment)),
      homeDirectory(asFolderPath(homeDirectory)),
      executableOverride(std::move(executableOverride)),
      fileSystem(std::move(fileSystem)),
      watcher(std::move(watcher)),
      commandRunner(std::move(commandRunner)),
      processInspector(std::move(processInspector)),
      clock(std::move(clock)),
      processDomain(std::move(processDomain)) {}

std::optional<std::filesystem::path> ProviderContext::storageRootOverride(const std::string& variable) const {
    auto found = environment.find(variable);
    if (found == environment.end() || found->second.empty()) {
        return std::nullopt;
    }
    return asFolderPath(found->second);
}

Command::Environment ProviderContext::storageRootEnvironment(const std::string& variable) const {
    auto found = environment.find(variable);
    if (found == environment.end() || found->second.empty()) {
        return {};
    }
    // The value goes on as it was written, without the folder marking that `storageRootOverride`
    // adds.
    return {{variable, found->second}};
}

// Splits at "/" and keeps the parts that count: "/a/./b/../c/" becomes "/a/c". A ".." with nothing
// left to remove is dropped, a trailing "/" disappears, and a relative path comes out with a
// leading "/" as well.
std::string ProviderContext::comparable(const std::filesystem::path& url) {
    std::vector<std::string> kept;
    const std::string text = url.string();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(std::move(part));
        }
        // For the last part `end` is the text's size, so this steps past it and ends the loop.
        start = end + 1;
    }
    std::string joined;
    for (const auto& part : kept) {
        joined += '/';
        joined += part;
    }
    return joined.empty() ? "/" : joined;
}

bool ProviderContext::isOwnFolder(const std::optional<std::filesystem::path>& url) const {
    if (!url || ownFolders.empty()) {
        return false;
    }
    const std::string candidate = comparable(*url);
    for (const auto& folder : ownFolders) {
        const std::string own = comparable(folder);
        if (candidate == own) return true;
        // The added "/" keeps the match to whole names: "/a/bc" is not inside "/a/b".
        if (candidate.starts_with(own + "/")) return true;
    }
    return false;
}

}  // namespace kestrow
