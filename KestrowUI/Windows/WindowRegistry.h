#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Windows/WindowGrid.h"
#include "KestrowUI/Windows/WindowRegistryHost.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QRect>
#include <QUndoStack>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrow {

// The one registry of main windows: one window model per window (seen through what the registry
// needs of it, WindowRegistryHost), made on first use; the secondary windows that are open (saved
// as the row "windows", so that they open again at the next start) and whether the primary window
// was closed while others stayed ("windows.primaryClosed"); the primary window's model while that
// window is closed and others stay open; the start-up failure handed to every model; and the
// arrangements of several windows at once. Main thread only.
class WindowRegistry : public std::enable_shared_from_this<WindowRegistry> {
public:
    using Factory = std::function<std::shared_ptr<WindowRegistryHost>(const WindowID&)>;
    // Opens a main window for an identifier (or brings an open one forward).
    using OpenWindow = std::function<void(const WindowID&)>;

    static inline const std::string openWindowsKey = "windows";
    static inline const std::string primaryClosedKey = "windows.primaryClosed";

    static inline const std::string arrangeTitle = "Arrange in Grid";
    static inline const std::string closeOthersTitle = "Close Other Windows";
    static std::string gridTitle(int count);

    // The smallest cell of a grid: 480 wide, the window's furniture plus 400 high (452 without a
    // calling window).
    static constexpr int minimumCellWidth = 480;
    static constexpr int minimumContentHeight = 400;
    static constexpr int minimumCellHeightWithoutWindow = 452;

    // `reopening` and `primaryClosed`: what savedWindows and primaryWasClosed read.
    static std::shared_ptr<WindowRegistry> make(std::shared_ptr<SessionStore> store, std::vector<WindowID> reopening,
                                                bool primaryClosed, Factory factory);
    // A registry with no store and no factory, whose models are handed to it with add().
    WindowRegistry();
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;
    ~WindowRegistry();

    // The saved list; an element that does not read is skipped and the others come back. A store
    // that fails, or no row, gives an empty list.
    static QCoro::Task<std::vector<WindowID>> savedWindows(std::shared_ptr<SessionStore> store);
    static std::vector<WindowID> decodedWindows(const Bytes& bytes);
    // Whether the primary window was closed while others stayed; anything but JSON true is false.
    static QCoro::Task<bool> primaryWasClosed(std::shared_ptr<SessionStore> store);

    // The model of a window, made on first use.
    std::shared_ptr<WindowRegistryHost> model(const WindowID& id);
    // Takes a model made elsewhere as its window's model.
    void add(const std::shared_ptr<WindowRegistryHost>& model);
    // Closing by identifier, for a model that was added.
    void windowClosed(const WindowID& id);
    // The model of a window that has one, without making it.
    std::shared_ptr<WindowRegistryHost> existingModel(const WindowID& id) const;
    // The window whose model holds the key in front (the smallest id text when several do).
    std::optional<WindowID> windowShowing(const SessionKey& key) const;
    std::shared_ptr<WindowRegistryHost> model(const SessionKey& showing) const;
    // Every model, by the text of its window's id.
    std::vector<std::shared_ptr<WindowRegistryHost>> modelsInOrder() const;
    int count() const { return static_cast<int>(models_.size()); }
    // The saved windows still to reopen at start, once; later calls answer an empty list.
    std::vector<WindowID> takeWindowsToReopen();
    // The window of a model closed.
    void windowClosed(WindowRegistryHost& model);
    void forget(const WindowID& id);
    // Termination: from now on closing windows leaves the saved list as it is; a windowless
    // primary model writes its state.
    void applicationWillTerminate();
    bool isTerminating() const { return terminating_; }
    // At quit, every window's model writes a fresh record; ends when every write has ended.
    QCoro::Task<> writeStateForQuit();

    const std::optional<KestrowError>& launchFailure() const { return launchFailure_; }
    // Hands a failure to every model; clearing it leaves the models' failures as they are.
    void setLaunchFailure(const std::optional<KestrowError>& failure);

    // What is saved, in memory.
    const std::vector<WindowID>& open() const { return open_; }
    bool primaryClosed() const { return primaryClosed_; }
    const std::shared_ptr<WindowRegistryHost>& windowlessPrimary() const { return windowlessPrimary_; }
    // Whether a save of a row is still under way or queued.
    bool isSaving() const { return saving_ || !saves_.empty(); }

    // -- Windows and arrangements.
    OpenWindow openWindow;
    // Records a window and the undo stack its Undo and Redo act on (none: no undo there).
    void attach(QWidget* window, const WindowID& id, QUndoStack* undo = nullptr);
    QWidget* window(const WindowID& id) const;
    QUndoStack* undoStack(const WindowID& id) const;
    // Frames and notices waiting for windows asked to open.
    const std::unordered_map<WindowID, QRect>& pendingFrames() const { return pendingFrames_; }
    const std::unordered_map<WindowID, std::string>& pendingNotices() const { return pendingNotices_; }

    struct GridPlacement {
        std::vector<WindowID> placed;
        std::vector<WindowID> opened;
    };
    // Shows each session in a window of its own and tiles them with the other windows on the
    // calling window's display.
    void openInGrid(const std::vector<SessionSummary>& sessions, WindowRegistryHost& from);
    // Tiles every window on the calling window's display, in the open sessions' order, as one
    // step on the calling window's undo stack that puts every window back as it was.
    GridPlacement arrangeWindows(WindowRegistryHost& from);
    static inline const std::string openInNewWindowTitle = "Open in New Window";
    // Moves a session into a window of its own; when another window shows it, that window comes
    // forward instead. Without a registry the session still moves to a new window.
    static void openInNewWindow(const SessionSummary& session, WindowRegistryHost& from, const std::shared_ptr<WindowRegistry>& registry);
    // Closes every window but the calling one and the primary one.
    void closeOtherWindows(WindowRegistryHost& from);

    // The screen area and state a window is arranged by; replaceable in tests.
    struct WindowFacts {
        bool exists = false;
        bool visible = false;
        bool minimised = false;
        bool fullScreen = false;
        // The available geometry of its screen (Qt's y-down coordinates).
        std::optional<QRect> screenArea;
        QRect frame;
        // The frame height minus the content height.
        int furniture = 0;
        int minimumContentHeight = 0;
    };
    std::function<WindowFacts(QWidget*)> factsOf;
    // The primary screen's available area, for a call without a calling window.
    std::function<std::optional<QRect>()> mainScreenArea;

    // Lays a grid of candidates into an area (Qt coordinates); exposed for the tests.
    struct Slot {
        std::optional<WindowID> window;
        std::optional<SessionKey> newWindow;
        bool operator==(const Slot&) const = default;
    };
    GridPlacement lay(std::vector<Slot> wanted, const std::vector<WindowID>& others,
                      const std::vector<std::pair<WindowID, SessionKey>>& givingUp, WindowRegistryHost& from, const QRect& area,
                      const QSize& minimum, const std::function<void(const WindowID&)>& open);
    static std::string arrangementNotice(int chosen, int notOpened, int windowsLeft);

    // Where a window stands and how its panes are laid out, to go back to.
    struct ArrangedWindow {
        WindowID id;
        QRect frame;
        PaneLayout panes;
    };
    // The windows that have a model and a frame: the frame a request still waiting asks for,
    // else the window's own.
    std::vector<ArrangedWindow> snapshot(const std::vector<WindowID>& ids) const;
    // Puts the windows that are still open where the entries say.
    void restore(const std::vector<ArrangedWindow>& entries);

private:
    struct RowSave {
        std::string key;
        std::string what;
        std::function<std::optional<Bytes>()> encode;
    };

    WindowRegistry(std::shared_ptr<SessionStore> store, std::vector<WindowID> reopening, bool primaryClosed,
                   Factory factory);
    void takePlace(WindowRegistryHost& model);
    void saveOpenWindows();
    void savePrimaryClosed();
    void save(RowSave save);
    QCoro::Task<> pumpSaves();
    // Drops a model's session lists and machine following: it shows nothing any more.
    static void stopModel(WindowRegistryHost& model);

    std::vector<WindowID> arrangeableWindows(const QRect& screenArea) const;
    QSize minimumCell(QWidget* calling) const;
    std::tuple<std::size_t, int, std::string> rank(const Slot& slot, const std::map<SessionKey, std::size_t>& order) const;

    Factory factory_;
    std::unordered_map<WindowID, std::shared_ptr<WindowRegistryHost>> models_;
    std::vector<std::pair<WindowID, QPointer<QWidget>>> handles_;
    std::unordered_map<WindowID, QPointer<QUndoStack>> undoStacks_;
    std::unordered_map<WindowID, QRect> pendingFrames_;
    std::unordered_map<WindowID, std::string> pendingNotices_;
    std::shared_ptr<SessionStore> store_;
    std::vector<WindowID> open_;
    std::vector<WindowID> toReopen_;
    std::deque<RowSave> saves_;
    bool saving_ = false;
    bool primaryClosed_ = false;
    std::shared_ptr<WindowRegistryHost> windowlessPrimary_;
    bool terminating_ = false;
    std::optional<KestrowError> launchFailure_;
};

}  // namespace kestrow
