#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace kestrow {

// Where the core keeps its files: the support folder and every database, socket, folder and
// helper-program path derived from it. A plain value: building one touches no file, checks no
// path and creates no folder. Folder paths end with a separator (asFolderPath), file paths don't.
class CoreConfiguration {
public:
    using Path = std::filesystem::path;

    CoreConfiguration(Path supportDirectory, Path databaseURL, Path hookSocketURL, Path launchSupportDirectory,
                      std::optional<Path> hookHelperURL);

    // The configuration under an application-data folder: its "Kestrow" folder and the standard
    // names inside it.
    static CoreConfiguration standard(const Path& applicationSupport, std::optional<Path> hookHelperURL);

    // The user's application-data folder: $XDG_DATA_HOME when it is an absolute path, else
    // ~/.local/share. Throws SystemError when neither can be told (HOME unset or not absolute).
    static Path applicationSupportDirectory();

    const Path& supportDirectory() const { return supportDirectory_; }
    const Path& databaseURL() const { return databaseURL_; }
    // The socket of the agent hook area; with a hook helper it forms the hook delivery of launched agents.
    const Path& hookSocketURL() const { return hookSocketURL_; }
    // The parent of the per-launch folders of the process manager.
    const Path& launchSupportDirectory() const { return launchSupportDirectory_; }
    // The program that relays agent hooks; none means launched agents get no hook delivery.
    const std::optional<Path>& hookHelperURL() const { return hookHelperURL_; }

    // The program that relays an agent's status line; none means no status-line relay.
    const std::optional<Path>& statusLineHelperURL() const { return statusLineHelperURL_; }
    void setStatusLineHelperURL(std::optional<Path> url) { statusLineHelperURL_ = std::move(url); }
    // The tmux shipped with the application, tried before any tmux on the search path.
    const std::optional<Path>& bundledTmuxURL() const { return bundledTmuxURL_; }
    void setBundledTmuxURL(std::optional<Path> url) { bundledTmuxURL_ = std::move(url); }

    // Creates the support folder (and missing folders above it) with mode 0700, or tightens an
    // existing one to 0700; a link in its place is refused. Throws SystemError. The one call of
    // this value that touches the disk: whoever creates the support folder first calls it.
    void createSupportDirectory() const;

    // Computed from the support folder on every read.
    Path consoleDirectory() const;
    // Beside the console folder, not inside it.
    Path consoleSocketURL() const;
    Path planUsageCheckDirectory() const;
    Path tmuxSocketURL() const;
    Path tmuxConfigurationURL() const;
    // The folders in which the application itself runs agents: the console folder, then the
    // plan-usage check folder.
    std::vector<Path> ownFolders() const;

    // Over the seven stored fields; the derived members take no part.
    bool operator==(const CoreConfiguration&) const = default;

private:
    Path supportDirectory_;
    Path databaseURL_;
    Path hookSocketURL_;
    Path launchSupportDirectory_;
    std::optional<Path> hookHelperURL_;
    std::optional<Path> statusLineHelperURL_;
    std::optional<Path> bundledTmuxURL_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::CoreConfiguration> {
    std::size_t operator()(const kestrow::CoreConfiguration& configuration) const noexcept;
};
