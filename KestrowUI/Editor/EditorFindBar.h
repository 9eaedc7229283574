#pragma once

#include "KestrowUI/Base/FindBar.h"
#include "KestrowUI/Base/UITask.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QTextCursor;
class QTimer;
class QWidget;

namespace kestrow {

class EditorBuffer;
class EditorTextView;

// The find field over the editor's top right corner (Edit › Find): what is typed is marked in the
// shown page's text, letter case ignored; the bar's keys step through the matches, each wrapping
// around; Escape ends the search and gives the keyboard back to the text. Opened for replacing
// (Edit › Find › Find and Replace…) over a text that may be edited, it shows a second row: the
// replacement, Replace (the current match, then on to the next) and Replace All (every match, as
// one step of the file's undo history). In an editor the matches follow the text: each edit moves
// them at once and they are found again soon after. A long text is searched on a worker; only the
// matches in sight are marked, so neither costs more than the text's length.
class EditorFindBar final : public FindBar {
public:
    // `shownText` answers the text searched: a QPlainTextEdit or a QTextEdit.
    EditorFindBar(QWidget& area, std::function<QWidget*()> shownText);
    // The text a widget belongs to: an editor's text view or a preview's text, or the one a find
    // bar searches. The area of a bar is a QStackedWidget named "editorArea" (or an editor text's
    // parent), whose current widget is the text.
    static QWidget* textOf(QWidget* widget);
    // The bar over the editor that holds `widget`, made when there is none; none outside an editor.
    static EditorFindBar* of(QWidget* widget);
    // The bar of that editor while it shows.
    static EditorFindBar* shownOver(QWidget* widget);

    // Shows the bar with the keyboard in its field (the text's selection, when it has one, to find).
    void open();
    // The same with the replace row, when the shown text may be edited.
    void openReplacing();
    // The text's selection becomes what is found; the bar shows it, the keyboard stays.
    void useSelection();
    // Find Next and Find Previous from the menus: a bar with nothing to find opens for it, a
    // hidden one shows again on the first match after the caret.
    void findAgain(bool forward);
    QLineEdit* replaceField() const { return replaceField_; }
    bool showsReplace() const;
    // Replaces the current match, then goes to the next one; false when there is none.
    bool replaceCurrent();
    // Replaces every match as one undo step; the number replaced. A long text's matches are
    // found and replaced on a worker, the buffer taking the result in at once: none is answered
    // then, and the count says "Replacing…" until the page shows the replaced text.
    std::optional<int> replaceAll();
    void next() override;
    void previous() override;
    void close() override;
    // Starts of the matches in the shown text, in order.
    std::vector<int> matches() const;
    // Whether the matches are still being found (on a worker, or after an edit), or being
    // replaced, or wait for the page to take a long run of edits in.
    bool isSearching() const;
    // Where `wanted` lies in `text`, letter case ignored, each match after the one before.
    static std::vector<int> matchesIn(const QString& text, const QString& wanted);
    // A text at least this long is searched on a worker, and found again a moment after the last
    // of a run of edits. Tests lower it.
    static inline int backgroundUnits = 262'144;
    static constexpr int searchAgainAfterMilliseconds = 120;
    // The shown text was replaced by a longer one that holds it, `moved` characters further on:
    // finds the matches again, keeping the current one, without moving the view.
    void searchAgain(int moved = 0);

private:
    void search() override;
    // The buffer of the shown text when it may be edited.
    std::shared_ptr<EditorBuffer> editableBuffer() const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void step(bool forward);
    // A Find Next or Previous that showed the hidden bar, from the text's selection then.
    struct StepOnShowing {
        bool forward = true;
        int selectionStart = 0;
        int selectionEnd = 0;
        QString query;
    };
    // Where it goes among the matches found: forward, the first match at or after the selection,
    // or the one after when the selection is that match; back, the last one before it; wrapping.
    static std::optional<std::size_t> matchSteppedTo(const std::vector<int>& matches, const StepOnShowing& asked);
    // The text searched as it is now, and whether it is long.
    QString shownTextNow() const;
    // Finds the matches; `atCaret` chooses the first at or after the caret and shows it, else the
    // current one is kept where it was. A long text is searched on a worker.
    void find(bool atCaret);
    void take(std::vector<int> found, bool atCaret);
    // A search of a short text due after an edit runs now, so a step goes from what is there.
    void settle();
    // Marks the matches; `showing` selects the current one and scrolls it into sight.
    void mark(bool showing = true);
    // Marks the matches in sight.
    void markShown();
    void showCount();
    // Follows the edits and the scrolling of the text searched.
    void follow();
    void unfollow();
    void edited(int position, int removed, int added);
    // The page shown is still taking a long run of edits in: the matches wait until it holds the
    // buffer's text, the count saying how far it has come.
    bool waitsForPage();
    // Replace All has been taken in by the buffer.
    void replaced();

    std::function<QWidget*()> shownText_;
    QWidget* replaceRow_ = nullptr;
    QLineEdit* replaceField_ = nullptr;
    std::vector<int> matches_;
    std::optional<std::size_t> current_;
    // Where the current match starts, kept through edits while the matches are found again.
    std::optional<int> currentStart_;
    QPointer<QWidget> followed_;
    QPointer<QObject> followedDocument_;
    std::vector<QMetaObject::Connection> following_;
    QTimer* again_ = nullptr;
    UITask searching_;
    // A long text's Replace All, worked out on a worker.
    UITask replacing_;
    // The matches are found again once the page holds the buffer's text.
    bool waitingForPage_ = false;
    // What the wait is for: a Replace All from this bar, or another long edit (an undo).
    bool waitingForReplace_ = false;
    std::int64_t searches_ = 0;
    std::optional<StepOnShowing> stepOnShowing_;
};

}  // namespace kestrow
