/*
 * Keeps the models of the main windows, their widgets and undo stacks by identifier, and the list
 * of open windows saved for the next launch. Models enter through add() or model() and leave
 * through windowClosed() and forget(); changes to the saved list queue a row, and pumpSaves()
 * writes the rows one by one. The grid commands turn sessions and windows into slots, which lay()
 * ranks and gives cells. A window still to be opened finds its cell in pendingFrames_ when its
 * model is made. Once terminating_ is set, closing windows no longer shortens the saved list.
 */
#include "KestrowUI/Windows/WindowRegistry.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/Tunables/WindowRegistryTunables.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/UITask.h"

#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QScreen>
#include <QUndoCommand>

#include <algorithm>
#include <limits>
#include <set>

namespace kestrow {

namespace {

Bytes rowBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The saved windows that open at launch: at most mostWindowsReopened, from the front of the list.
std::vector<WindowID> firstToReopen(std::vector<WindowID> saved) {
    if (saved.size() > WindowRegistryTunables::mostWindowsReopened) {
        Log::ui.notice("{} windows were open; {} open again and the rest stay listed for a later launch", saved.size(),
                       WindowRegistryTunables::mostWindowsReopened);
        // Only this copy is cut; open_ keeps the full list, so the windows left out are still
        // saved.
        saved.erase(saved.begin() + static_cast<std::ptrdiff_t>(WindowRegistryTunables::mostWindowsReopened), saved.end());
    }
    return saved;
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A null widget gets the default facts, so openInGrid() can pass on the result of window() without
// a check of its own.
WindowRegistry::WindowFacts platformFacts(QWidget* window) {
    WindowRegistry::WindowFacts facts;
    if (window == nullptr) {
        return facts;
    }
    facts.exists = true;
    facts.visible = window->isVisible();
    facts.minimised = window->isMinimized();
    facts.fullScreen = window->isFullScreen();
    if (QScreen* screen = window->screen()) {
        facts.screenArea = screen->availableGeometry();
    }
    facts.frame = window->frameGeometry();
    // The height the decorations add: a frame of 630 around a geometry of 600 gives 30.
    facts.furniture = std::max(0, window->frameGeometry().height() - window->geometry().height());
    facts.minimumContentHeight = window->minimumSizeHint().height();
    return facts;
}

// One Arrange in Grid on a window's undo stack. Undo puts the windows back as they stood before;
// each undo and redo first takes where they stand now, so the two toggle for as long as the
// windows exist. Holds the registry weakly and the windows by identifier only.
class ArrangementStep final : public QUndoCommand {
public:
    ArrangementStep(std::weak_ptr<WindowRegistry> registry, std::vector<WindowRegistry::ArrangedWindow> before)
        : QUndoCommand(QString::fromStdString(WindowRegistry::arrangeTitle)),
          registry_(std::move(registry)),
          other_(std::move(before)) {}

    void undo() override { swap(); }
    void redo() override {
        // Pushing the step redoes it; the arrangement has already been made.
        if (std::exchange(pushed_, true)) swap();
    }

private:
    void swap() {
        auto registry = registry_.lock();
        if (!registry) return;
        std::vector<WindowID> ids;
        for (const auto& entry : other_) ids.push_back(entry.id);
        // Taken before the restore, or it would record the very frames being put back and the next
        // toggle would change nothing. Windows closed since have no entry in it, so the step can
        // shrink as it toggles.
        std::vector<WindowRegistry::ArrangedWindow> now = registry->snapshot(ids);
        registry->restore(other_);
        other_ = std::move(now);
    }

    std::weak_ptr<WindowRegistry> registry_;
    std::vector<WindowRegistry::ArrangedWindow> other_;
    bool pushed_ = false;
};

std::optional<QRect> primaryScreenArea() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        return screen->availableGeometry();
    }
    return std::nullopt;
}

}  // namespace

std::string WindowRegistry::gridTitle(int count) {
    return count < 2 ? "Open in Grid" : "Open " + std::to_string(count) + " Sessions in Grid";
}

// The registry has to be owned by a shared_ptr, because saving calls shared_from_this() and models
// are joined through weak_from_this().
std::shared_ptr<WindowRegistry> WindowRegistry::make(std::shared_ptr<SessionStore> store, std::vector<WindowID> reopening,
                                                     bool primaryClosed, Factory factory) {
    return std::shared_ptr<WindowRegistry>(
        new WindowRegistry(std::move(store), std::move(reopening), primaryClosed, std::move(factory)));
}

// open_ gets the whole saved list, while toReopen_ gets only the windows that open at this launch.
WindowRegistry::WindowRegistry(std::shared_ptr<SessionStore> store, std::vector<WindowID> reopening, bool primaryClosed,
                               Factory factory)
    : factsOf(&platformFacts),
      mainScreenArea(&primaryScreenArea),
      factory_(std::move(factory)),
      store_(std::move(store)),
      open_(reopening),
      toReopen_(firstToReopen(std::move(reopening))),
      primaryClosed_(primaryClosed) {}

// Takes neither store nor factory: without a store save() returns at once, and without a factory
// model() finds only what add() brought in.
WindowRegistry::WindowRegistry() : factsOf(&platformFacts), mainScreenArea(&primaryScreenArea) {}

WindowRegistry::~WindowRegistry() = default;

void WindowRegistry::add(const std::shared_ptr<WindowRegistryHost>& model) {
    // A primary model kept without a window gives way first: it is stopped and flushed before the
    // new one is entered under the same identifier.
    if (model->identifier().isPrimary() && windowlessPrimary_) {
        auto former = std::move(windowlessPrimary_);
        // Emptied before the stop, so that a call back into the registry from there no longer
        // finds the old model.
        windowlessPrimary_.reset();
        stopModel(*former);
        former->flushWindowState();
    }
    // setLaunchFailure() reaches only the models present when it is called, so one that joins
    // later is told here.
    model->setLaunchFailure(launchFailure_);
    // The registry owns its models; a strong pointer back would form a cycle that keeps both
    // alive.
    model->joinRegistry(weak_from_this());
    models_[model->identifier()] = model;
}

// An identifier without a model is ignored, so a second close of the same window does nothing.
void WindowRegistry::windowClosed(const WindowID& id) {
    if (auto model = existingModel(id)) {
        windowClosed(*model);
    }
}

// -- The saved rows.

// An element that does not read, has no id of its own, names the primary or repeats an earlier
// one is skipped, and the others come back.
std::vector<WindowID> WindowRegistry::decodedWindows(const Bytes& bytes) {
    // Text that does not parse becomes a null value, which fails the array check just as any other
    // shape does.
    const nlohmann::json list = json::parse(textOf(bytes)).value_or(nlohmann::json());
    if (!list.is_array()) {
        Log::ui.error("the list of open windows would not decode; opening the primary alone");
        return {};
    }
    std::vector<WindowID> windows;
    std::size_t dropped = 0;
    for (const auto& element : list) {
        // An entry without an id of its own names no saved window: reading it with a fresh id
        // would open an empty window for every such entry.
        const bool hasID = element.is_object() && element.contains("id") && element.at("id").is_string();
        auto window = hasID ? WindowID::fromJson(element) : std::nullopt;
        // Identity includes the session key, so the same id with a different key is another window
        // and not a repeat.
        if (!window || window->isPrimary() || std::find(windows.begin(), windows.end(), *window) != windows.end()) {
            ++dropped;
            continue;
        }
        windows.push_back(*window);
    }
    if (dropped > 0) {
        // Broken entries cost those windows alone.
        Log::ui.error("{} saved windows would not decode; the others open again", dropped);
    }
    return windows;
}


// A failed read and a missing row both give an empty list, so a launch goes on without the saved
// windows.
QCoro::Task<std::vector<WindowID>> WindowRegistry::savedWindows(std::shared_ptr<SessionStore> store) {
    std::optional<Bytes> row;
    try {
        // The lambda holds its own share of the store, which keeps it alive while the read runs in
        // the background.
        auto reading = [store] { return store->uiState(openWindowsKey); };
        row = co_await inBackground(reading);
    } catch (const std::exception&) {
        co_return std::vector<WindowID>{};
    }
    if (!row) {
        co_return std::vector<WindowID>{};
    }
    co_return decodedWindows(*row);
}

// Only a JSON true counts as closed. A failed read, a missing row, or another value such as the
// quoted string "true" gives false.
QCoro::Task<bool> WindowRegistry::primaryWasClosed(std::shared_ptr<SessionStore> store) {
    std::optional<Bytes> row;
    try {
        auto reading = [store] { return store->uiState(primaryClosedKey); };
        row = co_await inBackground(reading);
    } catch (const std::exception&) {
        co_return false;
    }
    if (!row) {
        co_return false;
    }
    const nlohmann::json flag = json::parse(textOf(*row)).value_or(nlohmann::json());
    co_return flag.is_boolean() && flag.get<bool>();
}

// model() leaves the primary out of open_; whether that window was closed is kept in a row of its
// own by savePrimaryClosed().
void WindowRegistry::saveOpenWindows() {
    // The list as it stands now, not as it stands when the write runs.
    save(RowSave{openWindowsKey, "the list of open windows", [windows = open_]() -> std::optional<Bytes> {
                     nlohmann::json list = nlohmann::json::array();
                     for (const WindowID& window : windows) {
                         list.push_back(window.toJson());
                     }
                     return rowBytes(list.dump());
                 }});
}

// An open primary is passed on as no value instead of false, and primaryWasClosed() takes a
// missing row for open.
void WindowRegistry::savePrimaryClosed() {
    save(RowSave{primaryClosedKey, "whether the main window was closed", [closed = primaryClosed_]() -> std::optional<Bytes> {
                     if (!closed) {
                         return std::nullopt;
                     }
                     return rowBytes("true");
                 }});
}

void WindowRegistry::save(RowSave row) {
    if (!store_) {
        return;
    }
    // One write at a time, in the order asked: rows reach the store as they were asked for.
    saves_.push_back(std::move(row));
    // The flag goes up before the task starts, so a row asked for meanwhile joins the running pump
    // instead of starting a second one. The task holds the registry strongly, so the queued rows
    // are still written after other owners let go.
    if (!saving_) {
        saving_ = true;
        detachUITask(UITask([self = shared_from_this()](std::stop_token) { return self->pumpSaves(); }, "window list save"));
    }
}

QCoro::Task<> WindowRegistry::pumpSaves() {
    auto self = shared_from_this();
    while (!saves_.empty()) {
        // Taken off the queue before the wait, because save() may add rows while the write is
        // running.
        RowSave row = std::move(saves_.front());
        saves_.pop_front();
        try {
            // The row is encoded in this coroutine; only the write to the store goes to the
            // background.
            std::optional<Bytes> bytes = row.encode();
            auto writing = [store = store_, bytes, key = row.key] { store->setUIState(bytes, key); };
            co_await inBackground(writing);
        } catch (const std::exception& error) {
            // The failed row is given up and the loop goes on, so one bad write does not hold back
            // the rows behind it.
            Log::ui.error("{} could not be saved: {}", row.what, Private{std::string(error.what())});
        }
    }
    // Nothing is awaited between finding the queue empty and lowering the flag, so a row asked for
    // on the same thread cannot fall in between and be left unwritten.
    saving_ = false;
}

// -- Models.

std::shared_ptr<WindowRegistryHost> WindowRegistry::existingModel(const WindowID& id) const {
    auto found = models_.find(id);
    return found == models_.end() ? nullptr : found->second;
}

void WindowRegistry::stopModel(WindowRegistryHost& model) { model.stop(); }

// Finds the window's model or has the factory make it, then hands a new one what was waiting for
// its identifier: the launch failure, a grid cell and a notice. Gives null when there is neither a
// model nor a factory.
std::shared_ptr<WindowRegistryHost> WindowRegistry::model(const WindowID& id) {
    if (auto found = existingModel(id)) {
        return found;
    }
    if (id.isPrimary() && windowlessPrimary_) {
        auto former = std::move(windowlessPrimary_);
        windowlessPrimary_.reset();
        stopModel(*former);
        former->flushWindowState();
    }
    if (!factory_) {
        return nullptr;
    }
    std::shared_ptr<WindowRegistryHost> made = factory_(id);
    made->setLaunchFailure(launchFailure_);
    made->joinRegistry(weak_from_this());
    // Entered before the cell and the notice are handed over, so a call back from the model
    // already finds it here.
    models_[id] = made;
    if (auto frame = pendingFrames_.find(id); frame != pendingFrames_.end()) {
        // Copied out, because the erase ends the iterator. A waiting cell is used once.
        const QRect cell = frame->second;
        pendingFrames_.erase(frame);
        made->arrange(cell, std::nullopt, std::nullopt);
    }
    if (auto notice = pendingNotices_.find(id); notice != pendingNotices_.end()) {
        const std::string text = notice->second;
        pendingNotices_.erase(notice);
        made->showArrangementNotice(text);
    }
    // A window from the saved list is in open_ already and causes no write; a new one goes to the
    // end.
    if (!id.isPrimary() && std::find(open_.begin(), open_.end(), id) == open_.end()) {
        open_.push_back(id);
        saveOpenWindows();
    }
    // Only a primary that had been closed takes a saved window's place; one that was open all
    // along leaves the list as it is.
    if (id.isPrimary() && primaryClosed_) {
        primaryClosed_ = false;
        savePrimaryClosed();
        takePlace(*made);
    }
    return made;
}

// If the primary was closed with windows A and B open, reopening it first stands in for A. Then
// only B is left to reopen, and two windows show as before.
void WindowRegistry::takePlace(WindowRegistryHost& model) {
    // The reopened primary window stands in for one saved window, so a start shows as many
    // windows as were open before.
    auto free = std::find_if(toReopen_.begin(), toReopen_.end(), [&](const WindowID& id) { return !models_.contains(id); });
    if (free == toReopen_.end()) {
        return;
    }
    // A copy, since the erase below ends the iterator and the identifier is still needed three
    // times.
    const WindowID taken = *free;
    toReopen_.erase(free);
    // It leaves the saved list too, or the next launch would open it again beside the primary that
    // replaced it.
    std::erase(open_, taken);
    saveOpenWindows();
    model.takePlaceOf(taken);
}

// When several windows hold the session, the smallest id text wins, so the answer does not depend
// on the order of models_.
std::optional<WindowID> WindowRegistry::windowShowing(const SessionKey& key) const {
    std::optional<WindowID> best;
    for (const auto& [id, model] : models_) {
        if (model->holds(key) && (!best || id.id.text() < best->id.text())) {
            best = id;
        }
    }
    return best;
}

std::shared_ptr<WindowRegistryHost> WindowRegistry::model(const SessionKey& showing) const {
    auto window = windowShowing(showing);
    return window ? existingModel(*window) : nullptr;
}

// Sorting by id text gives a repeatable order. The result holds its own shares of the models, so a
// caller can go through it while windows close.
std::vector<std::shared_ptr<WindowRegistryHost>> WindowRegistry::modelsInOrder() const {
    std::vector<std::pair<std::string, std::shared_ptr<WindowRegistryHost>>> sorted;
    for (const auto& [id, model] : models_) {
        sorted.emplace_back(id.id.text(), model);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<WindowRegistryHost>> models;
    for (auto& entry : sorted) {
        models.push_back(std::move(entry.second));
    }
    return models;
}

// Hands the list over and empties it: a second call gets nothing, and takePlace() then finds no
// window to stand in for.
std::vector<WindowID> WindowRegistry::takeWindowsToReopen() { return std::exchange(toReopen_, {}); }

// Closing the primary while other windows are open only empties it and keeps its model. Any other
// close, including the primary's as the last window or during termination, stops the model for
// good.
void WindowRegistry::windowClosed(WindowRegistryHost& model) {
    const WindowID id = model.identifier();
    // Holds a share of the model until the end, since forget() drops the registry's own and the
    // reference must stay valid.
    auto keep = existingModel(id);
    const bool othersOpen = std::any_of(models_.begin(), models_.end(), [&](const auto& entry) { return entry.first != id; });
    if (id.isPrimary() && !terminating_ && othersOpen) {
        // The primary model stays, showing nothing, until its window opens again or the
        // application ends.
        model.setOpenSession(std::nullopt);
        model.clearListSelection();
        model.saveWindowState();
        model.stopWindow();
        // Kept here before forget() takes it out of models_. It is stopped later, when another
        // primary model is made or added, or when the application ends.
        windowlessPrimary_ = keep;
        if (!primaryClosed_) {
            primaryClosed_ = true;
            savePrimaryClosed();
        }
        forget(id);
        return;
    }
    stopModel(model);
    model.stopWindow();
    forget(id);
}

// Drops everything filed under the identifier, including a cell or notice that was never picked
// up, so a later window of the same identity does not inherit it.
void WindowRegistry::forget(const WindowID& id) {
    models_.erase(id);
    std::erase_if(handles_, [&](const auto& handle) { return handle.first == id; });
    undoStacks_.erase(id);
    pendingFrames_.erase(id);
    pendingNotices_.erase(id);
    // Windows that close because the application is ending stay listed, as that list is what opens
    // at the next launch.
    if (terminating_) {
        return;
    }
    if (auto found = std::find(open_.begin(), open_.end(), id); found != open_.end()) {
        open_.erase(found);
        saveOpenWindows();
    }
}

// Has to come before the windows close at the end of the run. From then on forget() leaves the
// saved list alone, and closing the primary no longer marks it as closed.
void WindowRegistry::applicationWillTerminate() {
    terminating_ = true;
    if (windowlessPrimary_) {
        auto former = std::move(windowlessPrimary_);
        windowlessPrimary_.reset();
        stopModel(*former);
        former->flushWindowState();
    }
}

// Models save one after another, in id order. The local share keeps the registry alive across the
// waits, and the loop runs over its own vector, so a window closing meanwhile does not disturb it.
QCoro::Task<> WindowRegistry::writeStateForQuit() {
    auto self = shared_from_this();
    for (const auto& model : modelsInOrder()) {
        co_await model->saveForQuit();
    }
}

// The value is kept for models made later. Clearing it is only remembered; models already present
// are not told.
void WindowRegistry::setLaunchFailure(const std::optional<KestrowError>& failure) {
    launchFailure_ = failure;
    if (!failure) {
        return;
    }
    for (const auto& [id, model] : models_) {
        model->setLaunchFailure(failure);
    }
}

// -- Windows and arrangements.

void WindowRegistry::attach(QWidget* window, const WindowID& id, QUndoStack* undo) {
    // Without a stack in this call, one attached earlier stays.
    if (undo) undoStacks_[id] = undo;
    auto found = std::find_if(handles_.begin(), handles_.end(), [&](const auto& handle) { return handle.first == id; });
    if (found != handles_.end()) {
        if (found->second == window) {
            return;
        }
        // Replaced in place, so the window keeps its position in handles_, the order in which
        // arrangeableWindows() lists windows.
        found->second = window;
        return;
    }
    handles_.emplace_back(id, window);
}

// Null both for an unknown identifier and for a widget destroyed since, as the handle is a guarded
// pointer.
QWidget* WindowRegistry::window(const WindowID& id) const {
    auto found = std::find_if(handles_.begin(), handles_.end(), [&](const auto& handle) { return handle.first == id; });
    return found == handles_.end() ? nullptr : found->second.data();
}

QUndoStack* WindowRegistry::undoStack(const WindowID& id) const {
    auto found = undoStacks_.find(id);
    return found == undoStacks_.end() ? nullptr : found->second.data();
}

std::vector<WindowRegistry::ArrangedWindow> WindowRegistry::snapshot(const std::vector<WindowID>& ids) const {
    std::vector<ArrangedWindow> entries;
    for (const WindowID& id : ids) {
        auto model = existingModel(id);
        if (!model) continue;
        std::optional<QRect> frame;
        // A frame asked for but not yet taken is where the window is headed, so it counts before
        // the live one. Otherwise two quick undo steps could record a place the window was about
        // to leave.
        if (const auto waiting = model->frameAsked()) {
            frame = waiting->frame;
        } else if (QWidget* live = window(id)) {
            frame = factsOf(live).frame;
        }
        // With no request waiting and no widget there is no place to return to, so the window gets
        // no entry.
        if (!frame) continue;
        entries.push_back(ArrangedWindow{id, *frame, model->paneLayout()});
    }
    return entries;
}

void WindowRegistry::restore(const std::vector<ArrangedWindow>& entries) {
    for (const ArrangedWindow& entry : entries) {
        // A window closed since is skipped.
        if (auto model = existingModel(entry.id)) {
            // The panes go back together with the frame; lay() passes none when it places a
            // window.
            model->arrange(entry.frame, std::nullopt, entry.panes);
        }
    }
}

std::vector<WindowID> WindowRegistry::arrangeableWindows(const QRect& screenArea) const {
    std::vector<WindowID> arrangeable;
    for (const auto& [id, handle] : handles_) {
        if (!models_.contains(id) || !handle) {
            continue;
        }
        const WindowFacts facts = factsOf(handle.data());
        // Screens are told apart by their available area. A window whose screen is not known has
        // no area to match and is left out.
        if (facts.exists && facts.visible && !facts.minimised && !facts.fullScreen && facts.screenArea == screenArea) {
            arrangeable.push_back(id);
        }
    }
    return arrangeable;
}

// The smallest cell includes the decorations: their height plus the larger of the general content
// minimum and the calling window's own. With decorations of 30 and a window that needs 500, the
// cell is at least 530 high.
QSize WindowRegistry::minimumCell(QWidget* calling) const {
    if (calling == nullptr) {
        return QSize(minimumCellWidth, minimumCellHeightWithoutWindow);
    }
    const WindowFacts facts = factsOf(calling);
    const int height = std::max(facts.furniture + minimumContentHeight, facts.furniture + facts.minimumContentHeight);
    return QSize(minimumCellWidth, height);
}

// The sort key, compared from left to right: position in the calling window's tabs, then the
// primary before other slots, then text to settle ties. A window showing the tab at index 2 comes
// before a new window for index 3. Slots without a listed session get the largest position and go
// last.
std::tuple<std::size_t, int, std::string> WindowRegistry::rank(const Slot& slot,
                                                                const std::map<SessionKey, std::size_t>& order) const {
    constexpr std::size_t unlisted = std::numeric_limits<std::size_t>::max();
    if (slot.newWindow) {
        auto found = order.find(*slot.newWindow);
        return {found == order.end() ? unlisted : found->second, 1, slot.newWindow->rawValue()};
    }
    const WindowID& id = *slot.window;
    std::size_t position = unlisted;
    if (auto model = existingModel(id); model && model->openSession()) {
        if (auto found = order.find(model->openSession()->key); found != order.end()) {
            position = found->second;
        }
    }
    return {position, id.isPrimary() ? 0 : 1, id.id.text()};
}

// With 4 chosen, 2 not opened and 1 left, the text is "Only 4 windows fit on this display: 2
// sessions were not opened and 1 window was left where it was." When nothing was left out it is
// empty, which lay() takes as no notice.
std::string WindowRegistry::arrangementNotice(int chosen, int notOpened, int windowsLeft) {
    std::vector<std::string> parts;
    if (notOpened == 1) {
        parts.emplace_back("1 session was not opened");
    } else if (notOpened > 1) {
        parts.push_back(std::to_string(notOpened) + " sessions were not opened");
    }
    if (windowsLeft == 1) {
        parts.emplace_back("1 window was left where it was");
    } else if (windowsLeft > 1) {
        parts.push_back(std::to_string(windowsLeft) + " windows were left where they were");
    }
    if (parts.empty()) {
        return {};
    }
    std::string text = "Only " + std::to_string(chosen) + " windows fit on this display: " + parts.front();
    if (parts.size() > 1) {
        text += " and " + parts.back();
    }
    return text + ".";
}

// Wanted slots get cells first and the other windows share what room is left. Sessions are then
// released by the windows giving them up, before any frame is assigned or new window opened. The
// caller supplies how a window is opened, and learns from the result which ones were placed and
// which were opened.
WindowRegistry::GridPlacement WindowRegistry::lay(std::vector<Slot> wanted, const std::vector<WindowID>& others,
                                                  const std::vector<std::pair<WindowID, SessionKey>>& givingUp,
                                                  WindowRegistryHost& from, const QRect& area, const QSize& minimum,
                                                  const std::function<void(const WindowID&)>& open) {
    std::map<SessionKey, std::size_t> order;
    const auto& listed = from.openTabs();
    for (std::size_t index = 0; index < listed.size(); ++index) {
        // A key listed twice keeps its first position, since emplace does not overwrite.
        order.emplace(listed[index].key, index);
    }
    std::vector<Slot> extras;
    for (const WindowID& id : others) {
        Slot slot{id, std::nullopt};
        // A window that is wanted already is not counted a second time, and one without a model
        // cannot be arranged.
        if (models_.contains(id) && std::find(wanted.begin(), wanted.end(), slot) == wanted.end()) {
            extras.push_back(slot);
        }
    }
    // The two groups are ranked apart and then joined, so that the cut falls on the others first.
    // With 3 wanted, 4 others and room for 5, all 3 wanted and the first 2 others get cells.
    auto byRank = [&](const Slot& a, const Slot& b) { return rank(a, order) < rank(b, order); };
    std::stable_sort(wanted.begin(), wanted.end(), byRank);
    std::stable_sort(extras.begin(), extras.end(), byRank);
    std::vector<Slot> candidates = wanted;
    candidates.insert(candidates.end(), extras.begin(), extras.end());

    const std::vector<QRect> cells = WindowGrid::layoutQt(int(candidates.size()), area, minimum);
    // There may be fewer cells than candidates, and cells.size() decides how many of them stay.
    std::vector<Slot> chosen(candidates.begin(), candidates.begin() + std::ptrdiff_t(cells.size()));
    // Ranked again across both groups, so that the cells, filled row by row from the top left,
    // follow the order of the tabs.
    std::stable_sort(chosen.begin(), chosen.end(), byRank);

    // Only sessions that got a cell are released by their present window; one that did not fit
    // stays where it is.
    std::set<SessionKey> moving;
    for (const Slot& slot : chosen) {
        if (slot.newWindow) moving.insert(*slot.newWindow);
    }
    for (const auto& [window, key] : givingUp) {
        if (auto model = existingModel(window); model && moving.contains(key)) {
            model->relinquish(key, moving);
        }
    }

    GridPlacement placement;
    std::optional<WindowID> front;
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        const Slot& slot = chosen[index];
        if (slot.window) {
            // The slot in the first cell carries the notice, whether its window exists or is about
            // to open.
            if (!front) front = *slot.window;
            if (auto model = existingModel(*slot.window)) {
                model->arrange(cells[index], std::nullopt, std::nullopt);
                placement.placed.push_back(*slot.window);
            }
        } else {
            const WindowID made = WindowID::openingOnto(*slot.newWindow);
            if (!front) front = made;
            // Filed before open() is called, because opening may lead straight to model(), which
            // looks for the cell.
            pendingFrames_[made] = cells[index];
            placement.opened.push_back(made);
            open(made);
        }
    }
    from.clearTabSelection();

    int notOpened = 0;
    for (const Slot& slot : candidates) {
        if (slot.newWindow && std::find(chosen.begin(), chosen.end(), slot) == chosen.end()) ++notOpened;
    }
    // What was not chosen is either a session not opened or a window left in place: 7 candidates
    // with 5 chosen and 1 not opened leave 7 - 5 - 1 = 1.
    const int windowsLeft = int(candidates.size() - chosen.size()) - notOpened;
    // The old notice goes before a new one is set, since the calling window may itself be the one
    // in front.
    from.showArrangementNotice(std::nullopt);
    const std::string notice = arrangementNotice(int(chosen.size()), notOpened, windowsLeft);
    if (notice.empty() || !front) {
        return placement;
    }
    if (auto model = existingModel(*front)) {
        model->showArrangementNotice(notice);
    } else {
        // The front window may have no model yet; model() shows the notice once it is made.
        pendingNotices_[*front] = notice;
    }
    return placement;
}

void WindowRegistry::openInGrid(const std::vector<SessionSummary>& sessions, WindowRegistryHost& from) {
    QWidget* calling = window(from.identifier());
    std::optional<QRect> area = calling ? factsOf(calling).screenArea : std::nullopt;
    // Without a calling widget, or a known screen for it, the grid goes on the main screen.
    if (!area) area = mainScreenArea();
    if (!area || sessions.empty()) {
        return;
    }
    // Read before lay() moves anything, while the windows still stand on their screens.
    const std::vector<WindowID> others = arrangeableWindows(*area);
    std::vector<Slot> wanted;
    std::vector<std::pair<WindowID, SessionKey>> givingUp;
    for (const SessionSummary& session : sessions) {
        const std::optional<WindowID> showing = windowShowing(session.key);
        if (!showing) {
            wanted.push_back(Slot{std::nullopt, session.key});
            continue;
        }
        const WindowFacts facts = factsOf(window(*showing));
        // A full-screen window, or one without a widget, cannot take a cell. The session is then
        // to leave it and get a window of its own; otherwise the window that shows it is moved
        // into the grid.
        if (facts.exists && !facts.fullScreen) {
            wanted.push_back(Slot{*showing, std::nullopt});
        } else {
            givingUp.emplace_back(*showing, session.key);
            wanted.push_back(Slot{std::nullopt, session.key});
        }
    }
    const GridPlacement placement =
        lay(std::move(wanted), others, givingUp, from, *area, minimumCell(calling), [this](const WindowID& id) {
            if (openWindow) openWindow(id);
        });
    for (const WindowID& id : placement.placed) {
        if (QWidget* placed = window(id)) {
            // A wanted window can be minimised, as it was found by its session and did not have to
            // pass arrangeableWindows().
            if (placed->isMinimized()) placed->showNormal();
            placed->raise();
        }
    }
}

// No sessions are wanted here, so all candidates come from the windows on the calling window's
// screen. None of them needs opening, hence the empty callback.
WindowRegistry::GridPlacement WindowRegistry::arrangeWindows(WindowRegistryHost& from) {
    QWidget* calling = window(from.identifier());
    if (calling == nullptr) {
        return {};
    }
    std::optional<QRect> area = factsOf(calling).screenArea;
    if (!area) area = mainScreenArea();
    if (!area) {
        return {};
    }
    const std::vector<WindowID> others = arrangeableWindows(*area);
    // Taken before lay() changes any frame, as this is what undo returns to.
    std::vector<ArrangedWindow> before = snapshot(others);
    const GridPlacement placement = lay({}, others, {}, from, *area, minimumCell(calling), [](const WindowID&) {});
    if (placement.placed.empty()) {
        return placement;
    }
    for (const WindowID& id : placement.placed) {
        if (QWidget* placed = window(id); placed && !(id == from.identifier())) placed->raise();
    }
    // Raised after the others, so the calling window ends on top and keeps the keyboard.
    calling->raise();
    calling->activateWindow();
    if (QUndoStack* undo = undoStack(from.identifier()); undo && !before.empty()) {
        // The stack takes ownership of the step and calls redo() at once, which the step lets
        // pass. It goes on the calling window's stack alone, yet covers all the windows in the
        // snapshot.
        undo->push(new ArrangementStep(weak_from_this(), std::move(before)));
    }
    return placement;
}

void WindowRegistry::openInNewWindow(const SessionSummary& session, WindowRegistryHost& from,
                                     const std::shared_ptr<WindowRegistry>& registry) {
    if (registry) {
        // A session held by another window is shown there, and that window is asked forward
        // instead of opening a second one.
        if (auto showing = registry->model(session.key); showing && !(showing->identifier() == from.identifier())) {
            showing->takeKeyboard(session.key);
            if (registry->openWindow) registry->openWindow(showing->identifier());
            return;
        }
    }
    // Released before the new window opens, so that the two do not hold the session at once.
    from.relinquish(session.key, {});
    if (registry && registry->openWindow) registry->openWindow(WindowID::openingOnto(session.key));
}

void WindowRegistry::closeOtherWindows(WindowRegistryHost& from) {
    std::vector<QPointer<QWidget>> closing;
    for (const auto& [id, handle] : handles_) {
        // The primary stays open even when another window gives the command.
        if (id == WindowID::primary() || id == from.identifier() || !handle) {
            continue;
        }
        closing.push_back(handle);
    }
    // Closing forgets windows, which changes the handles: close from a copy.
    for (const QPointer<QWidget>& window : closing) {
        // The guarded pointer is checked again, since closing one window may have destroyed
        // another in the list.
        if (window) window->close();
    }
}

}  // namespace kestrow
