#include "KestrowUI/Editor/EditorFindBar.h"

#include "KestrowBase/Task.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorTextView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringMatcher>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <utility>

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
    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget); }
    QTextCursor cursorForPosition(QPoint at) const {
        return plain() ? plain()->cursorForPosition(at) : rich()->cursorForPosition(at);
    }
    // The text's units from the first block in sight to the end of the last.
    std::pair<int, int> shownRange() const {
        const QWidget* port = area()->viewport();
        const QTextBlock first = cursorForPosition(QPoint(0, 0)).block();
        const QTextBlock last = cursorForPosition(QPoint(port->width(), port->height())).block();
        return {first.position(), last.position() + last.length()};
    }
};

// The find colours in the text view; other texts (the preview) mark with their selection colour.
QColor otherMatchFill(const Searched& text) {
    if (dynamic_cast<EditorTextView*>(text.widget)) return EditorTextView::otherMatchFill();
    return text.widget->palette().color(QPalette::Highlight).lighter(130);
}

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
    again_ = new QTimer(this);
    again_->setSingleShot(true);
    connect(again_, &QTimer::timeout, this, [this] { find(false); });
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
    // The matches follow the text; a search due after an edit runs first.
    settle();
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
    settle();
    current_.reset();
    if (!matches_.empty()) {
        const auto next = std::lower_bound(matches_.begin(), matches_.end(), at + int(replacement.size()));
        current_ = next == matches_.end() ? 0 : std::size_t(next - matches_.begin());
    }
    mark();
    showCount();
    return true;
}

std::optional<int> EditorFindBar::replaceAll() {
    const auto buffer = editableBuffer();
    if (!buffer || field()->text().isEmpty() || !replacing_.isFinished()) return 0;
    const QString wanted = field()->text();
    const QString with = replaceField_->text();
    // Every match of the text as it is now, whatever a search under way will find.
    if (buffer->text().size() < backgroundUnits) {
        const std::vector<int> starts = matchesIn(buffer->text(), wanted);
        if (starts.empty()) return 0;
        // Each match is replaced where it is, the text between left alone: one step to undo.
        buffer->replaceEach(starts, int(wanted.size()), with, QStringLiteral("Replace All"));
        replaced();
        return int(starts.size());
    }
    // A long text is searched and its replaced text made on a worker, from a copy that shares the
    // buffer's; an edit meanwhile makes it start again from the text as it is then.
    searching_.cancel();
    again_->stop();
    ++searches_;
    matches_.clear();
    current_.reset();
    currentStart_.reset();
    markShown();
    setCountText(QStringLiteral("Replacing\u2026"));
    replacing_ = UITask(
        [bar = QPointer<EditorFindBar>(this), weak = std::weak_ptr<EditorBuffer>(buffer), wanted,
         with](std::stop_token stop) -> QCoro::Task<> {
            for (;;) {
                const auto buffer = weak.lock();
                if (!bar || !buffer) co_return;
                auto making = [text = buffer->text(), revision = buffer->textRevision.get(), wanted, with] {
                    return EditorBuffer::replacementOf(text, revision, matchesIn(text, wanted), int(wanted.size()), with);
                };
                std::optional<EditorBuffer::Replacement> made;
                try {
                    made = co_await inBackground(stop, making);
                } catch (const CancellationError&) {
                    co_return;
                }
                if (!bar || stop.stop_requested() || bar->editableBuffer() != weak.lock()) co_return;
                const auto now = weak.lock();
                if (!made) break;  // nothing to replace
                if (now->replaceEach(std::move(*made), QStringLiteral("Replace All"))) break;
                if (!now->isEditable()) break;
            }
            if (bar) bar->replaced();
        },
        "replace all in a file");
    return std::nullopt;
}

void EditorFindBar::replaced() {
    current_.reset();
    currentStart_.reset();
    waitingForReplace_ = true;
    // One act, not a run of typing: the matches are found again at once (a long text's on a
    // worker), or once the page has taken the replaced text in.
    find(false);
}

bool EditorFindBar::eventFilter(QObject* watched, QEvent* event) {
    // A resized text shows other lines: their matches are marked once it is laid out again.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        QTimer::singleShot(0, this, [this] { markShown(); });
    }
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

bool EditorFindBar::isSearching() const {
    return !searching_.isFinished() || again_->isActive() || !replacing_.isFinished() || waitingForPage_;
}

bool EditorFindBar::waitsForPage() {
    const auto* view = dynamic_cast<const EditorTextView*>(followed_.data());
    const std::optional<double> done = view ? view->catchingUp() : std::nullopt;
    if (!done) {
        waitingForPage_ = false;
        waitingForReplace_ = false;
        return false;
    }
    waitingForPage_ = true;
    again_->stop();
    searching_.cancel();
    ++searches_;
    matches_.clear();
    current_.reset();
    currentStart_.reset();
    markShown();
    const QString percent = QString::number(int(*done * 100)) + u'%';
    setCountText((waitingForReplace_ ? QStringLiteral("Replacing\u2026 ") : QStringLiteral("Updating\u2026 ")) + percent);
    return true;
}

std::vector<int> EditorFindBar::matchesIn(const QString& text, const QString& wanted) {
    std::vector<int> starts;
    if (wanted.isEmpty()) return starts;
    // One matcher for the whole text: its skip table is made once, not once per match.
    const QStringMatcher matcher(wanted, Qt::CaseInsensitive);
    for (qsizetype at = matcher.indexIn(text, 0); at >= 0; at = matcher.indexIn(text, at + wanted.size())) {
        starts.push_back(int(at));
    }
    return starts;
}

QString EditorFindBar::shownTextNow() const {
    const Searched text = Searched::of(shownText_());
    if (!text) return {};
    // An editor's buffer holds its page's text unit for unit, shared rather than copied.
    if (const auto* view = dynamic_cast<const EditorTextView*>(text.widget)) {
        if (const auto buffer = view->buffer.lock()) return buffer->text();
    }
    return text.document()->toPlainText();
}

void EditorFindBar::find(bool atCaret) {
    again_->stop();
    searching_.cancel();
    const std::int64_t search = ++searches_;
    follow();
    if (waitsForPage()) return;
    const QString wanted = field()->text();
    QString text = wanted.isEmpty() ? QString() : shownTextNow();
    // The preview finds on this thread: it searches again itself, at once, as it swaps renderings.
    const bool editor = dynamic_cast<EditorTextView*>(followed_.data()) != nullptr;
    if (text.size() < backgroundUnits || !editor) {
        take(matchesIn(text, wanted), atCaret);
        return;
    }
    // A query of its own: the old matches say nothing of it. The count waits for the new ones.
    if (atCaret) {
        matches_.clear();
        current_.reset();
        mark(false);
        setCountText({});
    }
    auto finding = [text = std::move(text), wanted] { return matchesIn(text, wanted); };
    searching_ = UITask(
        [bar = QPointer<EditorFindBar>(this), finding, search, atCaret](std::stop_token stop) -> QCoro::Task<> {
            std::vector<int> starts;
            try {
                starts = co_await inBackground(stop, finding);
            } catch (const CancellationError&) {
                co_return;
            }
            // A newer search, or an edit since, decides.
            if (!bar || stop.stop_requested() || bar->searches_ != search) co_return;
            bar->take(std::move(starts), atCaret);
        },
        "find in a file");
}

void EditorFindBar::take(std::vector<int> found, bool atCaret) {
    matches_ = std::move(found);
    current_.reset();
    const std::optional<StepOnShowing> asked = std::exchange(stepOnShowing_, std::nullopt);
    const Searched text = Searched::of(shownText_());
    if (atCaret) {
        if (text && !matches_.empty()) {
            const QTextCursor caret = text.textCursor();
            // A step asked for as the bar showed goes on from where the text still is; otherwise
            // the first match at or after the caret is chosen at once, as editors do.
            const bool stepping = asked && asked->query == field()->text() && asked->selectionStart == caret.selectionStart() &&
                                  asked->selectionEnd == caret.selectionEnd();
            if (stepping) {
                current_ = matchSteppedTo(matches_, *asked);
            } else {
                const auto at = std::lower_bound(matches_.begin(), matches_.end(), caret.selectionStart());
                current_ = at == matches_.end() ? 0 : std::size_t(at - matches_.begin());
            }
        }
    } else if (currentStart_) {
        const auto at = std::lower_bound(matches_.begin(), matches_.end(), *currentStart_);
        if (at != matches_.end() && *at == *currentStart_) current_ = std::size_t(at - matches_.begin());
    }
    mark(atCaret);
    showCount();
}

void EditorFindBar::settle() {
    if (!again_->isActive()) return;
    if (shownTextNow().size() >= backgroundUnits) return;
    find(false);
}

void EditorFindBar::search() {
    // A new query: a Replace All of the one before, still being worked out, is dropped.
    replacing_.cancel();
    find(true);
}

void EditorFindBar::searchAgain(int moved) {
    currentStart_ = current_ ? std::optional(matches_[*current_] + moved) : std::nullopt;
    find(false);
}

void EditorFindBar::follow() {
    const Searched text = Searched::of(shownText_());
    auto* view = dynamic_cast<EditorTextView*>(text.widget);
    if (text.widget == followed_ && (!view || view->document() == followedDocument_)) return;
    unfollow();
    followed_ = text.widget;
    if (!text) return;
    const auto shown = [this] { markShown(); };
    following_.push_back(connect(text.area()->verticalScrollBar(), &QScrollBar::valueChanged, this, shown));
    following_.push_back(connect(text.area()->horizontalScrollBar(), &QScrollBar::valueChanged, this, shown));
    // A plain text scrolled by itself (Ctrl+End, a caret moved out of sight) moves its scroll bar
    // without a word: it tells of the scroll only as a request to draw what moved.
    if (QPlainTextEdit* plain = text.plain()) {
        following_.push_back(connect(plain, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int scrolled) {
            if (scrolled != 0) markShown();
        }));
    }
    // Only an editor's text is followed through its edits: the preview finds again itself when
    // it shows a new rendering.
    if (!view) return;
    followedDocument_ = view->document();
    following_.push_back(connect(view->document(), &QTextDocument::contentsChange, this,
                                 [this](int position, int removed, int added) { edited(position, removed, added); }));
}

void EditorFindBar::unfollow() {
    for (const auto& connection : following_) disconnect(connection);
    following_.clear();
    if (auto* view = dynamic_cast<EditorTextView*>(followed_.data())) view->setCurrentMatch(std::nullopt);
    followed_.clear();
    followedDocument_.clear();
}

// The text changed under the matches: those it touched go, those after it move with it, so a
// step goes to the right place at once; the matches are then found again, a moment after the
// last of a run of edits in a long text.
void EditorFindBar::edited(int position, int removed, int added) {
    const int length = int(field()->text().size());
    if (!isVisible() || length == 0) return;
    if (waitingForPage_ || waitsForPage()) {
        // The last part of a long run of edits is in: the matches are found in what the page holds.
        if (!waitsForPage()) find(false);
        return;
    }
    const int moved = added - removed;
    const int end = position + removed;
    const std::optional<int> current = current_ ? std::optional(matches_[*current_]) : std::nullopt;
    std::vector<int> kept;
    kept.reserve(matches_.size());
    for (int start : matches_) {
        if (start + length <= position) kept.push_back(start);
        else if (start >= end) kept.push_back(start + moved);
    }
    matches_ = std::move(kept);
    current_.reset();
    if (current) {
        // A change that kept the length (colours, a letter typed over) leaves the current one where it was.
        if (*current + length <= position || (*current < end && moved == 0)) currentStart_ = *current;
        else if (*current >= end) currentStart_ = *current + moved;
        else currentStart_.reset();
        if (currentStart_) {
            const auto at = std::lower_bound(matches_.begin(), matches_.end(), *currentStart_);
            if (at != matches_.end() && *at == *currentStart_) current_ = std::size_t(at - matches_.begin());
        }
    }
    showCount();
    const bool longText = shownTextNow().size() >= backgroundUnits;
    again_->start(longText ? searchAgainAfterMilliseconds : 0);
}

void EditorFindBar::findAgain(bool forward) {
    if (field()->text().isEmpty()) {
        open();
        return;
    }
    if (!isVisible()) {
        // Shown again, the bar steps from the selection the text has now, once its matches are
        // found: at once in a short text, on a worker in a long one.
        const Searched text = Searched::of(shownText_());
        const QTextCursor before = text ? text.textCursor() : QTextCursor();
        stepOnShowing_ = StepOnShowing{forward, before.selectionStart(), before.selectionEnd(), field()->text()};
        showLeavingKeyboard();
        return;
    }
    step(forward);
}

std::optional<std::size_t> EditorFindBar::matchSteppedTo(const std::vector<int>& matches, const StepOnShowing& asked) {
    if (matches.empty()) return std::nullopt;
    auto at = std::lower_bound(matches.begin(), matches.end(), asked.selectionStart);
    if (!asked.forward) return at == matches.begin() ? matches.size() - 1 : std::size_t(at - matches.begin()) - 1;
    const bool chosen = at != matches.end() && *at == asked.selectionStart &&
                        asked.selectionEnd - asked.selectionStart == int(asked.query.size());
    if (chosen) at = std::lower_bound(matches.begin(), matches.end(), asked.selectionEnd);
    return at == matches.end() ? 0 : std::size_t(at - matches.begin());
}

// From the caret, as editors do: the first match at or after the end of the selection (the
// current match, while it is chosen), or the last one before its start, wrapping around.
void EditorFindBar::step(bool forward) {
    settle();
    if (matches_.empty()) return;
    const Searched text = Searched::of(shownText_());
    if (!text) return;
    const QTextCursor caret = text.textCursor();
    if (forward) {
        const auto at = std::lower_bound(matches_.begin(), matches_.end(), caret.selectionEnd());
        current_ = at == matches_.end() ? 0 : std::size_t(at - matches_.begin());
    } else {
        const auto at = std::lower_bound(matches_.begin(), matches_.end(), caret.selectionStart());
        current_ = at == matches_.begin() ? matches_.size() - 1 : std::size_t(at - matches_.begin()) - 1;
    }
    mark();
    showCount();
}

void EditorFindBar::next() { step(true); }

void EditorFindBar::previous() { step(false); }

// The current match is selected in the text and, when `showing`, scrolled into sight; the
// matches in sight are marked.
void EditorFindBar::mark(bool showing) {
    const Searched text = Searched::of(shownText_());
    if (!text) return;
    const int length = int(field()->text().size());
    const int end = text.document()->characterCount() - 1;
    if (current_ && showing && matches_[*current_] + length <= end) {
        QTextCursor cursor(text.document());
        cursor.setPosition(matches_[*current_]);
        cursor.setPosition(matches_[*current_] + length, QTextCursor::KeepAnchor);
        text.setTextCursor(cursor);
        text.ensureCursorVisible();
    }
    markShown();
}

// Only the matches in sight are marked: a mark is a cursor the text keeps up to date through
// every edit, and one per match of a long text would make each edit cost them all.
void EditorFindBar::markShown() {
    const Searched text = Searched::of(shownText_());
    if (!text) return;
    const int length = int(field()->text().size());
    auto* view = dynamic_cast<EditorTextView*>(text.widget);
    if (view && view != followed_) return;
    if (view) view->setCurrentMatch(current_ && isVisible() ? std::optional(std::pair(matches_[*current_], length)) : std::nullopt);
    QList<QTextEdit::ExtraSelection> marks;
    if (!matches_.empty() && isVisible()) {
        const int end = text.document()->characterCount() - 1;
        const auto [from, to] = text.shownRange();
        QTextCharFormat format;
        format.setBackground(otherMatchFill(text));
        for (auto at = std::lower_bound(matches_.begin(), matches_.end(), from - length + 1);
             at != matches_.end() && *at < to && *at + length <= end; ++at) {
            QTextCursor cursor(text.document());
            cursor.setPosition(*at);
            cursor.setPosition(*at + length, QTextCursor::KeepAnchor);
            marks.append({cursor, format});
        }
    }
    text.setExtraSelections(marks);
}

void EditorFindBar::close() {
    stepOnShowing_.reset();
    again_->stop();
    searching_.cancel();
    replacing_.cancel();
    waitingForPage_ = false;
    waitingForReplace_ = false;
    ++searches_;
    matches_.clear();
    current_.reset();
    currentStart_.reset();
    unfollow();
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
