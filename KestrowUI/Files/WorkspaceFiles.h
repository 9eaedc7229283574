#pragma once

#include "KestrowBase/Time.h"
#include "KestrowBase/Uuid.h"
#include "KestrowCore/Files/FileLink.h"
#include "KestrowCore/Files/TextLocation.h"
#include "KestrowModel/FileKey.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowModel/FileMove.h"
#include "KestrowModel/FileRemoval.h"
#include "KestrowModel/FileStat.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineState.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/UsageWeek.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/LinkOpener.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/FileCard.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Files/WorkspaceSavedState.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

class KeyboardWatch;
class MachinesModel;
class ProjectFileSystem;

// One window's files workspace: the panel's root folder (this computer or a machine), the editor
// tabs of every root the window has shown, the panel and editor geometry, the requests the views
// carry out once (a line to show, the keyboard to take, a folder to reveal), the alerts of its
// files, and the saved state that brings it back. The window's model makes one per window; the
// views read its observables and call its operations. Main thread only: every await is followed
// by looking the tab, list and root up again.
class WorkspaceFiles {
public:
    // Where the editor sits relative to the terminal.
    using Placement = WorkspacePlacement;
    static std::string_view toString(Placement placement) { return placementText(placement); }
    static std::optional<Placement> placementFromString(std::string_view text) { return placementFromText(text); }

    using SavedState = WorkspaceSavedState;
    using RemoteRootState = WorkspaceSavedState::RemoteRoot;

    // -- Records.

    // What an editor tab shows: a text buffer, a card for a file that is not text, a read that
    // failed, or a read still under way.
    struct EditorContent {
        enum class Kind { text, card, failed, loading };
        Kind kind = Kind::loading;
        std::shared_ptr<EditorBuffer> buffer;
        std::optional<FileCard> card;
        std::optional<KestrowError> error;

        static EditorContent ofText(std::shared_ptr<EditorBuffer> buffer) { return {Kind::text, std::move(buffer), {}, {}}; }
        static EditorContent ofCard(FileCard card) { return {Kind::card, nullptr, std::move(card), {}}; }
        static EditorContent ofFailure(KestrowError error) { return {Kind::failed, nullptr, {}, std::move(error)}; }
        static EditorContent loading() { return {}; }
        bool isText() const { return kind == Kind::text; }
        // Text or loading: a tab that may take the keyboard.
        bool mayTakeKeyboard() const { return kind == Kind::text || kind == Kind::loading; }
        bool operator==(const EditorContent&) const = default;
    };

    // One editor tab. Its id is also its holder id at the buffer store.
    struct Editor {
        Uuid id = Uuid::random();
        FileLocation location;
        std::filesystem::path url;
        EditorContent content;
        bool showsPreview = false;
        FileKey fileKey;

        std::shared_ptr<EditorBuffer> buffer() const { return content.isText() ? content.buffer : nullptr; }
        const std::optional<MachineID>& machine() const { return location.machine; }
        bool hasFailed() const { return content.kind == EditorContent::Kind::failed; }
        bool operator==(const Editor&) const = default;
    };

    // The tab list of one root.
    struct Tabs {
        std::vector<Editor> files;
        Uuid selected;
        // Most recently selected first; every tab of files is in it once.
        std::vector<Uuid> used;

        void select(const Uuid& id);
        const Editor* front() const;
        Editor* find(const Uuid& id);
        const Editor* find(const Uuid& id) const;
        std::optional<std::size_t> index(const FileKey& showing) const;
        void replace(const Uuid& id, Editor editor);
        void setPreview(bool flag, const Uuid& id);
        void setContent(EditorContent content, const Uuid& id);
        void remove(const Uuid& id);
        void move(const Uuid& id, const Uuid& toPositionOf);
        bool operator==(const Tabs&) const = default;
    };

    struct LineRequest {
        TextLocation location;
        Uuid editor;
        std::int64_t serial = 0;
        bool operator==(const LineRequest&) const = default;
    };

    // What the Find menu asks of the front editor, by the codes text finders number them with.
    enum FindAction : int {
        showFindInterface = 1,
        nextMatch = 2,
        previousMatch = 3,
        setSearchString = 7,
        showReplaceInterface = 12,
    };
    // A text-finder action asked of the front editor.
    struct FindRequest {
        int action = 0;
        std::int64_t serial = 0;
        bool operator==(const FindRequest&) const = default;
    };

    // Where "Mention in Session" types: the front session's prompt.
    struct MentionTarget {
        ProviderID provider;
        std::filesystem::path workingDirectory;
        std::optional<MachineID> machine;
        // Pastes the text into the session's prompt without submitting it; false when it could not.
        std::function<bool(const std::string&)> type;
    };

    // A copy into the tree under way.
    struct Copying {
        Uuid id = Uuid::random();
        std::string title;
        std::int64_t done = 0;
        std::int64_t total = 0;
        bool operator==(const Copying&) const = default;
    };

    // The entries a person asked to remove, with what is known of each at the question.
    struct Removal {
        std::vector<FileLocation> entries;
        std::vector<std::string> unsaved;
        std::optional<MachineID> machine;
        std::optional<std::string> machineName;
        // Kind, inode and modification time of each entry when asked (none: nothing was there);
        // the press removes nothing that changed since.
        std::vector<std::optional<FileStat>> seen;

        // Entries on this computer go to the Trash; on a machine they are deleted.
        bool trashes() const { return !machine.has_value(); }
        std::string subject() const;
        bool operator==(const Removal&) const = default;
    };

    // Dropped items whose names are taken in the folder.
    struct DropClash {
        std::vector<std::filesystem::path> sources;
        FileLocation folder;
        bool copying = false;
        std::vector<std::string> taken;
        std::vector<std::string> unsaved;
        std::optional<std::string> machineName;

        std::string subject() const;
        bool operator==(const DropClash&) const = default;
    };

    enum class DropChoice { replace, keepBoth };

    // The confirmations given so far for one save.
    struct SaveAnswers {
        bool overwriting = false;
        bool splittingHardLink = false;
        bool droppingAccessList = false;
        bool operator==(const SaveAnswers&) const = default;
    };

    // The alert the window shows for this workspace.
    struct Alert {
        enum class Kind {
            closeUnsaved,
            overwrite,
            splitHardLink,
            dropAccessList,
            failed,
            failedOnMachine,
            newFile,
            newFolder,
            remove,
            replaceOnDrop,
        };
        Kind kind = Kind::failed;
        // Of the four save alerts.
        std::shared_ptr<EditorBuffer> buffer;
        bool thenClose = false;
        SaveAnswers answers;
        std::int64_t linkCount = 0;
        // Of failed and failedOnMachine.
        std::optional<KestrowError> error;
        std::optional<std::string> recovery;
        // Of newFile and newFolder; of a failure, the folder the person chose, when it is not the
        // failed path's own folder (a name with folders on the way).
        std::optional<FileLocation> folder;
        std::optional<Removal> removal;
        std::optional<DropClash> clash;

        static Alert closeUnsaved(std::shared_ptr<EditorBuffer> buffer);
        static Alert overwrite(std::shared_ptr<EditorBuffer> buffer, bool thenClose, SaveAnswers answers);
        static Alert splitHardLink(std::shared_ptr<EditorBuffer> buffer, std::int64_t linkCount, bool thenClose,
                                   SaveAnswers answers);
        static Alert dropAccessList(std::shared_ptr<EditorBuffer> buffer, bool thenClose, SaveAnswers answers);
        static Alert failure(KestrowError error, std::optional<FileLocation> folder = std::nullopt);
        static Alert failureOnMachine(KestrowError error, std::optional<std::string> recovery,
                                      std::optional<FileLocation> folder = std::nullopt);
        static Alert newFile(FileLocation folder);
        static Alert newFolder(FileLocation folder);
        static Alert removing(Removal removal);
        static Alert replaceOnDrop(DropClash clash);

        // Tells one alert from the next: the same question asked twice has the same id.
        std::string id() const;
        bool operator==(const Alert&) const = default;
    };

    // The selection and the first visible character of a tab's text when its page was let go.
    struct EditorPlace {
        EditorBuffer::View::Range selection;
        int top = 0;
        bool operator==(const EditorPlace&) const = default;
    };

    // -- What the workspace asks of the views' objects it does not own the code of. Each is
    // optional: without one the workspace keeps its model and skips the view's part.

    // The editor pages of the window's tabs.
    class Pages {
    public:
        virtual ~Pages() = default;
        // Tears the tab's page down.
        virtual void drop(const Uuid& tab) = 0;
        virtual void dropAll() = 0;
        // The place at the top of the tab's page when it shows this buffer; none without a page.
        virtual std::optional<EditorPlace> place(const Uuid& tab, const EditorBuffer& buffer) const = 0;
        // Shows the tab's page at the place next time; false when it has no page of this buffer.
        virtual bool setPlace(const Uuid& tab, const EditorBuffer& buffer, const EditorPlace& place) = 0;
    };

    // The Open File finder's model.
    class Finder {
    public:
        struct Load {
            FileLocation root;
            std::shared_ptr<const ProjectFileSystem> fileSystem;
            bool showsHidden = true;
            std::vector<std::string> unsaved;
            std::vector<std::string> recent;
            std::optional<std::string> machineName;
        };
        virtual ~Finder() = default;
        virtual void load(const Load& load) = 0;
        // Stops its listing and ranking.
        virtual void stop() = 0;
        virtual std::string query() const = 0;
        virtual void setQuery(const std::string& query) = 0;
        virtual std::optional<std::string> selectedPath() const = 0;
        // The paths listed for this root (relative to it); empty unless it lists that root.
        virtual std::vector<std::string> listedPaths(const FileLocation& root) const = 0;
    };

    // The file tree of one root.
    class Tree {
    public:
        virtual ~Tree() = default;
        virtual FileLocation location() const = 0;
        virtual std::optional<std::filesystem::path> rootURL() const = 0;
        virtual std::shared_ptr<const ProjectFileSystem> fileSystem() const = 0;
        virtual bool showsHidden() const = 0;
        // Takes the setting; a changed one reads every loaded folder again.
        virtual void setShowsHidden(bool shows) = 0;
        virtual bool hasReadRoot() const = 0;
        virtual void readRoot() = 0;
        virtual void expand(const std::vector<std::string>& folders) = 0;
        // Ascending.
        virtual std::vector<std::string> expandedPaths() const = 0;
        virtual void refreshEverything() = 0;
        virtual void entryChanged(const std::string& path) = 0;
        // Reads the entry's old and new folders again; its open folders open at the new place.
        virtual void entryMoved(const std::string& from, const std::string& to) = 0;
        virtual void answered(const std::shared_ptr<const ProjectFileSystem>& fileSystem) = 0;
        virtual void startWatching() = 0;
        virtual void stopWatching() = 0;
        // On a machine, the help line of a root folder of many entries, refreshed only now and then.
        // Read in an observation: it tells when the root's listing changes.
        virtual std::optional<std::string> rootRefreshLine() const { return std::nullopt; }
        // The root's last read found no folder there (it was moved or removed). Read in an
        // observation: it tells when that changes.
        virtual bool isRootGone() const { return false; }
    };
    // A new tree of a root: its location, its URL on this computer, the hidden-files flag, the file
    // system it reads.
    using TreeMaker = std::function<std::shared_ptr<Tree>(const FileLocation&, const std::optional<std::filesystem::path>&,
                                                          bool showsHidden, std::shared_ptr<const ProjectFileSystem>)>;

    // -- Geometry.
    static constexpr double defaultPanelWidth = 240;
    static constexpr double minimumPanelWidth = 160;
    static constexpr double maximumPanelWidth = 480;
    static constexpr double defaultFraction = 0.45;
    static constexpr double minimumFraction = 0.15;
    static constexpr double maximumFraction = 0.85;
    static constexpr double editorMinimumWidth = 280;

    explicit WorkspaceFiles(std::shared_ptr<FileServices> services);
    ~WorkspaceFiles();
    WorkspaceFiles(const WorkspaceFiles&) = delete;
    WorkspaceFiles& operator=(const WorkspaceFiles&) = delete;

    const std::shared_ptr<FileServices>& services() const { return services_; }

    // -- State.
    Observable<std::optional<FileLocation>> rootLocation;
    Observable<bool> hasRootFileSystem{false};
    Observable<bool> isAskingForFileSystem{false};
    Observable<std::optional<std::string>> rootProblem;
    Observable<bool> isPanelVisible{false};
    Observable<double> panelWidth{defaultPanelWidth};
    Observable<Placement> placement{Placement::below};
    Observable<double> editorFraction{defaultFraction};
    // Every root's tab list by root key; tells on every write.
    ObservableAlways<std::map<FileKey, Tabs>> editors;
    ObservableAlways<std::shared_ptr<Tree>> tree;
    Observable<bool> isFinderVisible{false};
    ObservableAlways<std::optional<Alert>> alert;
    Observable<std::optional<FindRequest>> findRequest;
    Observable<std::int64_t> revealRequest{0};
    Observable<std::optional<std::filesystem::path>> folderToReveal;
    Observable<std::int64_t> folderRevealRequest{0};
    ObservableAlways<std::shared_ptr<EditorBuffer>> comparing;
    Observable<bool> editorHasKeyboard{false};
    Observable<std::optional<LineRequest>> lineRequest;
    Observable<bool> isGoToLineVisible{false};
    Observable<bool> panelHasKeyboard{false};
    // The person's asks for the keyboard in the workspace's views, each with the act it answers:
    // the view hands an ask to the window's keyboard owner once it shows and drops it, and the
    // owner lets any act since (a click elsewhere meanwhile) win over it.
    Observable<std::optional<KeyboardAsk<>>> editorToFocus;
    Observable<std::optional<KeyboardAsk<>>> finderToFocus;
    Observable<std::optional<KeyboardAsk<>>> goToLineToFocus;
    Observable<std::optional<KeyboardAsk<>>> panelToFocus;
    Observable<std::vector<std::filesystem::path>> panelSelectedFiles;
    Observable<std::vector<Copying>> copies;
    // How each copy under way is stopped, by its id; the copy drops its entry when it ends.
    std::map<Uuid, std::function<void()>> copyStops;

    std::optional<std::filesystem::path> panelSelectionFolder;
    std::map<Uuid, EditorPlace> places;
    std::map<Uuid, std::int64_t> previewStarts;
    std::map<Uuid, std::int64_t> previewScrolls;
    std::set<Uuid> unread;
    bool goToLineReturnsToEditor = true;

    // -- Hooks the window's model and the views install.
    std::function<void()> onStateChange;
    std::function<void()> onFocusTerminal;
    std::function<void(const std::optional<MachineID>&)> onCopiedPath;
    std::function<void(const UsageWeek::Event&)> countUsage;
    std::function<std::optional<MentionTarget>()> mentionTarget;
    std::shared_ptr<Pages> pages;
    std::shared_ptr<Finder> finder;
    TreeMaker makeTree;

    // The desktop's effects; replaceable in tests.
    LinkOpener desktop = LinkOpener::system();
    // Opens a web or mail link through the desktop, saying in the window when nothing took it;
    // without it the link goes to `desktop` unsaid.
    std::function<void(const QUrl&)> openLink;
    // Hands a file to the desktop, which shows an executable or a launcher in the file manager
    // rather than letting the desktop run it.
    std::function<void(const std::filesystem::path&)> openExternally;
    std::function<void(const std::filesystem::path&)> revealExternally;
    // The desktop entry of the application that would open a file, or none.
    FileLink::Handler fileHandler;
    // Sounds the alert for an action that cannot be done; the system's beep by default.
    std::function<void()> beep = systemBeep;
    static void systemBeep();
    std::function<void(const std::string&)> copyToPasteboard;
    // The one link lookup under way; the next click cancels it.
    UITask projectLookup;
    // The project's files (paths relative to the root); blocking, run off the main thread.
    std::function<std::vector<std::string>(const std::filesystem::path& root)> listProjectFiles;

    // -- The root and its tabs.
    std::optional<std::filesystem::path> root() const { return rootURL_; }
    const std::shared_ptr<const ProjectFileSystem>& rootFileSystem() const { return rootFileSystem_; }
    // The root key of a location: its machine and its trimmed path.
    static FileKey rootKey(const FileLocation& location);
    std::optional<FileKey> currentRootKey() const;
    std::vector<Editor> tabs() const;
    std::optional<Editor> editor() const;
    // The front tab's text buffer, if it shows one.
    std::shared_ptr<EditorBuffer> buffer() const;
    // Every text buffer shown in a tab of any root, each once.
    std::vector<std::shared_ptr<EditorBuffer>> shownBuffers() const;
    std::optional<FileKey> key(const Uuid& holding) const;
    // A file's identity. On this computer the path is standardized by text alone (the window's
    // thread does not resolve links); the buffer's own identity replaces it once it is read.
    FileKey fileKey(const FileLocation& location, const std::optional<std::filesystem::path>& url) const;

    // Follows a root on this computer (none: no root, with the sentence saying why).
    void follow(const std::optional<std::filesystem::path>& root, const std::optional<std::string>& problem);
    // What the panel says of a session's folder that is no longer where it was.
    static constexpr const char* movedFolderSentence = "The project folder has moved.";
    // The tree's own read found the root's folder gone (before the index marks it missing).
    bool isRootGone() const;
    // The sentence shown in place of the tree: the one the root was followed with, else the moved
    // folder's while the tree finds its root gone.
    std::optional<std::string> shownProblem() const;

    // -- Roots on machines.
    // Follows a folder of a machine; true when the caller must fetch the machine's file system
    // and hand it to found().
    bool followMachineRoot(const FileLocation& location);
    void found(std::shared_ptr<const ProjectFileSystem> fileSystem, const FileLocation& location);
    // Records the connected machines; answers those that were not connected at the last call.
    std::set<MachineID> machinesConnected(const std::set<MachineID>& connected);
    void machineAnswered(const MachineID& machine, std::shared_ptr<const ProjectFileSystem> fileSystem);
    void followMachines(const std::shared_ptr<MachinesModel>& model);
    void stopFollowingMachines();
    void machineRemoved(const MachineID& machine);
    void readOpenFilesAgain(const MachineID& machine);
    // The root's files whose relative path is `path` or ends in "/" and `path`.
    QCoro::Task<std::vector<std::string>> projectFiles(std::string path, FileLocation root,
                                                       std::shared_ptr<const ProjectFileSystem> fileSystem);
    // Checks the shown files against their disks; whole trees of a home or higher folder are read again.
    void windowBecameKey();

    // -- Geometry and the panel.
    void togglePanel();
    void togglePlacement();
    void setPanelVisible(bool visible);
    void setPlacement(Placement placement);
    void setShowsHiddenFiles(bool shows);
    // Stops the copy if it still runs; nothing otherwise.
    void stopCopying(const Uuid& id);
    void panelSelectionChanged(const std::optional<std::filesystem::path>& folder,
                               const std::vector<std::filesystem::path>& files);
    double panelWidthIn(double total) const;
    void setPanelWidth(double width, double total);
    void setEditorFraction(double fraction);
    void remember(const EditorPlace& place, const Uuid& tab);

    // -- Opening files.
    // `focus`: the opening is the person's act now and the file takes the keyboard once it is read.
    void open(const std::filesystem::path& url, const std::optional<TextLocation>& at, bool focus);
    void open(const FileLocation& location, const std::optional<TextLocation>& at, bool focus);
    // The same for an opening that answers an earlier act (a link clicked, followed once its
    // lookup is done): the file takes the keyboard under that act, or leaves it where it is.
    void open(const std::filesystem::path& url, const std::optional<TextLocation>& at, std::optional<KeyboardAsk<>> focus);
    void open(const FileLocation& location, const std::optional<TextLocation>& at, std::optional<KeyboardAsk<>> focus);
    void focusEditor();

    // -- The Open File finder.
    void showFinder();
    // Shows it with a query, for a link clicked under `asked`; its choice opens at the location
    // while the query stays as given.
    void showFinder(const std::string& query, const std::optional<TextLocation>& location, KeyboardAsk<> asked);
    void hideFinder();
    // A root-relative path chosen in the finder.
    void openFinderResult(const std::string& path);
    void openFinderSelection();

    // -- Going to a line, revealing, links.
    // Whether the editor holds the keyboard now.
    bool editorHoldsKeyboard() const;
    // The watch on the window's focus, made on first use.
    KeyboardWatch& keyboard();
    void focusTerminal();
    void showGoToLine();
    void cancelGoToLine();
    void dismissGoToLine();
    void goTo(const TextLocation& location);
    void lineShown(std::int64_t serial);
    void dropLineRequest();
    // Shows the folder in the panel, which takes the keyboard under `asked`.
    void revealFolder(const FileLocation& folder, KeyboardAsk<> asked);
    // Carries out a link's destination on this computer (no machine) or on the machine, for the
    // click made under `asked`; false when it leads nowhere.
    bool go(const FileLink::Destination& destination, const std::optional<MachineID>& on, KeyboardAsk<> asked);
    // Turns the tab's preview off, so that a place in its text can be shown.
    void showSource(const Uuid& tab);

    // -- Tabs.
    void selectTab(const Uuid& id, bool focus);
    void moveTab(const Uuid& id, const Uuid& toPositionOf);
    // Files dropped on a tab of the strip; false when the drop is not taken. `folders` are the
    // dropped paths that are folders, found by the view off the window's thread.
    bool dropFiles(const std::vector<std::filesystem::path>& urls, const Uuid& onTab,
                   const std::set<std::filesystem::path>& folders = {});
    void closeTab(const Uuid& id);
    void closeEditor();
    void closeOtherTabs(const Uuid& keep);
    bool canCloseOtherTabs(const Uuid& keep) const;
    void closeEditorDiscarding(const std::shared_ptr<EditorBuffer>& buffer);
    bool isOnRootsFileSystem(const Editor& editor) const;
    std::optional<std::pair<FileKey, Uuid>> tab(const EditorBuffer& showing) const;

    // -- Saving, reverting, previews.
    QCoro::Task<bool> save(std::shared_ptr<EditorBuffer> buffer, SaveAnswers answers, bool thenClose);
    // The Save command: the front tab.
    QCoro::Task<bool> save(bool overwriting, bool splittingHardLink);
    QCoro::Task<> closeEditorSaving(std::shared_ptr<EditorBuffer> buffer);
    QCoro::Task<> revertToSaved();
    bool canPreview() const;
    bool showsPreview() const;
    void togglePreview();
    std::optional<std::int64_t> previewStart(const Uuid& tab) const;
    std::optional<EditorPlace> place(const Uuid& tab) const;
    void previewScrolled(const Uuid& tab, std::int64_t line);
    void openUnsaved(const std::shared_ptr<EditorBuffer>& buffer);
    bool canOpenUnsaved() const { return rootLocation.get().has_value(); }
    void compare(const std::shared_ptr<EditorBuffer>& buffer);

    // -- Saved state.
    SavedState savedState() const;
    // Puts the workspace back from a saved state; nothing without one.
    void restore(const std::optional<SavedState>& state, const std::function<bool(const MachineID&)>& knowsMachine);

    // -- New files and folders, renames, moves and removals.
    void askForNewFile(const std::optional<std::filesystem::path>& folder);
    void askForNewFolder(const std::optional<std::filesystem::path>& folder);
    // The folder of the panel's selection when it lies in the root.
    std::optional<FileLocation> newFileFolder() const;
    QCoro::Task<> createFile(std::string name, FileLocation folder);
    QCoro::Task<> createFolder(std::string name, FileLocation folder);
    // "report 2.txt" for a file, "Docs 2" for a folder.
    static std::string numberedName(const std::string& name, int number, bool isFolder);
    // True when the entry now has the name.
    QCoro::Task<bool> rename(FileLocation entry, std::string name);
    // True when every entry moved (or was where it was asked to go already).
    QCoro::Task<bool> move(std::vector<FileLocation> entries, FileLocation folder);
    // ". “a” was moved before it", ". 2 items were moved before it", or nothing.
    static std::string before(const std::vector<std::string>& names, const std::string& verb);
    // Drops entries that lie inside another of them.
    static std::vector<FileLocation> outermost(const std::vector<FileLocation>& entries);
    // Removes at once what goes to the Trash with nothing unsaved in it; asks first otherwise.
    void askToRemove(const std::vector<FileLocation>& entries);
    // The question's answer: removes its entries, unless one changed since it was asked, when it
    // asks again.
    QCoro::Task<> remove(Removal removal);
    // What became of an entry a drop replaced.
    static std::string wentToTrash(const std::string& name, const FileRemoval& removal);
    // Files of this computer dropped onto a folder: asks once when names are taken there, else
    // copies or moves them in (a drop onto a machine always copies, with a row of progress). The
    // paths placed; none when asked, refused or nothing was dropped.
    QCoro::Task<std::vector<std::string>> dropFiles(std::vector<std::filesystem::path> urls, FileLocation folder,
                                                    bool copying);
    QCoro::Task<std::vector<std::string>> performDrop(std::vector<std::filesystem::path> urls, FileLocation folder,
                                                      bool copying, std::optional<DropChoice> choice);
    // The clash question's Replace and Keep Both.
    QCoro::Task<std::vector<std::string>> answerDrop(DropClash clash, DropChoice choice);

    // -- Mentions, reveal, find.
    bool canMention() const;
    // Pastes mentions of the files into the front session's prompt; false when nothing was typed.
    bool mention(const std::vector<std::filesystem::path>& urls);
    bool mentionFromMenu();
    std::vector<std::filesystem::path> filesToMention(bool panelHoldsKeyboard) const;
    // Shows the front tab's file in the panel.
    void revealInPanel();
    void performFind(int action);

    // -- Entries removed and moved (the file services tell every workspace).
    void entryRemoved(const FileRemoval& removal, const FileLocation& listed,
                      const std::vector<std::shared_ptr<EditorBuffer>>& buffers, const ProjectFileSystem& fs);
    void entryMoved(const FileMove& move, const FileLocation& from, const FileLocation& to,
                    const std::map<FileKey, std::shared_ptr<EditorBuffer>>& buffers, const ProjectFileSystem& fs);

    // -- Window life.
    void stop();

private:
    void showFinder(KeyboardAsk<> asked);
    class Relay;
    struct RestoredTabs {
        FileLocation root;
        std::vector<std::string> files;
        std::optional<std::string> front;
        std::vector<std::string> previews;
    };
    struct RestoredExpansion {
        FileLocation root;
        std::vector<std::string> folders;
    };

    void changed() const;
    double reserve() const;
    void requestLine(const TextLocation& at, const Uuid& tab);
    void copyPath(const std::string& path, const std::optional<MachineID>& machine);
    static std::map<MachineID, Date> connected(const MachinesModel& model);
    QCoro::Task<bool> moveEntry(FileLocation entry, std::string destination, std::function<KestrowError(std::string)> failure);
    std::string why(const std::exception_ptr& error, const std::string& entry, const std::optional<MachineID>& machine) const;
    void refuse(KestrowError error, const std::optional<MachineID>& machine);
    static ProjectFileError unreachable(const std::optional<MachineID>& machine);
    std::optional<MachineState> machineState(const MachineID& machine) const;
    QCoro::Task<std::vector<std::shared_ptr<EditorBuffer>>> unsavedBuffers(std::vector<FileLocation> entries);
    QCoro::Task<std::vector<std::optional<FileStat>>> look(std::vector<FileLocation> entries);
    QCoro::Task<std::vector<std::string>> dropEach(std::vector<std::filesystem::path> items, FileLocation folder,
                                                   bool copying, std::optional<DropChoice> choice,
                                                   std::function<void(std::int64_t, std::int64_t)> progress,
                                                   std::stop_token stop);
    void askAboutRemoving(std::vector<FileLocation> entries, std::vector<std::string> unsaved,
                          std::vector<std::optional<FileStat>> seen);
    void trackMachineConnections();
    std::string machineName(const MachineID& machine) const;

    void openTab(const FileLocation& location, const std::filesystem::path& url, const std::optional<TextLocation>& at,
                 const std::optional<KeyboardAsk<>>& focus);
    void starting(const Editor& editor, const std::optional<TextLocation>& at, const std::optional<KeyboardAsk<>>& focus);
    void load(const Editor& editor, std::optional<KeyboardAsk<>> focus);
    void loaded(const Editor& editor, const std::optional<KeyboardAsk<>>& focus, BufferStore::OpenedFile opened);
    void followRoot(const std::optional<FileLocation>& location, const std::optional<std::filesystem::path>& url,
                    std::shared_ptr<const ProjectFileSystem> fileSystem, const std::optional<std::string>& problem);
    void take(std::shared_ptr<const ProjectFileSystem> fileSystem);
    void setRootFileSystem(std::shared_ptr<const ProjectFileSystem> fileSystem);
    void showTree();
    void openRestoredTabs();
    void readIfUnread(const Uuid& id);
    void bringForward(const Uuid& id, const FileKey& key, bool keepingKeyboard);
    void removeTab(const Uuid& id, const FileKey& key, bool discarding);
    bool dropDuplicate(const Uuid& id, const std::shared_ptr<EditorBuffer>& buffer, const FileKey& key,
                       const std::optional<KeyboardAsk<>>& focus);
    void setPreview(bool on, const Uuid& id, const FileKey& key);
    std::optional<std::int64_t> sourceTopLine(const Editor& editor) const;
    void returnSource(const Uuid& id, const EditorBuffer& buffer, std::int64_t line);

    std::shared_ptr<FileServices> services_;
    std::shared_ptr<Relay> relay_;
    std::optional<std::filesystem::path> rootURL_;
    std::shared_ptr<const ProjectFileSystem> rootFileSystem_;
    std::map<FileKey, std::shared_ptr<Tree>> trees_;
    std::map<FileKey, RestoredTabs> restoredFiles_;
    std::map<FileKey, RestoredExpansion> restoredExpansion_;
    std::map<FileKey, FileLocation> rootsByKey_;
    std::int64_t lineSerial_ = 0;
    std::int64_t findSerial_ = 0;
    std::optional<std::pair<std::string, TextLocation>> finderLocation_;
    std::unique_ptr<KeyboardWatch> keyboard_;
    std::set<MachineID> connectedMachines_;
    std::weak_ptr<MachinesModel> machines_;
    std::optional<Uuid> machineRemovals_;
    std::map<MachineID, Date> machineConnects_;
};

}  // namespace kestrow
