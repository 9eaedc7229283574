/*
 * Shows the front tab's text, Markdown preview, file card, failure or loading state, and lays the
 * go-to-line field, finder and compare sheet over it. State lives in the workspace object files_:
 * the widgets' hooks call into it, and ObservedRender answers with render(), which brings the
 * widgets in line. Asks for the keyboard are cleared from files_ once taken, and find and line
 * requests are told apart by serial, so a repeated render does not act on them twice. Two small
 * adapters let files_ reach the window's pages and finder in return; the destructor withdraws
 * them.
 */
#include "KestrowUI/Files/EditorPane.h"

#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/CompareView.h"
#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Editor/EditorPage.h"
#include "KestrowUI/Editor/EditorPages.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Editor/GoToLineField.h"
#include "KestrowUI/Editor/OpenFileModel.h"
#include "KestrowUI/Editor/OpenFileView.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Files/EditorBanners.h"
#include "KestrowUI/Files/EditorHeader.h"
#include "KestrowUI/Files/FileCardView.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspacePreviewLinks.h"
#include "KestrowUI/Markdown/MarkdownPreviewTextView.h"
#include "KestrowUI/Markdown/MarkdownPreviewView.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrow {

namespace {

using Place = WorkspaceFiles::EditorPlace;

// The workspace and the pages each have their own type for a place, holding the same three values:
// selection start, selection length and top. These two functions translate between them.
EditorPlace pagePlace(const Place& place) { return {place.selection.location, place.selection.length, place.top}; }
Place workspacePlace(const EditorPlace& place) { return {{place.selectionStart, place.selectionLength}, place.top}; }

// The workspace's view of the window's pages.
class Pages final : public WorkspaceFiles::Pages {
public:
    // Shares ownership of the pages, so they live as long as files_ holds this adapter.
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
    // A finder with no list for this root answers with an empty vector, so the caller cannot tell
    // that from a list with no entries.
    std::vector<std::string> listedPaths(const FileLocation& root) const override {
        return model_->listedPaths(root).value_or(std::vector<std::string>());
    }

private:
    std::shared_ptr<OpenFileModel> model_;
};

}  // namespace

// Builds the fixed widgets, hooks them to files_ and hands files_ its adapters. The preview, card,
// banners and compare sheet are not made here; the render methods create and delete them as the
// front tab asks.
EditorPane::EditorPane(FilesEnvironment environment, QWidget* window, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), files_(*environment_.files),
      pages_(std::make_shared<EditorPages>(files_.services() ? files_.services()->documents() : nullptr)), finder_(OpenFileModel::make()), window_(window) {
    setObjectName("editorPane");
    // A request made before this pane existed was another pane's.
    if (const auto& request = files_.findRequest.get()) findSerial_ = request->serial;
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new EditorHeader(environment_, this);
    layout->addWidget(header_);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    // The stack holds three standing widgets, for text, failure and loading. Cards and previews
    // are added when needed and leave the stack when they are deleted.
    content_ = new QStackedWidget(this);
    textArea_ = new QWidget(content_);
    auto* text = new QVBoxLayout(textArea_);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(0);
    content_->addWidget(textArea_);
    failure_ = new QWidget(content_);
    auto* failure = new QVBoxLayout(failure_);
    failure->setSpacing(6);
    failure->addStretch(1);
    failureMessage_ = new QLabel(failure_);
    failureMessage_->setObjectName("editorFailure");
    failureMessage_->setWordWrap(true);
    failureMessage_->setAlignment(Qt::AlignCenter);
    failureDetail_ = new QLabel(failure_);
    failureDetail_->setWordWrap(true);
    failureDetail_->setAlignment(Qt::AlignCenter);
    failureDetail_->setForegroundRole(QPalette::PlaceholderText);
    failure->addWidget(failureMessage_);
    failure->addWidget(failureDetail_);
    failure->addStretch(1);
    content_->addWidget(failure_);
    loading_ = new QWidget(content_);
    auto* loading = new QVBoxLayout(loading_);
    auto* busy = new QProgressBar(loading_);
    // An empty range turns the bar into a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(60, 6);
    loading->addWidget(busy, 0, Qt::AlignCenter);
    content_->addWidget(loading_);
    layout->addWidget(content_, 1);
    // The field is a child of the pane but in none of its layouts, so it can lie over the header;
    // placeGoToLine() sets its geometry.
    goToLine_ = new GoToLineField(
        GoToLineField::Hooks{
            [this](const TextLocation& location) { files_.goTo(location); },
            [this] {
                // Cancelling comes first: cancelledGoToLine() renders at once and must find the
                // workspace already changed.
                files_.cancelGoToLine();
                cancelledGoToLine();
            },
            [this] { files_.dismissGoToLine(); },
            [this] {
                if (files_.beep) files_.beep();
            },
            [this](const std::string& said) { environment_.announce(said); },
        },
        this);
    goToLine_->hide();
    text->addWidget(pages_->area(), 1);
    pages_->onEscape = [this] { files_.focusTerminal(); };
    // A page that is let go hands its place to the workspace, where renderPage() fetches it when
    // the tab is shown again.
    pages_->onLetGo = [this](const Uuid& tab, const EditorPlace& place) { files_.remember(workspacePlace(place), tab); };
    files_.pages = std::make_shared<Pages>(pages_);
    files_.finder = std::make_shared<Finder>(finder_);
    // The finder is parented to the window when there is one, so it does not go away with this
    // pane by itself and the destructor deletes it.
    finderView_ = new OpenFileView(finder_,
                                   OpenFileView::Hooks{
                                       [this](const std::string& path) { files_.openFinderResult(path); },
                                       [this] { files_.hideFinder(); },
                                       [this] { return rootMachineName(); },
                                   },
                                   window ? window : this);
    // Comes last because render() reaches into all the widgets made above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

EditorPane::~EditorPane() {
    // The finder and the sheet are the window's children but act on this area's workspace.
    delete finderView_;
    // These are guarded pointers: if the object is already gone, data() is null and the delete
    // does nothing.
    delete compare_.data();
    delete preview_.data();
    // The adapters share ownership of pages_ and the finder's model, and pages_ has callbacks into
    // this pane. files_ must let go of them here, or it could reach a pane that no longer exists.
    files_.pages.reset();
    files_.finder.reset();
    pages_->dropAll();
}

MarkdownPreviewView* EditorPane::preview() const { return preview_.data(); }

// The theme is also kept, because renderPreview() gives it to previews made later.
void EditorPane::setTheme(const TerminalTheme& theme) {
    theme_ = theme;
    pages_->paint(EditorPalette(theme));
    if (preview_) preview_->setTheme(theme);
}

std::optional<std::string> EditorPane::rootMachineName() const {
    const auto& root = files_.rootLocation.get();
    if (!root || !root->machine) return std::nullopt;
    return environment_.machineName(*root->machine);
}

// The label keeps its text after another widget is shown, so the text counts only while the
// failure widget is current.
QString EditorPane::failureText() const {
    return content_->currentWidget() == failure_ ? failureMessage_->text() : QString();
}

void EditorPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout moves the field, so each resize has to place it again.
    placeGoToLine();
}

void EditorPane::placeGoToLine() {
    // Over the centre of the header.
    const QSize size = goToLine_->sizeHint().boundedTo(QSize(width() - 20, EditorHeader::height * 3));
    // At least 260 wide, but the margin of 20 wins in a narrow pane. With a hint of 200, a pane of
    // 800 gives 260 at x = 270, and a pane of 200 gives 180 at x = 10. Below 20 the width is 0
    // rather than negative. The height stays between one and three header heights, 26 to 78.
    const int fieldWidth = std::min(std::max(size.width(), 260), std::max(0, width() - 20));
    goToLine_->setGeometry((width() - fieldWidth) / 2, 0, fieldWidth, std::max(size.height(), EditorHeader::height));
    // The header is a sibling in the same spot, so the field has to be raised above it.
    goToLine_->raise();
}

void EditorPane::render() {
    // The window's theme for its editor, followed as it changes (the front session, its theme).
    if (environment_.theme) {
        // Set only when it differs, which spares the pages a repaint on each render. It comes
        // before renderContent() so that a preview made there starts with the new theme.
        if (const TerminalTheme wanted = environment_.theme(); !(wanted == theme_)) setTheme(wanted);
    }
    // The content goes first, since renderFind() looks at which widget is current.
    renderContent();
    renderGoToLine();
    renderCompare();
    renderFinder();
    renderFind();
}

void EditorPane::renderFind() {
    const auto& request = files_.findRequest.get();
    // Compared by serial and not by action, so asking for the next match twice in a row runs
    // twice, while a render for another reason runs nothing.
    if (!request || request->serial == findSerial_) return;
    findSerial_ = request->serial;
    performFind(request->action);
}

// Finds the text now on screen, preview or page, and passes the action to its find bar. Over a
// card, a failure or the loading state there is no text and nothing happens; the request still
// counts as handled, because its serial was stored before.
void EditorPane::performFind(int action) {
    QWidget* text = nullptr;
    if (preview_ && content_->currentWidget() == preview_) {
        text = &preview_->textView();
    } else if (const auto& page = pages_->shown(); page && content_->currentWidget() == textArea_) {
        text = page->textView();
    }
    EditorFindBar* bar = text ? EditorFindBar::of(text) : nullptr;
    if (!bar) return;
    switch (action) {
    case WorkspaceFiles::showFindInterface: bar->open(); break;
    case WorkspaceFiles::showReplaceInterface: bar->openReplacing(); break;
    case WorkspaceFiles::nextMatch: bar->findAgain(true); break;
    case WorkspaceFiles::previousMatch: bar->findAgain(false); break;
    case WorkspaceFiles::setSearchString: bar->useSelection(); break;
    default: break;
    }
}

void EditorPane::renderFinder() {
    const bool visible = files_.isFinderVisible.get();
    if (!visible && finderView_->isVisible()) finderView_->hide();
    // An ask for the finder's keyboard is left pending while the finder is hidden.
    if (!visible) return;
    // Each ask (the finder shown, or shown again) asks once, under the act that made it.
    if (const auto asked = files_.finderToFocus.get()) {
        files_.finderToFocus.set(std::nullopt);
        finderView_->present();
        finderView_->takeKeyboard(asked->act);
    } else if (!finderView_->isVisible()) {
        // Visible without an ask: the finder is brought up but takeKeyboard() is not called.
        finderView_->present();
    }
}

// First clears away what the front tab no longer needs, then chooses the widget for its kind of
// content. Page, banners and preview depend on the buffer, the card on its own value.
void EditorPane::renderContent() {
    const auto front = files_.editor();
    const auto buffer = front ? front->buffer() : nullptr;
    if (!buffer) pages_->putAway();
    // renderPreview() does work as well as answer: it builds or keeps the preview. The tests
    // before it keep it from running for a tab that is not text.
    const bool previewing = front && front->content.isText() && renderPreview(front->id, buffer, front->showsPreview);
    // Called with nothing, it deletes a leftover preview, also when the front tab is a card or
    // there is none. If the preview is already gone this does nothing.
    if (!previewing) renderPreview(std::nullopt, nullptr, false);
    if (!buffer && banners_) {
        delete banners_;
        // Unlike preview_, banners_ does not clear itself on deletion, and renderPage() tests it.
        banners_ = nullptr;
    }
    const auto kind = front ? front->content.kind : WorkspaceFiles::EditorContent::Kind::loading;
    // The order of the tests matters: the front tab's card is read only once there is a front tab
    // and its kind is card. An equal card keeps its view.
    if (card_ && (!front || kind != WorkspaceFiles::EditorContent::Kind::card || card_->card() != *front->content.card)) {
        delete card_;
        card_ = nullptr;
    }
    // With no front tab no widget is chosen for the stack.
    if (!front) return;
    switch (kind) {
    case WorkspaceFiles::EditorContent::Kind::text:
        if (previewing) {
            // The page is put away while its preview is shown, so that the text is not the page
            // shown underneath.
            pages_->putAway();
            content_->setCurrentWidget(preview_);
            break;
        }
        content_->setCurrentWidget(textArea_);
        renderPage(buffer, front->id);
        break;
    case WorkspaceFiles::EditorContent::Kind::card:
        if (!card_) {
            card_ = new FileCardView(environment_, *front->content.card, content_);
            content_->addWidget(card_);
        }
        content_->setCurrentWidget(card_);
        break;
    case WorkspaceFiles::EditorContent::Kind::failed: {
        const auto& error = front->content.error;
        failureMessage_->setText(error ? QString::fromStdString(error->message()) : QString());
        const auto detail = error ? error->underlying() : std::nullopt;
        // Hidden when the error has no detail, so the empty label takes no room between the
        // stretches.
        failureDetail_->setVisible(detail.has_value());
        failureDetail_->setText(detail ? QString::fromStdString(*detail) : QString());
        content_->setCurrentWidget(failure_);
        break;
    }
    case WorkspaceFiles::EditorContent::Kind::loading: content_->setCurrentWidget(loading_); break;
    }
}

void EditorPane::renderPage(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& tab) {
    // The banners belong to one buffer. Two tabs on the same buffer share them, while a change of
    // buffer replaces them.
    if (!banners_ || banners_->buffer() != buffer) {
        delete banners_;
        banners_ = new EditorBanners(environment_, buffer, textArea_);
        // Index 0 puts the banners above the page area, which the constructor added to this
        // layout.
        static_cast<QVBoxLayout*>(textArea_->layout())->insertWidget(0, banners_);
    }
    // The page is shown again only when tab or buffer changes. Later renders therefore do not hand
    // it the remembered place, which could be older than where the person is now.
    if (pages_->shownTab() != tab || !pages_->shown() || pages_->shown()->buffer() != buffer) {
        const auto remembered = files_.place(tab);
        pages_->show(tab, buffer, remembered ? std::optional(pagePlace(*remembered)) : std::nullopt);
    }
    const auto page = pages_->shown();
    EditorTextView* text = page ? page->textView() : nullptr;
    if (const auto& request = files_.lineRequest.get(); request && request->editor == tab && request->serial != lineSerial_) {
        // The serial is stored at once because lineShown() runs a turn later; a render in between
        // still finds the request and must not schedule it again.
        lineSerial_ = request->serial;
        // A page still taking in a long text goes to the line once the text is in.
        std::weak_ptr<EditorPage> shownPage = page;
        QTimer::singleShot(0, this, [this, shownPage, location = request->location, serial = request->serial] {
            // The page may be dropped before this turn comes, so it is held weakly. The request is
            // reported as shown either way and does not stay open.
            if (const auto target = shownPage.lock()) target->show(location);
            files_.lineShown(serial);
        });
    }
    // Without a text view the ask stays in files_ for a later render.
    if (const auto asked = files_.editorToFocus.get(); asked && text) {
        // One ask asks once, under the act it was made for (the file opened, the tab chosen): a
        // page that lands later gives way to what the person did since.
        files_.editorToFocus.set(std::nullopt);
        // The guard turns null if the view is deleted before the next turn.
        QPointer<EditorTextView> guarded(text);
        QTimer::singleShot(0, this, [guarded, act = asked->act] { takeKeyboard(guarded, Qt::OtherFocusReason, act); });
    }
}

// Keeps, builds or removes the preview and returns whether one is to be shown. It needs a tab, a
// buffer whose text is Markdown and the tab's own switch; if any is missing, the preview is
// deleted.
bool EditorPane::renderPreview(const std::optional<Uuid>& tab, const std::shared_ptr<EditorBuffer>& buffer, bool showsPreview) {
    const bool wanted = tab && buffer && showsPreview && buffer->isMarkdown.get();
    if (!wanted) {
        delete preview_.data();
        return false;
    }
    // A change of tab rebuilds the preview even over the same buffer, since its starting line and
    // the scroll hook belong to the tab.
    if (!preview_ || previewTab_ != tab || preview_->buffer() != buffer) {
        delete preview_.data();
        MarkdownPreviewView::Hooks hooks;
        hooks.onEscape = [this] { files_.focusTerminal(); };
        // The id is copied into the hook, because tab is a reference to the caller's value and the
        // hook outlives this call.
        hooks.onScrolled = [this, id = *tab](std::int64_t line) { files_.previewScrolled(id, line); };
        std::weak_ptr<EditorBuffer> weak = buffer;
        // The buffer is held weakly so that the hook does not keep it alive; once it is gone a
        // link yields none.
        hooks.onLink = [this, weak](const std::string& link) -> std::optional<std::string> {
            const auto shown = weak.lock();
            return shown ? WorkspacePreviewLinks::openPreviewLink(files_, link, *shown) : std::nullopt;
        };
        hooks.beep = [this] {
            if (files_.beep) files_.beep();
        };
        // Without services the preview gets an empty FileSystems value in place of the
        // workspace's.
        FileSystems fileSystems = files_.services() ? files_.services()->fileSystems() : FileSystems();
        preview_ = new MarkdownPreviewView(buffer, std::move(fileSystems), theme_, files_.previewStart(*tab), std::move(hooks),
                                           nullptr, content_);
        previewTab_ = tab;
        content_->addWidget(preview_);
    }
    // A previewed tab does not reach renderPage(), so the ask for the keyboard is taken here, in
    // the same turn.
    if (const auto asked = files_.editorToFocus.get()) {
        files_.editorToFocus.set(std::nullopt);
        preview_->takeKeyboard(asked->act);
    }
    return true;
}

void EditorPane::cancelledGoToLine() {
    // The field hides and the editor takes the keyboard in this same turn: keys typed right after
    // Escape are often queued behind it already (a loaded machine hands them over in one batch),
    // and a render or a take on the next turn would come after them, so they went into the field
    // on its way out and were lost.
    const auto asked = files_.editorToFocus.get();
    // The ask is copied before this call because the render can reach renderPage(), which clears
    // it. What renderPage() schedules would come a turn too late for keys already queued.
    renderer_->renderNow();
    const auto page = pages_->shown();
    EditorTextView* text = page ? page->textView() : nullptr;
    // A page that is not on screen, or none at all, takes no keyboard.
    if (asked && text && text->isVisible()) takeKeyboard(text, Qt::OtherFocusReason, asked->act);
}

void EditorPane::renderGoToLine() {
    // Only over a text tab, whatever the workspace's flag says.
    const auto front = files_.editor();
    const bool visible = files_.isGoToLineVisible.get() && front && front->content.isText();
    // Acts only on the change from hidden to shown. Resetting the field on each render would wipe
    // out what is being typed.
    if (visible && !goToLineShown_) {
        placeGoToLine();
        goToLine_->reset();
        goToLine_->show();
    } else if (!visible && goToLineShown_) {
        goToLine_->hide();
    }
    goToLineShown_ = visible;
    // Shown or shown again, the field asks once, under the act that asked for it.
    if (const auto asked = files_.goToLineToFocus.get(); asked && visible) {
        // An ask made while the field may not show, as over a card, is left pending.
        files_.goToLineToFocus.set(std::nullopt);
        goToLine_->takeKeyboard(asked->act);
    }
}

// Follows files_.comparing: a buffer there opens the sheet, none closes it. The sheet's own
// callback only clears comparing, so both ways of closing end up here.
void EditorPane::renderCompare() {
    const auto& buffer = files_.comparing.get();
    if (!buffer) {
        if (compare_) {
            compare_->hide();
            // Deletion waits for the event loop, so code of the sheet still running can finish.
            // Clearing the pointer at once lets a new comparison open its own sheet before then.
            compare_->deleteLater();
            compare_.clear();
        }
        return;
    }
    // A sheet already open is left as it is; without this each render would open another.
    if (compare_) return;
    std::optional<std::string> name;
    if (const auto& machine = buffer->id().machine) {
        // The name is looked up for a buffer on a machine only; for a file on this computer it
        // stays empty.
        name = environment_.machineName(*machine);
    }
    // The sheet is parented to the window, or to this pane when there is no window.
    compare_ = new CompareView(buffer, name, [this] { files_.comparing.set(nullptr); }, window_ ? window_.data() : this);
    compare_->open();
}

}  // namespace kestrow
