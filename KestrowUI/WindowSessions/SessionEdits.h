#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// The window's edits of stored sessions (names, tags, folders) and the questions that lead to
// them: the session being renamed, and the moved folder being located. Edits reach the store in
// the order they were asked for, each then showing the key's stored session again. Made by the
// window's model; an edit's task holds the edits weakly and reaches the window only while they
// live. Main thread only.
class SessionEdits final : public std::enable_shared_from_this<SessionEdits> {
public:
    // Asks for one folder (prompt, whether new folders may be made, a message line above the
    // folders or none when empty); none when cancelled.
    using FolderChooser = std::function<QCoro::Task<std::optional<std::filesystem::path>>(std::string, bool, std::string)>;

    // What an edit tells its window.
    struct Window {
        // The key's stored session as the edit left it.
        std::function<void(const SessionSummary&)> refresh = [](const SessionSummary&) {};
        // The summary the window shows for a key (its front, a tab or a row), for a session the
        // store has no row for.
        std::function<std::optional<SessionSummary>(const SessionKey&)> shown = [](const SessionKey&) {
            return std::optional<SessionSummary>{};
        };
    };

    explicit SessionEdits(std::shared_ptr<SessionStore> store);
    SessionEdits(const SessionEdits&) = delete;
    SessionEdits& operator=(const SessionEdits&) = delete;

    // Set once by the window's model.
    Window window;

    // The session the rename sheet is shown for.
    Observable<std::optional<SessionSummary>> renamingSession;
    // The session on another computer whose moved folder is being located; the locate sheet shows
    // while it is set and clears it.
    Observable<std::optional<SessionSummary>> locatingFolder;
    // The window puts the desktop's chooser here (opened window-modally and awaited); edits without
    // one locate nothing on this computer.
    FolderChooser folderChooser;
    // Takes the chooser unless one was set before.
    void offerFolderChooser(FolderChooser chooser);

    // Locating a session's moved folder: on another computer the locate sheet asks for it; on this
    // one the folder chooser does, and the chosen folder becomes the session's.
    void locateFolder(const SessionSummary& summary);
    // Records a moved session's folder (none clears it) and shows the stored session again.
    void relocate(const SessionSummary& summary, std::optional<std::filesystem::path> folder);
    // Writes through the store, then shows the key's stored session, or for a key the store has no
    // session for, the window's summary with the key's own name and pin; failures are logged.
    void edit(const SessionKey& key, std::function<void(SessionStore&)> write);

private:
    // Edits are numbered as asked; shared with the edit tasks, which may finish after the window
    // has gone.
    struct Order {
        std::uint64_t asked = 0;
        Observable<std::uint64_t> done;
    };

    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<Order> order_ = std::make_shared<Order>();
};

}  // namespace kestrow
