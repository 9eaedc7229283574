#include "KestrowUI/Editor/EditorFindBar.h"

#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorTextView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QPlainTextEdit>

#include <algorithm>

namespace kestrow {

namespace {

// The text a bar searches: an editor page's plain text or a read-only rich text (the preview),
// which offer the same calls without a common base.
struct Searched {
    QWidget* widget = nullptr;

    static Searched of(QWidget* widget) {
        return Searched{qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ? widget : nullptr};
    }
    explicit operator bool() const { return widget != nullptr; }
    QPlainTextEdit* plain() const { return qobject_cast<QPlainTextEdit*>(widget); }
    QTextEdit* rich() const { return qobject_cast<QTextEdit*>(widget); }
    QTextDocument* document() const { return plain() ? plain()->document() : rich()->document(); }
    QTextCursor textCursor() const { return plain() ? plain()->textCursor() : rich()->textCursor(); }
    void setTextCursor(const QTextCursor& cursor) const {
        if (plain()) plain()->setTextCursor(cursor);
        else rich()->setTextCursor(cursor);
    }
    void setExtraSelections(const QList<QTextEdit::ExtraSelection>& marks) const {
        if (plain()) plain()->setExtraSelections(marks);
        else rich()->setExtraSelections(marks);
    }
    void ensureCursorVisible() const {
        if (plain()) plain()->ensureCursorVisible();
        else rich()->ensureCursorVisible();
    }
};

QStackedWidget* areaOf(QWidget* widget) {
    for (QWidget* at = widget; at; at = at->parentWidget()) {
        if (at->objectName() == QLatin1String("editorArea")) return qobject_cast<QStackedWidget*>(at);
        if (auto* text = dynamic_cast<EditorTextView*>(at)) return qobject_cast<QStackedWidget*>(text->parentWidget());
        if (auto* bar = dynamic_cast<EditorFindBar*>(at)) return qobject_cast<QStackedWidget*>(bar->parentWidget());
    }
    return nullptr;
}

}  // namespace

QWidget* EditorFindBar::textOf(QWidget* widget) {
    QStackedWidget* area = areaOf(widget);
    return area ? Searched::of(area->currentWidget()).widget : nullptr;
}

EditorFindBar* EditorFindBar::of(QWidget* widget) {
    QStackedWidget* area = areaOf(widget);
    if (!area) return nullptr;
    if (auto* bar = dynamic_cast<EditorFindBar*>(area->findChild<QFrame*>(QStringLiteral("editorFindBar"), Qt::FindDirectChildrenOnly))) return bar;
    QPointer<QStackedWidget> guarded(area);
    return new EditorFindBar(*area, [guarded]() -> QWidget* { return guarded ? Searched::of(guarded->currentWidget()).widget : nullptr; });
}

EditorFindBar* EditorFindBar::shownOver(QWidget* widget) {
    QStackedWidget* area = areaOf(widget);
    auto* bar = area ? dynamic_cast<EditorFindBar*>(area->findChild<QFrame*>(QStringLiteral("editorFindBar"), Qt::FindDirectChildrenOnly)) : nullptr;
    return bar && bar->isVisible() ? bar : nullptr;
}

EditorFindBar::EditorFindBar(QWidget& area, std::function<QWidget*()> shownText)
    : FindBar(area, {"editorFindBar", "editorFindField", "editorFindCount", "Find in file", 140, 24}),
      shownText_(std::move(shownText)) {
    replaceRow_ = new QWidget(this);
    replaceRow_->setObjectName("editorReplaceRow");
    auto* row = new QHBoxLayout(replaceRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    replaceField_ = new QLineEdit(replaceRow_);
    replaceField_->setObjectName("editorReplaceField");
    replaceField_->setPlaceholderText(QStringLiteral("Replace with"));
    replaceField_->setClearButtonEnabled(true);
    replaceField_->installEventFilter(this);
    row->addWidget(replaceField_, 1);
    const auto button = [&](const char* name, const QString& text, const QString& tip, auto action) {
        auto* made = new QPushButton(text, replaceRow_);
        made->setObjectName(name);
        made->setToolTip(tip);
        made->setFocusPolicy(Qt::NoFocus);
        connect(made, &QPushButton::clicked, this, action);
        row->addWidget(made);
    };
    button("editorReplaceButton", QStringLiteral("Replace"), QStringLiteral("Replace this match and go to the next (Return)"),
           [this] { replaceCurrent(); });
    button("editorReplaceAllButton", QStringLiteral("Replace All"), QStringLiteral("Replace every match"),
           [this] { replaceAll(); });
    replaceRow_->hide();
    addRow(replaceRow_);
    setTabOrder(field(), replaceField_);
}

void EditorFindBar::open() {
    if (const Searched text = Searched::of(shownText_())) {
        const QString selected = text.textCursor().selectedText();
        if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) field()->setText(selected);
    }
    replaceRow_->hide();
    showWithKeyboard();
}

void EditorFindBar::openReplacing() {
    open();
    if (!editableBuffer()) return;
    replaceRow_->show();
    place();
}

bool EditorFindBar::showsReplace() const { return isVisible() && replaceRow_->isVisible(); }

void EditorFindBar::useSelection() {
    const Searched text = Searched::of(shownText_());
    if (!text) return;
    const QString selected = text.textCursor().selectedText();
    if (selected.isEmpty() || selected.contains(QChar::ParagraphSeparator)) return;
    field()->setText(selected);
    if (!isVisible()) showLeavingKeyboard();
}

std::shared_ptr<EditorBuffer> EditorFindBar::editableBuffer() const {
    const auto* view = dynamic_cast<const EditorTextView*>(shownText_());
    std::shared_ptr<EditorBuffer> buffer = view ? view->buffer.lock() : nullptr;
    return buffer && buffer->isEditable() && !view->isReadOnly() ? buffer : nullptr;
}

bool EditorFindBar::replaceCurrent() {
    const auto buffer = editableBuffer();
    const Searched text = Searched::of(shownText_());
    if (!buffer || !text) return false;
    // Found again: the text may have been typed in since the last search.
    matches_ = found();
    const int length = int(field()->text().size());
    const QTextCursor selected = text.textCursor();
    const auto match = std::lower_bound(matches_.begin(), matches_.end(), selected.selectionStart());
    const bool onMatch = match != matches_.end() && *match == selected.selectionStart() &&
                         selected.selectionEnd() - selected.selectionStart() == length;
    if (!onMatch) {
        // Nothing chosen to replace: the next match is chosen first, as Find Next would.
        current_.reset();
        if (!matches_.empty()) current_ = match == matches_.end() ? 0 : std::size_t(match - matches_.begin());
        mark();
        showCount();
        return false;
    }
    const int at = *match;
    const QString replacement = replaceField_->text();
    buffer->replaceRange(at, length, replacement, QStringLiteral("Replace"));
    // On from the end of what was put in, wrapping around.
    matches_ = found();
    current_.reset();
    if (!matches_.empty()) {
        const auto next = std::lower_bound(matches_.begin(), matches_.end(), at + int(replacement.size()));
        current_ = next == matches_.end() ? 0 : std::size_t(next - matches_.begin());
    }
    mark();
    showCount();
    return true;
}

int EditorFindBar::replaceAll() {
    const auto buffer = editableBuffer();
    if (!buffer) return 0;
    matches_ = found();
    if (matches_.empty()) return 0;
    const QString& text = buffer->text();
    const int length = int(field()->text().size());
    const QString replacement = replaceField_->text();
    // One edit from the first match to the end of the last: one step to undo.
    const int first = matches_.front();
    const int end = matches_.back() + length;
    QString span;
    int at = first;
    for (int start : matches_) {
        span += text.mid(at, start - at);
        span += replacement;
        at = start + length;
    }
    const int replaced = int(matches_.size());
    buffer->replaceRange(first, end - first, span, QStringLiteral("Replace All"));
    current_.reset();
    matches_ = found();
    mark(false);
    showCount();
    return replaced;
}

bool EditorFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == replaceField_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            event->accept();
            if (event->type() == QEvent::KeyPress) key == Qt::Key_Escape ? close() : (void)replaceCurrent();
            return true;
        }
    }
    return FindBar::eventFilter(watched, event);
}

std::vector<int> EditorFindBar::matches() const { return matches_; }

std::vector<int> EditorFindBar::found() const {
    std::vector<int> starts;
    const Searched text = Searched::of(shownText_());
    const QString wanted = field()->text();
    if (!text || wanted.isEmpty()) return starts;
    QTextDocument& document = *text.document();
    for (QTextCursor found = document.find(wanted, 0); !found.isNull(); found = document.find(wanted, found)) {
        starts.push_back(found.selectionStart());
        if (found.selectionEnd() == found.selectionStart()) break;
    }
    return starts;
}

void EditorFindBar::search() {
    current_.reset();
    matches_ = found();
    const Searched text = Searched::of(shownText_());
    if (text && !matches_.empty()) {
        // The first match at or after the caret is chosen at once, as editors do.
        const int caret = text.textCursor().selectionStart();
        const auto at = std::lower_bound(matches_.begin(), matches_.end(), caret);
        if (!matches_.empty()) current_ = at == matches_.end() ? 0 : std::size_t(at - matches_.begin());
    }
    mark();
    showCount();
}

void EditorFindBar::searchAgain(int moved) {
    const std::optional<int> was = current_ ? std::optional(matches_[*current_] + moved) : std::nullopt;
    current_.reset();
    matches_ = found();
    if (was) {
        const auto at = std::lower_bound(matches_.begin(), matches_.end(), *was);
        if (at != matches_.end() && *at == *was) current_ = std::size_t(at - matches_.begin());
    }
    mark(false);
    showCount();
}

void EditorFindBar::findAgain(bool forward) {
    if (field()->text().isEmpty()) {
        open();
        return;
    }
    if (!isVisible()) {
        // Shown again, the search chooses the first match at or after the caret; going on stops
        // there unless that match is the one already chosen.
        const Searched text = Searched::of(shownText_());
        const QTextCursor before = text ? text.textCursor() : QTextCursor();
        showLeavingKeyboard();
        if (!current_) return;
        const int start = matches_[*current_];
        const bool alreadyChosen = before.selectionStart() == start &&
                                   before.selectionEnd() - start == int(field()->text().size());
        if (forward && !alreadyChosen) return;
    }
    step(forward);
}

void EditorFindBar::step(bool forward) {
    if (matches_.empty()) return;
    if (!current_) {
        current_ = forward ? 0 : matches_.size() - 1;
    } else if (forward) {
        current_ = (*current_ + 1) % matches_.size();
    } else {
        current_ = (*current_ + matches_.size() - 1) % matches_.size();
    }
    mark();
    showCount();
}

void EditorFindBar::next() { step(true); }

void EditorFindBar::previous() { step(false); }

// Every match is marked; the current one is selected in the text and scrolled into sight.
void EditorFindBar::mark(bool showing) {
    const Searched text = Searched::of(shownText_());
    if (!text) return;
    QList<QTextEdit::ExtraSelection> marks;
    const int length = int(field()->text().size());
    QTextCharFormat format;
    format.setBackground(text.widget->palette().color(QPalette::Highlight).lighter(130));
    for (int start : matches_) {
        QTextCursor cursor(text.document());
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        marks.append({cursor, format});
    }
    text.setExtraSelections(marks);
    if (current_ && showing) {
        QTextCursor cursor(text.document());
        cursor.setPosition(matches_[*current_]);
        cursor.setPosition(matches_[*current_] + length, QTextCursor::KeepAnchor);
        text.setTextCursor(cursor);
        text.ensureCursorVisible();
    }
}

void EditorFindBar::close() {
    matches_.clear();
    current_.reset();
    if (const Searched text = Searched::of(shownText_())) {
        text.setExtraSelections({});
        hide();
        text.widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    hide();
}

void EditorFindBar::showCount() { FindBar::showCount(matches_.size(), current_); }

}  // namespace kestrow
