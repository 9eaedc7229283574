#pragma once

#include "KestrowUI/Base/PressableRow.h"
#include "KestrowUI/Sessions/SessionRow.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QColor;
class QFont;
class QFontMetrics;
class QPainter;
class QPalette;

namespace kestrow {

// One session drawn as a row: its state dot, a title line (name, badges, computer, user
// projects, time), a detail line (agent's mark, project, snippet or preview) and, when asked
// for, the state caption. The sidebar's list paints its rows with `paint`; a row standing alone
// (the switcher's) is this widget, which adds the padding, the selection, the tooltip, one
// accessibility element (a button, which a press acts on) and the click.
class SessionRowView final : public PressableRow {
    Q_OBJECT

public:
    // `clicked(first)`: a plain click (true) or one with Alt held (false).
    SessionRowView(SessionSummary session, SessionRow row, std::function<void(bool)> clicked, QWidget* parent = nullptr);

    const SessionSummary& session() const { return session_; }
    const SessionRow& row() const { return row_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Draws the row's lines into `content` (no padding, no selection) in `font`, its title's.
    static void paint(QPainter& painter, const QRectF& content, const SessionSummary& session, const SessionRow& row,
                      const QFont& font, const QPalette& palette);
    // The selection of a row standing alone, behind its padding: the switcher's rows of every kind
    // draw this one.
    static void paintSelection(QPainter& painter, const QRectF& whole, const QPalette& palette);
    // The ink of a row's secondary texts: its dates, detail line and computer's icon.
    static QColor secondaryText(const QPalette& palette);
    // The caption style of a row's smaller lines, from its title's font.
    static QFont captionFont(const QFont& font);
    // The width of a small capsule with `text` in it.
    static qreal capsuleWidth(const QString& text, const QFont& font);
    // A small capsule with `text` in it, its left edge at `x`; gives its width.
    static qreal paintCapsule(QPainter& painter, qreal x, qreal centreY, const QString& text, const QFont& font,
                              const QPalette& palette);
    // Where `paint` draws the computer's icon in `content`; none without a computer or room for it.
    static std::optional<QRectF> machinePlace(const QRectF& content, const SessionSummary& session, const SessionRow& row,
                                              const QFont& font);
    std::optional<QRectF> machinePlace() const { return machinePlace(contentRect(), session_, row_, font()); }
    // The height of the lines `paint` draws: a caption with no words takes no line.
    static qreal linesHeight(const SessionRow& row, const QFont& font);

    // The detail line's words as drawn in `width` beside the agent's mark (`font`: the title's).
    static QString shownDetail(const SessionRow& row, const QFont& font, qreal width);
    // The width this row gives its detail line's words.
    qreal detailWidth() const;


    // A search snippet as its line shows it in `width`: whole when it fits, else cut at its end
    // where its first match stays in sight, else cut at its start too, the match then standing a
    // few characters after the leading ellipsis.
    static QString fittedSnippet(const std::string& snippet, const std::vector<SearchHit::TextRange>& highlights,
                                 const QFontMetrics& metrics, int width);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines' place inside the padding of a row standing alone.
    QRectF contentRect() const;

    SessionSummary session_;
    SessionRow row_;
};

}  // namespace kestrow
