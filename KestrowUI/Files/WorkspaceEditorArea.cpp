/*
 * Brings the widgets of a window's editor into line with the state of its WorkspaceFiles. The
 * constructor installs two adapters, through which the workspace drives the page cache and the
 * finder's model, and hooks that carry user actions back to it. From then on `render` reads the
 * workspace's observed values and updates the page or preview, the go-to-line field, the compare
 * sheet and the finder in turn. Requests that must be carried out once are told apart by the last
 * serial or focus number seen, kept in members here.
 */
#include "KestrowUI/Files/WorkspaceEditorArea.h"

#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/CompareView.h"
#include "KestrowUI/Editor/EditorPage.h"
#include "KestrowUI/Editor/EditorPages.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Editor/GoToLineField.h"
#include "KestrowUI/Editor/OpenFileModel.h"
#include "KestrowUI/Editor/OpenFileView.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspacePreviewLinks.h"
#include "KestrowUI/Markdown/MarkdownPreviewView.h"

#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrow {

namespace {

using Place = WorkspaceFiles::EditorPlace;

// Both place types carry the same three values; the workspace's nests start and length in
// `selection`, the pages' keeps them flat.
EditorPlace pagePlace(const Place& place) { return {place.selection.location, place.selection.length, place.top}; }
Place workspacePlace(const EditorPlace& place) { return {{place.selectionStart, place.selectionLength}, place.top}; }

// The workspace's view of the window's pages.
class Pages final : public WorkspaceFiles::Pages {
public:
    explicit Pages(std::shared_ptr<EditorPages> pages) : pages_(std::move(pages)) {}
    void drop(const Uuid& tab) override { pages_->drop(tab); }
    void dropAll() override { pages_->dropAll(); }
    std::optional<Place> place(const Uuid& tab, const EditorBuffer& buffer) const override {
        const auto found = pages_->place(tab, buffer);
        return found ? std::optional(workspacePlace(*found)) : std::nullopt;
    }
    bool setPlace(const Uuid& tab, const EditorBuffer& buffer, const Place& place) override {
        return pages_->setPlace(tab, buffer, pagePlace(place));
    }

private:
    std::shared_ptr<EditorPages> pages_;
};

// The workspace's view of the window's finder.
class Finder final : public WorkspaceFiles::Finder {
public:
    explicit Finder(std::shared_ptr<OpenFileModel> model) : model_(std::move(model)) {}
    void load(const Load& load) override {
        model_->load(load.root, load.fileSystem, load.showsHidden, load.unsaved, load.recent, load.machineName);
    }
    void stop() override { model_->stop(); }
    std::string query() const override { return model_->query.get(); }
    void setQuery(const std::string& query) override { model_->setQuery(query); }
    std::optional<std::string> selectedPath() const override { return model_->selectedPath(); }
    std::vector<std::string> listedPaths(const FileLocation& root) const override {
        // A root the model has no list for reaches the workspace as an empty list.
        return model_->listedPaths(root).value_or(std::vector<std::string>());
    }

private:
    std::shared_ptr<OpenFileModel> model_;
};

}  // namespace

WorkspaceEditorArea::WorkspaceEditorArea(WorkspaceFiles& files, QWidget* window, QWidget* parent)
    : QWidget(parent), files_(files), pages_(std::make_shared<EditorPages>()), finder_(OpenFileModel::make()), window_(window) {
    setObjectName("workspaceEditorArea");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    goToLine_ = new GoToLineField(
        GoToLineField::Hooks{
            [this](const TextLocation& location) { files_.goTo(location); },
            [this] { files_.cancelGoToLine(); },
            [this] { files_.dismissGoToLine(); },
            [this] {
                if (files_.beep) files_.beep();
            },
            [this](const std::string& text) {
                if (announce) announce(text);
            },
        },
        this);
    goToLine_->hide();
    layout->addWidget(goToLine_);
    layout->addWidget(pages_->area(), 1);
    pages_->onEscape = [this] { files_.focusTerminal(); };
    // Stores a place the pages report for a tab in the workspace, which `renderPage` asks for it
    // again when that tab's page is next shown.
    pages_->onLetGo = [this](const Uuid& tab, const EditorPlace& place) { files_.remember(workspacePlace(place), tab); };
    files_.pages = std::make_shared<Pages>(pages_);
    files_.finder = std::make_shared<Finder>(finder_);
    finderView_ = new OpenFileView(finder_,
                                   OpenFileView::Hooks{
                                       [this](const std::string& path) { files_.openFinderResult(path); },
                                       [this] { files_.hideFinder(); },
                                       [this] { return rootMachineName(); },
                                   },
                                   window ? window : this);
    // Made last, so that the widgets `render` works on exist before it can run.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

WorkspaceEditorArea::~WorkspaceEditorArea() {
    // The finder and the sheet are the window's children but act on this area's workspace.
    delete finderView_;
    // Either pointer may be null here, which `delete` allows; a QPointer also turns null by itself
    // if its widget was destroyed earlier.
    delete compare_.data();
    delete preview_.data();
    // The adapters share ownership of the page cache and the finder's model, so left installed
    // they would keep both alive in the workspace after this area is gone.
    files_.pages.reset();
    files_.finder.reset();
    pages_->dropAll();
}

MarkdownPreviewView* WorkspaceEditorArea::preview() const { return preview_.data(); }

void WorkspaceEditorArea::setTheme(const TerminalTheme& theme) {
    // Kept as well as applied, because a preview made later takes its theme from here.
    theme_ = theme;
    pages_->paint(EditorPalette(theme));
    if (preview_) preview_->setTheme(theme);
}

std::optional<std::string> WorkspaceEditorArea::rootMachineName() const {
    const auto& root = files_.rootLocation.get();
    if (!root || !root->machine || !machineName) return std::nullopt;
    return machineName(*root->machine);
}

void WorkspaceEditorArea::render() {
    renderPage();
    renderGoToLine();
    renderCompare();
    renderFinder();
}

void WorkspaceEditorArea::renderFinder() {
    const bool visible = files_.isFinderVisible.get();
    const std::int64_t request = files_.finderFocusRequest.get();
    // A new request number presents a finder that is already open once more, so asking for it
    // again has an effect. With 3 seen last, a 4 presents it and a further render with 4 does not.
    if (visible && (!finderView_->isVisible() || request != finderFocus_)) finderView_->present();
    if (!visible && finderView_->isVisible()) finderView_->hide();
    finderFocus_ = request;
}

void WorkspaceEditorArea::renderPage() {
    const auto front = files_.editor();
    const auto buffer = front ? front->buffer() : nullptr;
    setVisible(buffer != nullptr);
    if (!buffer) {
        pages_->putAway();
        // Asking for no preview deletes one that is still there and shows the page area again.
        renderPreview(std::nullopt, nullptr, false);
        return;
    }
    // A tab in preview ends here, before the line request is looked at. `lineSerial_` stays as it
    // was, so a request still standing when the source is shown is carried out then.
    if (renderPreview(front->id, buffer, front->showsPreview)) return;
    // The buffer is compared as well as the tab, since a tab can come to hold another buffer. An
    // unchanged pair keeps its page, and with it the current selection and scroll position.
    if (pages_->shownTab() != front->id || !pages_->shown() || pages_->shown()->buffer() != buffer) {
        const auto remembered = files_.place(front->id);
        pages_->show(front->id, buffer, remembered ? std::optional(pagePlace(*remembered)) : std::nullopt);
    }
    const auto page = pages_->shown();
    EditorTextView* text = page ? page->textView() : nullptr;
    if (const auto& request = files_.lineRequest.get(); request && request->editor == front->id && request->serial != lineSerial_) {
        // Noted before the timer fires, so a render in between does not queue the same request
        // again.
        lineSerial_ = request->serial;
        QPointer<EditorTextView> guarded(text);
        // Runs from the event loop, after this render has finished. The area is the timer's
        // context, so nothing runs once it is destroyed; the text view can go earlier, which the
        // guard notices, and the workspace is told the request is done even then.
        QTimer::singleShot(0, this, [this, guarded, location = request->location, serial = request->serial] {
            if (guarded) guarded->show(location);
            files_.lineShown(serial);
        });
    }
    if (files_.wantsEditorFocus.get() && text) {
        QPointer<EditorTextView> guarded(text);
        QTimer::singleShot(0, this, [this, guarded] {
            takeKeyboard(guarded);
            // Cleared from the timer rather than during the render that read it. The check avoids
            // setting a flag that something else has cleared in the meantime.
            if (files_.wantsEditorFocus.get()) files_.wantsEditorFocus.set(false);
        });
    }
}

bool WorkspaceEditorArea::renderPreview(const std::optional<Uuid>& tab, const std::shared_ptr<EditorBuffer>& buffer,
                                        bool showsPreview) {
    const bool wanted = tab && buffer && showsPreview && buffer->isMarkdown.get();
    if (!wanted) {
        if (preview_) {
            // Deleting the widget nulls `preview_`, so later renders see that there is none.
            delete preview_.data();
            pages_->area()->show();
        }
        return false;
    }
    // The preview is kept while both tab and buffer stay the same; a change of either makes a new
    // one, which starts at the line the workspace gives for the tab.
    if (!preview_ || previewTab_ != tab || preview_->buffer() != buffer) {
        delete preview_.data();
        MarkdownPreviewView::Hooks hooks;
        hooks.onFocused = [this] {
            if (files_.wantsEditorFocus.get()) files_.wantsEditorFocus.set(false);
        };
        hooks.onEscape = [this] { files_.focusTerminal(); };
        // The tab's id is copied into the hook, so a scroll is stored for the tab this preview was
        // made for, whichever is in front by then.
        hooks.onScrolled = [this, id = *tab](std::int64_t line) { files_.previewScrolled(id, line); };
        // The link hook holds the buffer weakly, so it does not keep it alive; a link followed
        // after the buffer is gone gives no result.
        std::weak_ptr<EditorBuffer> weak = buffer;
        hooks.onLink = [this, weak](const std::string& link) -> std::optional<std::string> {
            const auto shown = weak.lock();
            return shown ? WorkspacePreviewLinks::openPreviewLink(files_, link, *shown) : std::nullopt;
        };
        hooks.beep = [this] {
            if (files_.beep) files_.beep();
        };
        FileSystems fileSystems = files_.services() ? files_.services()->fileSystems() : FileSystems();
        preview_ = new MarkdownPreviewView(buffer, std::move(fileSystems), theme_, files_.previewStart(*tab), std::move(hooks),
                                           nullptr, this);
        previewTab_ = tab;
        layout()->addWidget(preview_);
        // The page and the preview share one layout, so the page is put away and its area hidden
        // before the preview takes the room.
        pages_->putAway();
        pages_->area()->hide();
        preview_->show();
    }
    // The flag is not cleared here: `onFocused` does that once the preview reports that it has the
    // focus.
    if (files_.wantsEditorFocus.get()) preview_->takeKeyboard();
    return true;
}

void WorkspaceEditorArea::renderGoToLine() {
    const bool visible = files_.isGoToLineVisible.get();
    const std::int64_t request = files_.goToLineFocusRequest.get();
    // The last state is kept in a member because Qt reports a child of a hidden widget as not
    // visible, and this area hides itself when no buffer is in front. The field is emptied only
    // when it opens; a repeated request while it is open moves the keyboard and keeps what was
    // typed.
    if (visible && !goToLineShown_) {
        goToLine_->reset();
        goToLine_->show();
        goToLine_->takeKeyboard();
    } else if (visible && request != goToLineFocus_) {
        goToLine_->takeKeyboard();
    } else if (!visible && goToLineShown_) {
        goToLine_->hide();
    }
    goToLineShown_ = visible;
    goToLineFocus_ = request;
}

void WorkspaceEditorArea::renderCompare() {
    const auto& buffer = files_.comparing.get();
    if (!buffer) {
        if (compare_) {
            compare_->hide();
            // Deletion waits for the event loop, because the sheet's own closing hook sets
            // `comparing` to null and its code may still be running. Clearing the pointer now lets
            // the next comparison make a new sheet.
            compare_->deleteLater();
            compare_.clear();
        }
        return;
    }
    if (compare_) return;
    std::optional<std::string> name;
    if (const auto& machine = buffer->id().machine) {
        // A buffer on this computer passes no name at all; one on a machine whose name is not
        // known gets a general phrase instead.
        name = machineName ? machineName(*machine) : std::nullopt;
        if (!name) name = "its computer";
    }
    compare_ = new CompareView(buffer, name, [this] { files_.comparing.set(nullptr); }, window_ ? window_.data() : this);
    compare_->open();
}

}  // namespace kestrow
