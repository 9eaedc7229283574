#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionSummary.h"

#include <functional>
#include <memory>

namespace kestrow {

class FileServices;
class WindowSessions;
class WorkspaceFiles;

// The files panel following the window's front session: it shows the folder of the session's
// project (its working directory without one, on its computer for a session of a machine), or
// says why it cannot. Made by the window's model after the files workspace it drives, and so
// dropped before it; a machine's file system it fetches reaches the panel only while it lives.
// Main thread only.
class FrontFiles final : public std::enable_shared_from_this<FrontFiles> {
public:
    // What the front files ask of their window; set once by the window's model.
    struct Window {
        // The switcher gives way to the Open File finder.
        std::function<void()> hideSwitcher = [] {};
    };

    FrontFiles(WorkspaceFiles& files, std::shared_ptr<FileServices> fileServices, std::shared_ptr<const WindowSessions> sessions);
    FrontFiles(const FrontFiles&) = delete;
    FrontFiles& operator=(const FrontFiles&) = delete;

    Window window;

    // Points the panel at the front session's folder, or at none with the sentence why.
    void follow();
    // Shows the Open File finder, putting the switcher away first.
    void showOpenFile();

private:
    // A machine's folder is followed at once and its file system handed over once fetched.
    void followMachine(const SessionSummary& front, const MachineID& machine);

    WorkspaceFiles& files_;
    const std::shared_ptr<FileServices> fileServices_;
    const std::shared_ptr<const WindowSessions> sessions_;
};

}  // namespace kestrow
