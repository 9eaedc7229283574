#include "KestrowUI/Editor/EditorFindBar.h"

#include "KestrowUI/Base/FindCount.h"
#include "KestrowUI/Editor/EditorTextView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QToolButton>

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
    : QFrame(&area), area_(area), shownText_(std::move(shownText)) {
    setObjectName("editorFindBar");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(6);
    field_ = new QLineEdit(this);
    field_->setObjectName("editorFindField");
    field_->setPlaceholderText(QStringLiteral("Find in file"));
    field_->setClearButtonEnabled(true);
    field_->setMinimumWidth(140);
    field_->installEventFilter(this);
    layout->addWidget(field_, 1);
    count_ = new QLabel(this);
    count_->setObjectName("editorFindCount");
    count_->setForegroundRole(QPalette::PlaceholderText);
    count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(QStringLiteral("No matches")));
    layout->addWidget(count_);
    const auto button = [&](const QString& text, const QString& tip, auto action) {
        auto* made = new QToolButton(this);
        made->setText(text);
        made->setToolTip(tip);
        made->setAutoRaise(true);
        made->setFocusPolicy(Qt::NoFocus);
        connect(made, &QToolButton::clicked, this, action);
        layout->addWidget(made);
    };
    button(QStringLiteral("\u2191"), QStringLiteral("Previous match (Shift+Return)"), [this] { previous(); });
    button(QStringLiteral("\u2193"), QStringLiteral("Next match (Return)"), [this] { next(); });
    button(QStringLiteral("Done"), QStringLiteral("End the search (Escape)"), [this] { close(); });
    connect(field_, &QLineEdit::textChanged, this, [this] { search(); });
    area_.installEventFilter(this);
    hide();
}

void EditorFindBar::open() {
    if (const Searched text = Searched::of(shownText_())) {
        const QString selected = text.textCursor().selectedText();
        if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) field_->setText(selected);
    }
    place();
    show();
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    search();
}

std::vector<int> EditorFindBar::matches() const { return matches_; }

void EditorFindBar::search() {
    matches_.clear();
    current_.reset();
    const Searched text = Searched::of(shownText_());
    const QString wanted = field_->text();
    if (text && !wanted.isEmpty()) {
        QTextDocument& document = *text.document();
        for (QTextCursor found = document.find(wanted, 0); !found.isNull(); found = document.find(wanted, found)) {
            matches_.push_back(found.selectionStart());
            if (found.selectionEnd() == found.selectionStart()) break;
        }
        // The first match at or after the caret is chosen at once, as editors do.
        const int caret = text.textCursor().selectionStart();
        const auto at = std::lower_bound(matches_.begin(), matches_.end(), caret);
        if (!matches_.empty()) current_ = at == matches_.end() ? 0 : std::size_t(at - matches_.begin());
    }
    mark();
    showCount();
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
void EditorFindBar::mark() {
    const Searched text = Searched::of(shownText_());
    if (!text) return;
    QList<QTextEdit::ExtraSelection> marks;
    const int length = int(field_->text().size());
    QTextCharFormat format;
    format.setBackground(text.widget->palette().color(QPalette::Highlight).lighter(130));
    for (int start : matches_) {
        QTextCursor cursor(text.document());
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        marks.append({cursor, format});
    }
    text.setExtraSelections(marks);
    if (current_) {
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

void EditorFindBar::showCount() {
    count_->setText(QString::fromStdString(findCountText(matches_.size(), current_, !field_->text().isEmpty())));
}

void EditorFindBar::place() {
    const QSize wanted = sizeHint().boundedTo(area_.size());
    setGeometry(area_.width() - wanted.width() - 24, 8, wanted.width(), wanted.height());
}

bool EditorFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &area_ && event->type() == QEvent::Resize && isVisible()) place();
    if (watched == field_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool shifted = key->modifiers() & Qt::ShiftModifier;
        const int pressed = key->key();
        const bool ours = pressed == Qt::Key_Return || pressed == Qt::Key_Enter || pressed == Qt::Key_Escape ||
                          pressed == Qt::Key_F3;
        if (!ours) return QFrame::eventFilter(watched, event);
        event->accept();
        if (event->type() == QEvent::ShortcutOverride) return true;
        if (pressed == Qt::Key_Escape) {
            close();
        } else if (shifted) {
            previous();
        } else {
            next();
        }
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace kestrow
