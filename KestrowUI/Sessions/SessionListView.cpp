#include "KestrowUI/Sessions/SessionListView.h"
#include "KestrowUI/Sessions/CopyingLines.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Base/Utf8Text.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Common/DraggedTab.h"
#include "KestrowUI/Common/EarlierNote.h"
#include "KestrowUI/Sessions/EarlierRow.h"
#include "KestrowUI/Sessions/FailureBanner.h"
#include "KestrowUI/Sessions/FilterBar.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/OpenSessionsSection.h"
#include "KestrowUI/Sessions/ProjectsSection.h"
#include "KestrowUI/Sessions/SessionActions.h"
#include "KestrowUI/Sessions/SessionRowDelegate.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "KestrowUI/Settings/WelcomeView.h"
#include "KestrowUI/Windows/MenuShortcuts.h"

#include <QAction>
#include <QDrag>
#include <QPointer>
#include <QFrame>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace kestrow {

namespace {

// The large symbol of an empty state, as a character the desktop's fonts have.
QString symbolGlyph(const std::string& symbol) {
    if (symbol == "hourglass") return QStringLiteral("\u231B");
    if (symbol == "tray") return QStringLiteral("\u2750");
    return QStringLiteral("\u25A3");
}

// The folder list: the keyboard goes from one session row to the next, Shift-extended steps
// included, over the headers and fold rows, which take no selection.
class SessionRowsView : public QListView {
public:
    using QListView::QListView;

    // Carries out a row's drag; the desktop's own drag loop unless replaced.
    std::function<void(QDrag&)> runDrag;
    // Told when other rows may have come into view: a scroll, a resize, a new layout of the rows.
    std::function<void()> shownRowsMoved;

    // The first and last row drawn in the viewport, or none when no row is.
    std::optional<std::pair<int, int>> shownRows() const {
        const QModelIndex top = indexAt(QPoint(1, 0));
        if (!top.isValid()) return std::nullopt;
        int last = top.row();
        const int bottom = viewport()->height();
        while (last + 1 < model()->rowCount()) {
            const QRect next = visualRect(model()->index(last + 1, 0));
            if (!next.isValid() || next.top() >= bottom) break;
            ++last;
        }
        return std::pair(top.row(), last);
    }

protected:
    // A row drags as every session does: the session's name alone under the pointer, not a
    // picture of the row.
    void startDrag(Qt::DropActions actions) override {
        const auto& rows = static_cast<const SessionListModel&>(*model());
        const QModelIndexList chosen = selectedIndexes();
        const auto first = std::find_if(chosen.begin(), chosen.end(), [&](const QModelIndex& index) { return rows.sessionAt(index.row()); });
        if (first == chosen.end()) return;
        // Owned by the list: a new list during the drag may take the source row away.
        QPointer<QDrag> drag = new QDrag(this);
        drag->setMimeData(rows.mimeData(chosen));
        drag->setPixmap(DraggedTab::preview(*this, QString::fromStdString(rows.sessionAt(first->row())->displayName)));
        if (runDrag) {
            runDrag(*drag);
        } else {
            drag->exec(actions);
        }
        if (drag) drag->deleteLater();
    }

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        const QModelIndex moved = QListView::moveCursor(action, modifiers);
        if (!moved.isValid() || isSelectable(moved.row())) return moved;
        const bool back = action == MoveUp || action == MovePrevious || action == MovePageUp || action == MoveEnd;
        if (auto row = selectableFrom(moved.row(), back ? -1 : 1)) return model()->index(*row, 0);
        // Nothing further that way: a page or the list's end takes the nearest the other way, a
        // single step stays.
        if (action == MovePageUp || action == MovePageDown || action == MoveHome || action == MoveEnd) {
            if (auto row = selectableFrom(moved.row(), back ? 1 : -1)) return model()->index(*row, 0);
        }
        return currentIndex();
    }

    void scrollContentsBy(int dx, int dy) override {
        QListView::scrollContentsBy(dx, dy);
        if (shownRowsMoved) shownRowsMoved();
    }
    void resizeEvent(QResizeEvent* event) override {
        QListView::resizeEvent(event);
        if (shownRowsMoved) shownRowsMoved();
    }
    void updateGeometries() override {
        QListView::updateGeometries();
        if (shownRowsMoved) shownRowsMoved();
    }

private:
    bool isSelectable(int row) const { return model()->index(row, 0).flags() & Qt::ItemIsSelectable; }
    std::optional<int> selectableFrom(int row, int step) const {
        for (; row >= 0 && row < model()->rowCount(); row += step) {
            if (isSelectable(row)) return row;
        }
        return std::nullopt;
    }
};

}  // namespace

SessionListView::SessionListView(SessionListHost& host, SessionBrowserModel& browser, GroupArchiver& archiver,
                                 QUndoStack* undoStack, QWidget* parent)
    : QWidget(parent), host_(host), browser_(browser), archiver_(archiver), undoStack_(undoStack) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        QPalette palette = line->palette();
        QColor ink = palette.color(QPalette::WindowText);
        ink.setAlphaF(0.15f);
        palette.setColor(QPalette::WindowText, ink);
        line->setPalette(palette);
        return line;
    };
    // The open sessions first, then a line, while there are any; then the user's projects and a
    // line, while there are any.
    openSection_ = new OpenSessionsSection(host_, this);
    layout->addWidget(openSection_);
    openDivider_ = divider();
    layout->addWidget(openDivider_);
    projectsSection_ = new ProjectsSection(host_, this);
    layout->addWidget(projectsSection_);
    projectsDivider_ = divider();
    layout->addWidget(projectsDivider_);

    // The header: fold button, title and the filter bar.
    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 6, 10, 2);
    headerLayout->setSpacing(6);
    foldButton_ = new QToolButton(header);
    foldButton_->setAutoRaise(true);
    foldButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    foldButton_->setFont(scaledFont(font(), 0.82, QFont::DemiBold));
    foldButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px; }"));
    connect(foldButton_, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded()); });
    headerLayout->addWidget(foldButton_);
    headerLayout->addStretch(1);
    machineButton_ = new QToolButton(header);
    machineButton_->setAutoRaise(true);
    machineButton_->setPopupMode(QToolButton::InstantPopup);
    machineButton_->setFont(scaledFont(font(), 0.82));
    machineButton_->setMenu(new QMenu(machineButton_));
    connect(machineButton_->menu(), &QMenu::aboutToShow, this, [this] {
        renderMenu(*machineButton_->menu(),
                   FilterBar::machineItems(browser_.filter().machine, machines_,
                                           [this](std::optional<MachineScope> scope) { chooseScope(scope); }));
    });
    headerLayout->addWidget(machineButton_);
    archivedChip_ = new QToolButton(header);
    archivedChip_->setText(QStringLiteral("Archived"));
    archivedChip_->setCheckable(true);
    archivedChip_->setAutoRaise(true);
    archivedChip_->setFont(scaledFont(font(), 0.82));
    connect(archivedChip_, &QToolButton::clicked, this, [this](bool on) {
        auto filter = browser_.filter();
        filter.showArchived = on;
        browser_.setFilter(filter);
    });
    headerLayout->addWidget(archivedChip_);
    layout->addWidget(header);

    // One line per machine being copied, under the header; nothing while none is.
    copying_ = new CopyingLines(this);
    layout->addWidget(copying_);
    // The header's notes, under the copies.
    notes_ = new QLabel(this);
    notes_->setObjectName("headerNotes");
    notes_->setFont(SessionRowView::captionFont(font()));
    notes_->setContentsMargins(12, 3, 12, 3);
    notes_->setTextFormat(Qt::PlainText);
    // A held-back index's line is a sentence: the sidebar is narrow, so it wraps instead of being cut.
    notes_->setWordWrap(true);
    layout->addWidget(notes_);
    // Under a held-back index's line: another pass at once, once the person has made room.
    retryIndexing_ = new QPushButton(tr("Try Again"), this);
    retryIndexing_->setObjectName("retryIndexingButton");
    retryIndexing_->setVisible(false);
    connect(retryIndexing_, &QPushButton::clicked, this, [this] { host_.retryIndexing(); });
    {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(12, 0, 12, 3);
        row->addWidget(retryIndexing_);
        row->addStretch(1);
        layout->addLayout(row);
    }

    failure_ = new FailureBanner(this);
    layout->addWidget(failure_);

    welcomeNote_ = new WelcomeListNote(this);
    welcomeNote_->onDismiss = [this] { host_.dismissWelcomeListNote(); };
    layout->addWidget(welcomeNote_);
    earlierNote_ = new EarlierNote(this);
    earlierNote_->onDismiss = [this] { host_.dismissEarlierNote(); };
    layout->addWidget(earlierNote_);

    model_ = new SessionListModel(host_, this);
    delegate_ = new SessionRowDelegate(*model_, this);
    list_ = new SessionRowsView(this);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(200);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setMouseTracking(true);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    {
        QPalette sidebar = list_->palette();
        sidebar.setColor(QPalette::Base, sidebar.color(QPalette::Window));
        list_->setPalette(sidebar);
    }
    connect(list_, &QListView::customContextMenuRequested, this, &SessionListView::showMenu);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { onSelectionChanged(); });
    // Keep the host's selection across resets of the rows.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { selectFromHost(); });
    // However many sessions are open above, the list keeps room to be read and scrolled: the
    // open sessions scroll within what is left over.
    list_->setMinimumHeight(contentMinimumHeight);
    layout->addWidget(list_, 1);

    empty_ = new QLabel(this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(16, 24, 16, 24);
    // The words wrap to the sidebar's width rather than widening it.
    empty_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    empty_->setMinimumHeight(contentMinimumHeight);
    empty_->installEventFilter(this);
    foldButton_->installEventFilter(this);
    layout->addWidget(empty_, 1);
    // Folded, the list and its empty state are hidden and this takes the room they leave, so that
    // the sections above keep their own heights (the open sessions' header over its rows) and the
    // undo bar stays at the foot. Without it the layout shares that room out among the sections.
    foldedRoom_ = new QWidget(this);
    layout->addWidget(foldedRoom_, 1);

    undoBar_ = new QWidget(this);
    undoBar_->setAutoFillBackground(true);
    {
        QPalette bar = undoBar_->palette();
        QColor fill = bar.color(QPalette::Text);
        fill.setAlphaF(0.05f);
        bar.setColor(QPalette::Window, fill);
        undoBar_->setPalette(bar);
    }
    auto* barLayout = new QHBoxLayout(undoBar_);
    barLayout->setContentsMargins(10, 6, 10, 6);
    barLayout->setSpacing(8);
    undoMessage_ = new QLabel(undoBar_);
    undoMessage_->setWordWrap(true);
    undoMessage_->setFont(scaledFont(font(), 0.9));
    barLayout->addWidget(undoMessage_, 1);
    auto* hint = new QLabel(MenuShortcuts::undoShortcut().toString(QKeySequence::NativeText), undoBar_);
    hint->setFont(scaledFont(font(), 0.8));
    hint->setEnabled(false);
    hint->setVisible(undoStack_ != nullptr);
    barLayout->addWidget(hint);
    undoButton_ = new QPushButton(QStringLiteral("Undo"), undoBar_);
    connect(undoButton_, &QPushButton::clicked, this, [this] { archiver_.undoShown(); });
    barLayout->addWidget(undoButton_);
    layout->addWidget(undoBar_);

    // Only the rows in view can show a stale fact: those out of view read theirs when drawn, and
    // following every listed row would cost each change a pass over thousands of them.
    rowFacts_ = new ObservedRender(this, [this] {
        if (const auto shown = static_cast<const SessionRowsView*>(list_)->shownRows()) {
            model_->readDrawnFacts(shown->first, shown->second);
        }
        list_->viewport()->update();
    });
    static_cast<SessionRowsView*>(list_)->shownRowsMoved = [this] { rowFacts_->renderSoon(); };
    new ObservedRender(this, [this] { render(); });
}

SessionListView::~SessionListView() = default;

void SessionListView::setRunDrag(std::function<void(QDrag&)> run) { static_cast<SessionRowsView*>(list_)->runDrag = std::move(run); }

void SessionListView::setMachines(std::vector<MachineBadge> machines) {
    machines_ = std::move(machines);
    const auto& scope = browser_.filter().machine;
    if (FilterBar::settledScope(scope, machines_) != scope) chooseScope(std::nullopt);
    render();
}

void SessionListView::setExpanded(bool expanded) {
    host_.setSessionListExpanded(expanded);
    render();
}

bool SessionListView::isExpanded() const { return host_.isSessionListExpanded(); }

void SessionListView::chooseScope(std::optional<MachineScope> scope) {
    auto filter = browser_.filter();
    filter.machine = std::move(scope);
    browser_.setFilter(filter);
}

void SessionListView::render() {
    const auto* open = host_.openSessions();
    const bool showsOpen = open && !open->sessions.get().empty();
    openSection_->setVisible(showsOpen);
    openDivider_->setVisible(showsOpen);
    const bool showsProjects = !host_.userProjects().empty();
    projectsSection_->setVisible(showsProjects);
    projectsDivider_->setVisible(showsProjects);
    const auto& filter = browser_.filter();
    const bool expanded = isExpanded();
    foldButton_->setText((expanded ? QStringLiteral("\u25BE  ") : QStringLiteral("\u25B8  ")) + q(host_.projectListTitle()));
    foldButton_->setToolTip(expanded ? "Hide the list of every Claude Code and Codex session on this computer"
                                      : "Show every Claude Code and Codex session on this computer, by the folder it started in");
    machineButton_->setVisible(expanded && !machines_.empty());
    machineButton_->setText(q(FilterBar::scopeTitle(filter.machine, machines_)));
    machineButton_->setToolTip(q(FilterBar::scopeHelp(filter.machine, machines_)));
    archivedChip_->setVisible(expanded);
    archivedChip_->setChecked(filter.showArchived);
    const bool nothingArchived =
        FilterBar::findsNothingArchived(filter.showArchived, browser_.rowsFollowFilter(), browser_.rows());
    archivedChip_->setText(q(FilterBar::archivedTitle(nothingArchived)));
    archivedChip_->setToolTip(q(FilterBar::archivedHelp(filter.showArchived, nothingArchived)));

    QStringList lines;
    for (const auto& note : host_.headerNotes()) lines.push_back(QStringLiteral("\u21BB ") + q(note));
    notes_->setVisible(!lines.isEmpty());
    notes_->setText(lines.join('\n'));
    notes_->setAccessibleName(lines.join(QStringLiteral(", ")));
    copying_->show(host_.machineCopies());
    retryIndexing_->setVisible(host_.offersIndexRetry());

    failure_->showError(browser_.failure());

    // Rows that change under the selection shown are no choice of the person's: the host's
    // selection, which may have moved on since the last draw, is shown again after them.
    syncingSelection_ = true;
    model_->setGroups(browser_.sharedGroups());
    syncingSelection_ = false;
    // The headers draw their folds, which the host keeps: redraw them whatever changed.
    list_->viewport()->update();
    // The rows now listed are the ones whose facts are followed, from the next turn on (followed
    // here, every change of a fact would list the rows anew).
    rowFacts_->renderSoon();
    selectFromHost();
    const bool hasGroups = !model_->groups().empty();
    const auto welcomeNote = host_.welcomeListNote();
    if (welcomeNote) welcomeNote_->setLines(welcomeNote->countLine, welcomeNote->foldsSomething);
    welcomeNote_->setVisible(expanded && welcomeNote.has_value());
    earlierNote_->setVisible(expanded && !welcomeNote && host_.showsEarlierNote());
    list_->setVisible(expanded && hasGroups);
    empty_->setVisible(expanded && !hasGroups);
    foldedRoom_->setVisible(!expanded);
    if (!hasGroups) {
        const auto state = emptyState(host_, filter, browser_.hasListed() && !browser_.failure());
        empty_->setText(QStringLiteral("<div style=\"margin-left:16px; margin-right:16px\"><span style=\"font-size:26pt; color:gray\">%1</span><br>"
                                       "<b>%2</b><br><small>%3</small></div>")
                            .arg(symbolGlyph(state.symbol), q(state.title).toHtmlEscaped(),
                                 q(state.description).toHtmlEscaped()));
        empty_->setAccessibleName(q(state.title));
        empty_->setAccessibleDescription(q(state.description));
    }

    if (!showsListedRows_ && browser_.hasListed()) {
        showsListedRows_ = true;
        // A store as empty as the list was leaves nothing to redraw; it is drawn once more so that
        // the first list's drawing is seen.
        if (list_->isVisible()) list_->viewport()->update();
        if (empty_->isVisible()) empty_->update();
        if (!isExpanded()) foldButton_->update();
    }

    const auto& record = archiver_.reversible.get();
    undoBar_->setVisible(record.has_value());
    if (record) undoMessage_->setText(q(record->message()));
}

SessionListView::EmptyState SessionListView::emptyState(const SessionListHost& host, const SessionFilter& filter,
                                                        bool listed) {
    // Only these narrow the list: the archived toggle alone does not.
    const bool narrowed = filter.project || filter.machine || filter.pinnedOnly ||
                          (!filter.providers.empty() && filter.providers.size() < allProviderIDs.size());
    // A machine still being copied says so, even while the first reading runs.
    if (filter.machine && filter.machine->machine) {
        if (auto unsettled = host.unsettledMachineList(*filter.machine->machine)) {
            return {unsettled->title, unsettled->symbol, unsettled->description};
        }
    }
    // Sessions may be stored already whatever the index does (a lock holding its writes back):
    // until the store has answered, none is claimed.
    if (!host.hasIndexSettled() || !listed) {
        return {"Reading your sessions\u2026", "hourglass",
                "Claude Code and Codex sessions on this computer appear here as they are found."};
    }
    if (narrowed) return {"No sessions", "tray", "Change the filters, or search everything with Ctrl+Shift+K."};
    // A session open above that the list does not hold yet (it has no prompt yet) is no "none yet".
    if (const auto* open = host.openSessions(); open && !open->sessions.get().empty()) {
        return {"No other sessions", "tray", "The sessions open now are above. Claude Code and Codex sessions on this computer appear here too."};
    }
    return {"No sessions yet", "tray", "Start one with Ctrl+Shift+N. Claude Code and Codex sessions on this computer appear here too."};
}

void SessionListView::selectFromHost() {
    const auto keys = host_.listSelection();
    std::set<SessionKey> shown;
    for (const auto& index : list_->selectionModel()->selectedIndexes()) {
        if (const auto* session = model_->sessionAt(index.row())) shown.insert(session->key);
    }
    if (shown == keys) return;
    QItemSelection selection;
    for (const auto& key : keys) {
        if (auto row = model_->rowOf(key)) selection.select(model_->index(*row), model_->index(*row));
    }
    syncingSelection_ = true;
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

void SessionListView::onSelectionChanged() {
    if (syncingSelection_) return;
    std::set<SessionKey> keys;
    for (const auto& index : list_->selectionModel()->selectedIndexes()) {
        if (const auto* session = model_->sessionAt(index.row())) keys.insert(session->key);
    }
    host_.setListSelection(std::move(keys));
}

void SessionListView::onClicked(int row, Qt::KeyboardModifiers modifiers) {
    if (const auto* item = model_->item(row); item && item->kind == SessionListModel::Kind::earlier) {
        model_->toggleEarlier(row, EarlierRow::appliesToEvery(modifiers));
        return;
    }
    if (const auto* item = model_->item(row); item && item->kind == SessionListModel::Kind::earlierFolders) {
        model_->toggleEarlier(row, false);
        return;
    }
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier)) return;
    if (const auto* group = model_->item(row); group && group->kind == SessionListModel::Kind::header) {
        const auto& id = model_->groupAt(row)->id;
        model_->setExpanded(id, model_->isCollapsed(id));
        return;
    }
    if (const auto* session = model_->sessionAt(row)) host_.revealByClick(*session);
}

std::vector<MenuItem> SessionListView::menuItems(int row) {
    if (const auto* session = model_->sessionAt(row)) return SessionActions::menu(host_, *session, true);
    const auto* item = model_->item(row);
    if (item && item->kind == SessionListModel::Kind::header) return SessionActions::groupMenu(host_, *model_->groupAt(row));
    return {};
}

void SessionListView::showMenu(const QPoint& at) {
    const auto index = list_->indexAt(at);
    if (!index.isValid()) return;
    const QPoint global = list_->viewport()->mapToGlobal(at);
    if (const auto* session = model_->sessionAt(index.row())) {
        // A session's menu follows the session while it is open; the rows may be made anew meanwhile.
        popUpMenu(*this, [this, session = *session] { return SessionActions::menu(host_, session, true); }, global);
        return;
    }
    popUpMenu(*this, menuItems(index.row()), global);
}

std::function<void()>& SessionListView::launchDrawn() {
    static std::function<void()> hook;
    return hook;
}

void SessionListView::noteFirstPaint(const QObject* painted) {
    if (firstPaintNoted_ || !showsListedRows_) return;
    // A list folded away (as it starts while tabs are open) is drawn once its header is: nothing
    // after the first list may wait for rows that are not shown.
    const bool foldedHeader = painted == foldButton_ && !isExpanded();
    if (painted != list_->viewport() && painted != empty_ && !foldedHeader) return;
    firstPaintNoted_ = true;
    // Told on the next turn, once this paint has reached the window.
    QTimer::singleShot(0, this, [this] {
        if (const auto& hook = launchDrawn(); hook && browser_.timesLaunch()) hook();
        host_.listDrawn();
    });
}

bool SessionListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) noteFirstPaint(watched);
    if (watched == list_->viewport()) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const auto index = list_->indexAt(mouse->position().toPoint());
            // A right-click only opens the row's menu, which acts on the selection when the row
            // is in it and on the row alone otherwise: it leaves the selection (and so the session
            // in front) as it was.
            if (mouse->button() == Qt::RightButton) return true;
            if (mouse->button() == Qt::LeftButton && index.isValid()) {
                const auto action = clicks_.take(*mouse);
                const bool selecting = mouse->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier);
                // A third and later quick press does nothing at all, wherever it lands: the rows
                // may have moved under the pointer since the double click opened a session.
                if (clicks_.count() > 2 && !selecting) return true;
                // Selection first, then the reveal or the opening, as the list handles the press.
                const int row = index.row();
                if (const auto* session = model_->sessionAt(row)) {
                    const auto chosen = *session;
                    switch (action) {
                    case RowClickCatcher::Action::click:
                        QTimer::singleShot(0, this, [this, row, mods = mouse->modifiers()] { onClicked(row, mods); });
                        break;
                    case RowClickCatcher::Action::doubleClick:
                        QTimer::singleShot(0, this, [this, chosen] { host_.openAndResume(chosen); });
                        break;
                    case RowClickCatcher::Action::none: break;
                    }
                } else {
                    // A header or fold row folds on its first press and takes no part in the
                    // selection: the list keeps its selection and its place.
                    if (clicks_.count() == 1) {
                        QTimer::singleShot(0, this, [this, row, mods = mouse->modifiers()] { onClicked(row, mods); });
                    }
                    return true;
                }
            }
        }
        return false;
    }
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto current = list_->currentIndex();
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            const auto selected = host_.selectedSessions();
            if (selected.size() != 1) return false;
            host_.openAndResume(selected.front());
            return true;
        }
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && key->modifiers() == Qt::NoModifier &&
            current.isValid() && host_.listSelection().size() == 1) {
            const auto target = model_->stepAcrossGroups(current.row(), key->key() == Qt::Key_Down ? 1 : -1);
            if (!target) {
                // Inside a group: the next session row, skipping headers.
                const int step = key->key() == Qt::Key_Down ? 1 : -1;
                int row = current.row() + step;
                while (model_->item(row) && !model_->sessionAt(row)) row += step;
                if (!model_->sessionAt(row)) return true;
                list_->setCurrentIndex(model_->index(row));
                return true;
            }
            const auto index = model_->index(*target);
            list_->setCurrentIndex(index);
            list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrow
