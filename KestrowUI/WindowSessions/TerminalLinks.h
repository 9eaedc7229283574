#pragma once

#include "KestrowCore/Files/FileLink.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

class FileServices;
class SessionMachines;
class WindowSessions;
class WindowSwitcher;

// What a click on a terminal's text opens, what a session is handed from the files panel, and
// what a drop of this computer's files onto a terminal of another computer does instead. A path
// a program prints is outside input: it is looked up where the program runs (on its machine,
// never on this computer) and opened in the editor, revealed in the files panel, copied or left
// alone; nothing is opened or run because of it. Made by the window's model, which owns the
// files workspace it reaches and drops the links first; the openers and the look-ups hold the
// links only weakly, so they answer false or end once the window has gone. Main thread only.
class TerminalLinks final : public std::enable_shared_from_this<TerminalLinks> {
public:
    TerminalLinks(WorkspaceFiles& files, std::shared_ptr<FileServices> fileServices, std::shared_ptr<SessionRunner> runner,
                  std::shared_ptr<WindowSessions> sessions, std::shared_ptr<SessionMachines> machines,
                  std::shared_ptr<WindowSwitcher> switcher);
    TerminalLinks(const TerminalLinks&) = delete;
    TerminalLinks& operator=(const TerminalLinks&) = delete;

    // Open a clicked text of the key's terminal, or of a shell's; false when it names no path.
    std::function<bool(const std::string&)> linkOpener(const SessionKey& key);
    std::function<bool(const std::string&)> linkOpenerForShell(const ExecutionID& shell);
    bool openTerminalLink(const std::string& text, const SessionKey& key);
    bool openTerminalLinkFromShell(const std::string& text, const ExecutionID& shell);
    // The front session's running program, which the files panel mentions files to.
    std::optional<WorkspaceFiles::MentionTarget> mentionTarget() const;

    // Puts a machine's path on the clipboard and says so in the status bar.
    void copyMachinePath(const std::string& path, const MachineID& machine);
    // The path a clicked text names: a link's path, or a file URL's decoded path.
    static std::optional<std::string> remotePath(std::string_view text);
    bool openRemoteLink(const std::string& text, const MachineID& machine, const SessionKey& fromTerminalOf);
    bool openRemoteLinkFromShell(const std::string& text, const MachineID& machine, const ExecutionID& shell);
    // Looks the text's path up on the machine, from the first of the folders given (the program's
    // own, when the machine tells it, goes first).
    bool lookUpOnMachine(const std::string& text, const MachineID& machine, const std::optional<ProcessRef>& process,
                         const std::vector<std::optional<std::string>>& folders);

    // What a drop of this computer's files onto the terminal does instead; none accepts it.
    std::function<void()> dropRefusal(const SessionKey& terminalOf);
    std::function<void()> dropRefusalForShell(const ExecutionID& shell);
    void refuseDrop(const MachineID& machine);

private:
    struct LookUp;
    static QCoro::Task<> lookUp(std::weak_ptr<TerminalLinks> weak, LookUp asked, std::stop_token stop);
    // The project search when the path leads nowhere from the program's folder.
    static QCoro::Task<> findInMachineProject(std::weak_ptr<TerminalLinks> weak, FileLink link, MachineID machine,
                                              KeyboardAsk<> clicked, std::stop_token stop);
    // Gives way to the finder a search shows.
    void hideSwitcher() const;
    bool openLocalLink(const std::string& text, const std::optional<std::filesystem::path>& folder);
    std::optional<std::filesystem::path> linkFolderFallback() const;
    // The project search for a link clicked under `clicked`.
    void findInProject(const std::optional<FileLink>& link, KeyboardAsk<> clicked);
    // The window's folders on the machine: the front session's folder, then the files panel's root.
    std::vector<std::optional<std::string>> sessionFolders(const MachineID& machine) const;

    WorkspaceFiles& files_;
    const std::shared_ptr<FileServices> fileServices_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<WindowSessions> sessions_;
    const std::shared_ptr<SessionMachines> machines_;
    const std::shared_ptr<WindowSwitcher> switcher_;
};

}  // namespace kestrow
