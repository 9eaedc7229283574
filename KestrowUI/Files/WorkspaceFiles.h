#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowCore/Files/FileLink.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/LinkOpener.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/FileServices.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// A window's file panel. Main thread only.
class WorkspaceFiles {
public:
    // Where the editor sits relative to the terminal.
    enum class Placement { below, beside };
    static std::string_view toString(Placement placement);
    static std::optional<Placement> placementFromString(std::string_view text);

    // The panel's saved state: one JSON object that only the panel reads.
    struct SavedState {
        nlohmann::json document = nlohmann::json::object();

        // None for anything but a JSON object.
        static std::optional<SavedState> fromJson(const nlohmann::json& json);
        bool operator==(const SavedState&) const = default;
    };

    explicit WorkspaceFiles(std::shared_ptr<FileServices> services);
    // Its default effects refer to it.
    WorkspaceFiles(const WorkspaceFiles&) = delete;
    WorkspaceFiles& operator=(const WorkspaceFiles&) = delete;

    const std::shared_ptr<FileServices>& services() const { return services_; }

    std::function<void()> onStateChange;
    // Sounds the alert for an action that cannot be done; the system's beep by default.
    std::function<void()> beep = systemBeep;
    static void systemBeep();
    std::function<void()> onFocusTerminal;

    // -- The panel's root.

    // The folder the panel shows, or a problem shown in place of its tree.
    Observable<std::optional<std::filesystem::path>> rootURL;
    Observable<std::optional<std::string>> rootProblem;
    void follow(const std::optional<std::filesystem::path>& root, const std::optional<std::string>& problem);

    // -- Opening what a link leads to.

    // Opens a file in an editor tab at the location, taking the keyboard; absent while the
    // window has no editor, when files go through openExternally instead.
    std::function<void(const std::filesystem::path&, const std::optional<TextLocation>&, bool focus)> openInEditor;
    // The desktop's effects; their own effects are replaceable in tests.
    LinkOpener desktop = LinkOpener::system();
    // Hands a file to the desktop. The default goes through the LinkOpener, which shows an
    // executable or a launcher in the file manager rather than letting the desktop run it.
    std::function<void(const std::filesystem::path&)> openExternally;
    std::function<void(const std::filesystem::path&)> revealExternally;
    std::function<void(const std::string&)> copyToPasteboard;
    std::function<void()> onCopiedPath;
    std::function<void(const std::string&)> revealInPanel;
    // The Open File finder, filled with a query and the location to land on.
    std::function<void(const std::string& query, const std::optional<TextLocation>&)> showFinder;
    // The application that would open a file (its desktop entry), or none.
    FileLink::Handler fileHandler;
    // The project's files (paths relative to the root); blocking, run off the main thread.
    std::function<std::vector<std::string>(const std::filesystem::path& root)> listProjectFiles;
    // The one project search under way.
    UITask projectLookup;

    // Carries out a destination on this computer; false for nothingThere and unhandled.
    bool go(const FileLink::Destination& destination);
    void open(const std::filesystem::path& file, const std::optional<TextLocation>& location, bool focus);

    // Where "Mention in Session" types: the front session's prompt.
    struct MentionTarget {
        ProviderID provider;
        std::filesystem::path workingDirectory;
        std::optional<MachineID> machine;
        std::function<bool(const std::string&)> type;
    };
    std::function<std::optional<MentionTarget>()> mentionTarget;

    // -- The editor in front.

    // What an editor tab shows: a text buffer, a card for a file that is not text, a read that
    // failed, or a read still under way.
    struct EditorContent {
        enum class Kind { text, card, failed, loading };
        Kind kind = Kind::loading;
        std::shared_ptr<EditorBuffer> buffer;

        static EditorContent ofText(std::shared_ptr<EditorBuffer> buffer) { return {Kind::text, std::move(buffer)}; }
        bool operator==(const EditorContent&) const = default;
    };
    struct EditorTab {
        Uuid id = Uuid::random();
        EditorContent content;
        bool operator==(const EditorTab&) const = default;
    };
    // The front editor tab of the panel, if any.
    Observable<std::optional<EditorTab>> editor;
    // The front tab's text buffer, if it shows one.
    std::shared_ptr<EditorBuffer> frontBuffer() const;
    // Saves the file in the front editor; true when it was written.
    QCoro::Task<bool> save(bool overwriting, bool splittingHardLink);

    SavedState savedState() const { return saved_; }
    // Puts the panel back from a saved state; nothing without one.
    void restore(const std::optional<SavedState>& state, const std::function<bool(const MachineID&)>& knowsMachine);

private:
    std::shared_ptr<FileServices> services_;
    SavedState saved_;
};

}  // namespace kestrow
