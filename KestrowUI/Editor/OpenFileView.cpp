/*
 * Lays a dimmed sheet over its window with a search panel on top, and shows in it what an
 * OpenFileModel holds. Typing goes to the model's query and the arrow keys to its selection, while
 * render() carries the model's state back into the widgets. The keyboard stays in the text field
 * throughout; an event filter there serves the list's keys. Opening a path and hiding the sheet
 * are left to the hooks, whether they start from a key or a click.
 */
#include "KestrowUI/Editor/OpenFileView.h"

#include "KestrowUI/Base/KeyboardLoan.h"
#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Common/FileIcons.h"
#include "KestrowUI/Editor/OpenFileModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

std::string OpenFileView::prompt(const std::optional<std::string>& machineName) {
    return machineName ? "Open a file on " + *machineName + "\u2026" : "Open a file by name";
}

std::string OpenFileView::emptyText(bool loading, const std::string& query, const std::optional<std::string>& machineName) {
    // Loading comes first, since an empty list says nothing about the files until the listing has
    // ended.
    if (loading) return machineName ? "Listing files on " + *machineName + "\u2026" : "Listing files\u2026";
    return query.empty() ? "No files." : "Nothing matches.";
}

// Walks the text by grapheme, so a letter and its combining accent are made bold together. The
// matched positions count from the start of the whole path and must be in ascending order for the
// binary search; offset is where this text begins in it. For "main.cpp" with offset 4 and matches
// 4 and 6, the m and the i turn bold. Empty text gives an empty string.
QString OpenFileView::highlighted(const std::string& text, std::size_t offset, const std::vector<std::size_t>& matched) {
    const QString whole = QString::fromStdString(text);
    QString rich;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    qsizetype start = 0;
    std::size_t index = 0;
    for (qsizetype end = characters.toNextBoundary(); end != -1; end = characters.toNextBoundary(), ++index) {
        // The labels read rich text, so an ampersand or angle bracket in a file name has to be
        // escaped to show as itself.
        const QString character = whole.mid(start, end - start).toHtmlEscaped();
        const bool bold = std::binary_search(matched.begin(), matched.end(), index + offset);
        rich += bold ? "<b>" + character + "</b>" : character;
        start = end;
    }
    return rich;
}

OpenFileView::OpenFileView(std::shared_ptr<OpenFileModel> model, Hooks hooks, QWidget* window)
    : QWidget(window), model_(std::move(model)), hooks_(std::move(hooks)) {
    setObjectName("openFileView");
    setAttribute(Qt::WA_NoSystemBackground);
    panel_ = new QFrame(this);
    panel_->setObjectName("openFilePanel");
    panel_->setFrameShape(QFrame::StyledPanel);
    panel_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* search = new QHBoxLayout();
    search->setContentsMargins(12, 12, 12, 12);
    search->setSpacing(8);
    field_ = new QLineEdit(panel_);
    field_->setObjectName("openFileField");
    field_->setFrame(false);
    QFont large = field_->font();
    large.setPointSizeF(large.pointSizeF() * 1.25);
    field_->setFont(large);
    field_->installEventFilter(this);
    search->addWidget(field_, 1);
    busy_ = new QProgressBar(panel_);
    // An empty range makes Qt show a moving busy bar, as the listing gives no count to measure
    // progress by.
    busy_->setRange(0, 0);
    busy_->setMaximumWidth(60);
    busy_->setMaximumHeight(8);
    busy_->setTextVisible(false);
    search->addWidget(busy_);
    column->addLayout(search);
    auto* line = new QFrame(panel_);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    list_ = new QListWidget(panel_);
    list_->setObjectName("openFileResults");
    list_->setFrameShape(QFrame::NoFrame);
    // A click on a row then leaves the keyboard in the field, where the arrow keys and Return are
    // handled.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setSpacing(1);
    column->addWidget(list_);
    empty_ = new QLabel(panel_);
    empty_->setObjectName("openFileEmpty");
    empty_->setMargin(16);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(empty_);
    noticeLine_ = new QFrame(panel_);
    noticeLine_->setFrameShape(QFrame::HLine);
    column->addWidget(noticeLine_);
    notice_ = new QLabel(panel_);
    notice_->setObjectName("openFileNotice");
    notice_->setWordWrap(true);
    notice_->setContentsMargins(12, 6, 12, 6);
    notice_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(notice_);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setQuery(text.toStdString()); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (hooks_.open) hooks_.open(item->data(Qt::UserRole).toString().toStdString());
    });
    // The sheet is a child outside any layout, so it learns of the window's new size only through
    // this filter.
    window->installEventFilter(this);
    // Comes after the widgets are built, because render() uses them all.
    renderer_ = new ObservedRender(this, [this] { render(); });
    hide();
    // It borrows the window's keyboard while it shows: gone with Escape or a click beside it, the
    // pane or editor that had the keyboard has it again (its field, hidden, would leave it nowhere).
    lendKeyboardWhileShown(*this, window);
}

void OpenFileView::present() {
    // Resizes of the window are ignored while the sheet is hidden, so its geometry may be out of
    // date by now.
    place();
    show();
    raise();
}

void OpenFileView::takeKeyboard(KeyboardOwner::Act act) {
    // Under the act that opened it: a terminal asked for before (a session whose view lands only
    // now) gives way, and what the person did after it (a click elsewhere while a link was looked
    // up) wins over it.
    kestrow::takeKeyboard(field_, Qt::OtherFocusReason, act);
}

void OpenFileView::render() {
    // Asked for at each render, so a changed name reaches both the placeholder and the empty text.
    const auto machine = hooks_.machineName ? hooks_.machineName() : std::nullopt;
    field_->setPlaceholderText(QString::fromStdString(prompt(machine)));
    const QString query = QString::fromStdString(model_->query.get());
    // setText() moves the cursor to the end, which would disturb typing in the middle of the
    // query. It does not emit textEdited either, so a query set by the model is not sent back to
    // it.
    if (field_->text() != query) field_->setText(query);
    busy_->setVisible(model_->isLoading.get());
    const auto& rows = model_->results.get();
    const auto& unsaved = model_->unsaved.get();
    // A move of the selection or a change of the busy state also comes through here; comparing
    // first spares building all the row widgets again.
    if (rows != shownRows_) {
        shownRows_ = rows;
        list_->clear();
        for (const auto& row : rows) {
            // "src/ui/a.cpp" splits into the name "a.cpp" and the folder "src/ui"; a path without
            // a slash is all name.
            const auto slash = row.path.rfind('/');
            const std::string name = slash == std::string::npos ? row.path : row.path.substr(slash + 1);
            const std::string folder = slash == std::string::npos ? std::string() : row.path.substr(0, slash);
            const std::size_t nameOffset = std::size_t(QString::fromStdString(row.path).size() - QString::fromStdString(name).size());
            QString text = highlighted(name, nameOffset, row.matched);
            if (std::find(unsaved.begin(), unsaved.end(), row.path) != unsaved.end()) text += QStringLiteral(" \u25cf");
            if (!folder.empty()) text += "&nbsp;&nbsp;<span style='color: gray'>" + highlighted(folder, 0, row.matched) + "</span>";
            auto* item = new QListWidgetItem(list_);
            // The click handler reads the path back from here, since the visible text is split and
            // marked up.
            item->setData(Qt::UserRole, QString::fromStdString(row.path));
            item->setData(Qt::AccessibleTextRole, QString::fromStdString(row.path));
            // By the name's type alone: a row is a name in the listing, and looking it up on the
            // disk (relative to whatever folder the program runs in) would stat on the main thread.
            item->setIcon(FileIcons::icon(false, FileIcons::extensionOf(name)));
            auto* label = new QLabel(text, list_);
            label->setTextFormat(Qt::RichText);
            // The wide left margin keeps the text clear of the icon, which the item draws beneath
            // the label.
            label->setContentsMargins(24, 3, 8, 3);
            // The label covers its row; unless the mouse passes through it, the list would not see
            // the click that opens the file.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            // The item has no text of its own, so its height has to come from the label.
            item->setSizeHint(label->sizeHint());
            list_->setItemWidget(item, label);
        }
    }
    const std::size_t selected = model_->selection.get();
    // The selection can lie past the rows, as it does at 0 in an empty list; the list is then left
    // without a new current row.
    if (selected < rows.size()) {
        list_->setCurrentRow(int(selected));
        list_->scrollToItem(list_->item(int(selected)), QAbstractItemView::PositionAtCenter);
    }
    list_->setVisible(!rows.empty());
    empty_->setVisible(rows.empty());
    empty_->setText(QString::fromStdString(emptyText(model_->isLoading.get(), model_->query.get(), machine)));
    const auto& notice = model_->notice.get();
    // A notice alone is not enough: one that comes with a complete listing stays hidden.
    const bool showsNotice = !model_->isComplete.get() && notice.has_value();
    noticeLine_->setVisible(showsNotice);
    notice_->setVisible(showsNotice);
    notice_->setText(showsNotice ? QString::fromStdString(*notice) : QString());
    int height = 0;
    // Adds the spacing above and below each row: three rows 22 high with spacing 1 make 72, and 76
    // with the 4 added below. Beyond the maximum the list scrolls.
    for (int n = 0; n < list_->count(); ++n) height += list_->sizeHintForRow(n) + 2 * list_->spacing();
    list_->setFixedHeight(std::min(maximumListHeight, height + 4));
    // The list's height has just changed, and the panel takes its own size from it in place().
    place();
}

void OpenFileView::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    setGeometry(window->rect());
    // Keeps 16 pixels free on both sides of a narrow window: one 500 wide gets a panel 468 wide,
    // placed at 16.
    const int width = std::min(maximumWidth, window->width() - 32);
    panel_->setFixedWidth(width);
    panel_->adjustSize();
    panel_->move((window->width() - width) / 2, 80);
}

void OpenFileView::openSelection() {
    // Return does nothing when no row is selected, as with an empty list.
    if (const auto path = model_->selectedPath(); path && hooks_.open) hooks_.open(*path);
}

bool OpenFileView::eventFilter(QObject* watched, QEvent* event) {
    // The resize is only observed; it goes on below so that the window handles it as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    if (watched == field_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int pressed = key->key();
        const bool ours = pressed == Qt::Key_Up || pressed == Qt::Key_Down || pressed == Qt::Key_Return ||
                          pressed == Qt::Key_Enter || pressed == Qt::Key_Escape;
        // Other keys, letters and the left and right arrows among them, go on to the line edit.
        if (!ours) return QWidget::eventFilter(watched, event);
        event->accept();
        // Claiming the key here keeps a window shortcut from taking it. The action waits for the
        // KeyPress that follows, otherwise one press of Down would move two rows.
        if (event->type() == QEvent::ShortcutOverride) return true;
        if (pressed == Qt::Key_Down) {
            model_->selectNext();
        } else if (pressed == Qt::Key_Up) {
            model_->selectPrevious();
        } else if (pressed == Qt::Key_Escape) {
            if (hooks_.hide) hooks_.hide();
        } else {
            openSelection();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Receives the presses that no child widget accepts, those on the dimmed area among them.
void OpenFileView::mousePressEvent(QMouseEvent*) {
    if (hooks_.hide) hooks_.hide();
}

void OpenFileView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black at 40 of 255, about 16 percent, so the window stays readable underneath. Child widgets
    // are painted after their parent, which leaves the panel undimmed.
    painter.fillRect(rect(), QColor(0, 0, 0, 40));
}

}  // namespace kestrow
