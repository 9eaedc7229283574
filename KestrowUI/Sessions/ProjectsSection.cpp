/*
 * Draws the projects of the sidebar as a flat list of lines and turns presses, menus, drags and
 * drops on them into host calls. A render pass reads the host, rebuilds entries_ from scratch and
 * then matches one view to each entry by position. A view holds only its index, so entries_ and
 * views_ must have the same length again before control returns to the event loop. The fold states
 * live in the host: a press changes them there, and the next pass draws the result.
 */
#include "KestrowUI/Sessions/ProjectsSection.h"
#include "KestrowUI/Base/PaintStyle.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/Utf8Text.h"
#include "KestrowUI/Common/DraggedTab.h"
#include "KestrowUI/Sessions/ProjectActions.h"
#include "KestrowUI/Files/InFrontHighlight.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/AttentionMark.h"
#include "KestrowUI/Sessions/EarlierRow.h"
#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Sessions/SessionRowDelegate.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "KestrowUI/Sessions/ShownElsewhereBadge.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <filesystem>
#include <utility>

namespace kestrow {

namespace {

// render() gives each line one of these heights by its kind and then adds them up to size the
// scroll area, so a line must not grow beyond its constant by itself.
constexpr int headerHeight = 26;
constexpr int projectHeight = 26;
constexpr int sessionHeight = 24;
constexpr int emptyHeight = 20;
constexpr int archivedHeight = 22;
// The Earlier row, the folder list's, and the 3 points above and below it.
constexpr int earlierSpace = 3;
// paintEarlier() takes the same space off again at both ends, which leaves the row exactly the
// delegate's height.
constexpr int earlierHeight = SessionRowDelegate::earlierHeight + 2 * earlierSpace;
constexpr int earlierIndent = 23;
// Session rows and the empty line stand under the project's name.
constexpr int sessionIndent = 16;
// Both the painted text and the link placed after it start from this indent, so they move together
// when it changes.
constexpr int emptyIndent = 36;
// Up to this height the blocks take the room they need before the folder list; past it they
// scroll.
constexpr int fittedHeight = 220;

// The fold's chevron: pointing right while folded, down while open, in a box `box` wide.
void paintChevron(QPainter& painter, double x, double centre, double size, bool open, const QColor& ink) {
    // The shape is centred 5 to the right of x and is twice as long as it is deep. With size 6 an
    // open chevron runs from (x + 2, centre - 1.5) down to (x + 5, centre + 1.5) and up to (x + 8,
    // centre - 1.5).
    QPainterPath chevron;
    const double half = size / 2;
    if (open) {
        chevron.moveTo(x + 5 - half, centre - half / 2);
        chevron.lineTo(x + 5, centre + half / 2);
        chevron.lineTo(x + 5 + half, centre - half / 2);
    } else {
        chevron.moveTo(x + 5 - half / 2, centre - half);
        chevron.lineTo(x + 5 + half / 2, centre);
        chevron.lineTo(x + 5 - half / 2, centre + half);
    }
    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);
}

// A project's mark: two cards stacked.
void paintStack(QPainter& painter, double x, double centre, const QColor& ink) {
    painter.setPen(QPen(ink, 1.1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(x, centre - 3, 12, 8), 1.5, 1.5);
    painter.drawLine(QPointF(x + 1.5, centre - 5), QPointF(x + 10.5, centre - 5));
}

}  // namespace

// The section's header: a fold button spanning the width.
class ProjectsSection::HeaderView : public QWidget {
public:
    explicit HeaderView(ProjectsSection& section) : QWidget(&section), section_(section) {
        setFixedHeight(headerHeight);
        // A click on the header leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("Projects"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The base class ignores the press, so other buttons pass on to the parent; the context
        // menu arrives as an event of its own.
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        section_.host_.setProjectsExpanded(!section_.host_.isProjectsExpanded());
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        section_.showMenu(section_.headerMenuItems(), event->globalPos());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = fadedColour(palette().color(QPalette::WindowText), 0.55);
        // The header keeps 8 free above its content and 4 below. At a height of 26 the centre is 8
        // + 14 / 2 = 15, which is also the middle of the text's rectangle.
        const double centre = 8 + (height() - 12) / 2.0;
        paintChevron(painter, 8, centre, 7, section_.host_.isProjectsExpanded(), ink);
        painter.setPen(ink);
        painter.setFont(scaledFont(font(), 0.78, QFont::DemiBold));
        painter.drawText(QRectF(8 + 10 + 4, 8, width() - 40, height() - 12), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Projects"));
    }

private:
    ProjectsSection& section_;
};

// One line below the header, painted from its entry.
class ProjectsSection::EntryView : public QWidget {
public:
    // The view belongs to rowsBox_ and remembers a position, not an entry, because the entries are
    // thrown away and made again in each render pass.
    EntryView(ProjectsSection& section, int index) : QWidget(section.rowsBox_), section_(section), index_(index) {
        setFocusPolicy(Qt::NoFocus);
        // Switched on for all kinds of line, since the same view may show a project after one pass
        // and a session after the next. droppedSessions() decides by the kind at the time of the
        // drag.
        setAcceptDrops(true);
        newSession_ = new QPushButton(QStringLiteral("New Session\u2026"), this);
        newSession_->setObjectName("projectNewSession");
        newSession_->setFlat(true);
        newSession_->setCursor(Qt::PointingHandCursor);
        newSession_->setFocusPolicy(Qt::NoFocus);
        newSession_->hide();
        connect(newSession_, &QPushButton::clicked, this, [this] {
            // Read at the click: the lines may have been rebuilt since this one was drawn.
            const auto& e = entry();
            if (e.kind == Entry::Kind::empty && e.offersNewSession) section_.host_.showNewSessionInProject(e.project);
        });
    }

    void setIndex(int index) { index_ = index; }
    // The empty line's "New Session…" link, placed after its text.
    void placeLink() {
        // Runs after render() has set the line's height, because the link is centred by it: a
        // button 16 high in a line of 20 stands at y = 2. A view that showed an empty line before
        // hides its link here when it now shows another kind.
        const auto& e = entry();
        const bool shows = e.kind == Entry::Kind::empty && e.offersNewSession;
        newSession_->setVisible(shows);
        if (!shows) return;
        const QFont caption = SessionRowView::captionFont(font());
        newSession_->setFont(caption);
        QPalette link = palette();
        link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
        newSession_->setPalette(link);
        newSession_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
        const int x = emptyIndent + QFontMetrics(caption).horizontalAdvance(q(e.text)) + 6;
        const QSize size = newSession_->sizeHint();
        newSession_->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
    }
    // There is no range check: the index is good only while views_ and entries_ match. The
    // reference ends with the next render(), so don't keep it across a call that may redraw.
    const Entry& entry() const { return section_.entries_[static_cast<std::size_t>(index_)]; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        pressedAt_ = event->position().toPoint();
        section_.pressed(index_, *event);
    }
    // Qt delivers the second press of a double click here instead of to mousePressEvent, so it has
    // to be passed on as well for the click count. It leaves pressedAt_ unset, and so this press
    // can't start a drag.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
        section_.pressed(index_, *event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // The distance is the sum of both directions: with a start distance of 10, a move of 6
        // across and 4 down is enough.
        if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the drag starts, because the drag runs its own event loop and the
            // release may not come to this view. One press thus starts one drag at most.
            pressedAt_.reset();
            section_.startDrag(index_);
            return;
        }
        QWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        pressedAt_.reset();
        QWidget::mouseReleaseEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        section_.showMenu(index_, event->globalPos());
    }
    void dragEnterEvent(QDragEnterEvent* event) override { dragOver(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { dragOver(event); }
    void dragLeaveEvent(QDragLeaveEvent*) override { setDropTarget(false); }
    void dropEvent(QDropEvent* event) override {
        setDropTarget(false);
        if (section_.drop(index_, event->mimeData())) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    void paintEvent(QPaintEvent*) override;

private:
    void dragOver(QDragMoveEvent* event) {
        // Asked again on each move, so the highlight and the answer to the drag follow the list as
        // it is now. Ignoring the move tells Qt that this line takes no drop.
        const bool takes = !section_.droppedSessions(index_, event->mimeData()).empty();
        setDropTarget(takes);
        if (takes) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    void setDropTarget(bool on) {
        // Stores the new state and compares it with the old one, so the stream of move events
        // repaints the line only when the answer changes.
        if (std::exchange(isDropTarget_, on) != on) update();
    }
    void paintProject(QPainter& painter, const Entry& e);
    void paintArchivedRow(QPainter& painter, const Entry& e);
    void paintSession(QPainter& painter, const CompactSessionRow& row);

    void paintEarlier(QPainter& painter, const Entry& e);

    ProjectsSection& section_;
    int index_;
    QPushButton* newSession_;
    std::optional<QPoint> pressedAt_;
    bool isDropTarget_ = false;
};

void ProjectsSection::EntryView::paintEvent(QPaintEvent*) {
    const auto& e = entry();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted first, so that the line's own content stands on top of the tint.
    if (isDropTarget_) {
        QColor target = palette().color(QPalette::Highlight);
        target.setAlphaF(0.25f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(target);
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 6, 6);
    }
    switch (e.kind) {
    case Entry::Kind::project: paintProject(painter, e); break;
    case Entry::Kind::archivedProjects: paintArchivedRow(painter, e); break;
    case Entry::Kind::earlier: paintEarlier(painter, e); break;
    // addSessions() fills the row for each session entry, and no other kind has one, so it may be
    // read here without a check.
    case Entry::Kind::session: paintSession(painter, *e.row); break;
    case Entry::Kind::empty: {
        painter.setPen(fadedColour(palette().color(QPalette::WindowText), 0.55));
        painter.setFont(SessionRowView::captionFont(font()));
        painter.drawText(QRectF(emptyIndent, 0, width() - emptyIndent, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         q(e.text));
        break;
    }
    }
}

void ProjectsSection::EntryView::paintProject(QPainter& painter, const Entry& e) {
    // Set on the painter before anything is drawn, so the chevron, the mark and the name all fade
    // together.
    if (e.project.isArchived()) painter.setOpacity(0.6);
    const QColor secondary = fadedColour(palette().color(QPalette::WindowText), 0.55);
    const double centre = height() / 2.0;
    // The chevron's box starts at 6, the mark at 7 + 15 = 22 and the name at 22 + 19 = 41. In a
    // view 200 wide the name then has 200 - 7 - 41 = 152.
    double x = 7;
    paintChevron(painter, x - 1, centre, 6, e.isExpanded, secondary);
    x += 8 + 7;
    paintStack(painter, x, centre + 1, secondary);
    x += 12 + 7;
    const QFont callout = scaledFont(font(), 0.95);
    const QFontMetricsF metrics(callout);
    painter.setFont(callout);
    painter.setPen(palette().color(QPalette::WindowText));
    // A view narrower than its fixed parts would give a negative width, so the room stops at zero.
    const double room = std::max(0.0, width() - 7 - x);
    painter.drawText(QRectF(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(q(e.text), Qt::ElideMiddle, room));
}

void ProjectsSection::EntryView::paintArchivedRow(QPainter& painter, const Entry& e) {
    const QColor ink = fadedColour(palette().color(QPalette::WindowText), 0.55);
    const double centre = height() / 2.0;
    // The box starts at 8 and the text at 23, and the same 23 comes off the width below; change
    // them together.
    paintChevron(painter, 9 - 1, centre, 6, e.isExpanded, ink);
    painter.setPen(ink);
    painter.setFont(SessionRowView::captionFont(font()));
    painter.drawText(QRectF(9 + 10 + 4, 0, std::max(0, width() - 23), height()), Qt::AlignLeft | Qt::AlignVCenter, q(e.text));
}

void ProjectsSection::EntryView::paintEarlier(QPainter& painter, const Entry& e) {
    // The folder list's own Earlier row, between the room kept above and below it.
    const QRectF row = QRectF(rect()).adjusted(0, earlierSpace, 0, -earlierSpace);
    EarlierRow::paint(painter, row, EarlierRow::Fold::sessions, e.isExpanded, e.mark, earlierIndent, font(), palette());
}

void ProjectsSection::EntryView::paintSession(QPainter& painter, const CompactSessionRow& row) {
    const QPalette& pal = palette();
    // In a view 240 wide the box runs from 16.5 to 239.5. The dot then starts at 23.5, the
    // provider's mark at 38.5 and the title at 57.5.
    const QRectF box = QRectF(rect()).adjusted(sessionIndent + 0.5, 0.5, -0.5, -0.5);
    // The highlight goes beneath the dot, the marks and the text, so it has to be painted before
    // them.
    if (row.isInFront) InFrontHighlight::paint(painter, box, row.theme, isDarkPalette(pal));
    const double centre = height() / 2.0;
    double x = box.left() + 7;
    row.dot.paint(painter, QRectF(x, centre - 4, 8, 8), pal);
    x += 8 + 7;
    ProviderMark::paint(painter, QRectF(x, centre - 6, 12, 12), row.session.provider, pal, false);
    x += 12 + 7;

    // The marks at the end, right to left.
    double right = box.right() - 7;
    const QFont caption = SessionRowView::captionFont(font());
    const QFontMetricsF captionMetrics(caption);
    painter.setFont(caption);
    // Each mark that is present moves the right edge in by its own width and a gap of 7, so an
    // absent one leaves no hole. What remains between x and right is for the texts, which is why
    // the marks are painted before them.
    if (row.isShownElsewhere) right -= ShownElsewhereBadge::paintEndingAt(painter, right, centre, markInk(pal)) + 7;
    if (row.machine) {
        right -= MachineSymbols::paintBadgeEndingAt(painter, *row.machine, 10, markInk(pal), right, centre) + 7;
    }
    if (row.attention) right -= AttentionMark::paintEndingAt(painter, right, centre, *row.attention, pal) + 7;

    // The title takes the room first; the folder gives way to it.
    const QFont callout = scaledFont(font(), 0.95);
    const QFontMetricsF titleMetrics(callout);
    const double room = std::max(0.0, right - x);
    // With a room of 150, a title of 100 and a folder of 60, the folder gets min(60, 150 - 100 -
    // 4) = 46 and the title keeps 150 - 50 = 100. When the title alone fills the room, the
    // folder's width is 0 and it isn't drawn.
    const double folderWidth =
        row.folder ? std::min(captionMetrics.horizontalAdvance(q(*row.folder)), std::max(0.0, room - titleMetrics.horizontalAdvance(q(row.session.displayName)) - 4))
                   : 0;
    const double titleRoom = std::max(0.0, room - (row.folder ? folderWidth + 4 : 0));
    painter.setFont(callout);
    painter.setPen(row.isFolderMissing ? fadedColour(pal.color(QPalette::WindowText), 0.55) : pal.color(QPalette::WindowText));
    painter.drawText(QRectF(x, 0, titleRoom, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(q(row.session.displayName), Qt::ElideMiddle, titleRoom));
    if (row.folder && folderWidth > 0) {
        painter.setFont(caption);
        painter.setPen(fadedColour(pal.color(QPalette::WindowText), 0.35));
        painter.drawText(QRectF(right - folderWidth, 0, folderWidth, height()), Qt::AlignRight | Qt::AlignVCenter,
                         captionMetrics.elidedText(q(*row.folder), Qt::ElideMiddle, folderWidth));
    }
}

ProjectsSection::ProjectsSection(SessionListHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("projectsSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The header and the note are added outside the scroll area, so they stay in sight while the
    // lines scroll.
    header_ = new HeaderView(*this);
    layout->addWidget(header_);
    favoritesNote_ = new FavoritesBecameProjectsNote(this);
    favoritesNote_->onDismiss = [this] { host_.dismissFavoritesNote(); };
    favoritesNote_->hide();
    layout->addWidget(favoritesNote_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The box follows the width of the viewport. With the horizontal bar off, long texts are
    // elided to that width instead of running out of reach.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    rowsBox_ = new QWidget(scroll_);
    rowsBox_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(6, 0, 6, 6);
    rowsLayout_->setSpacing(1);
    scroll_->setWidget(rowsBox_);
    layout->addWidget(scroll_);

    // Set up last, because render() uses the header, the note, the scroll area and the layout made
    // above.
    new ObservedRender(this, [this] { render(); });
}

ProjectsSection::~ProjectsSection() = default;

QWidget& ProjectsSection::header() const { return *header_; }

QWidget* ProjectsSection::entryWidget(int index) const {
    // An index outside the drawn lines gives a null pointer, which callers have to check.
    if (index < 0 || index >= static_cast<int>(views_.size())) return nullptr;
    return views_[static_cast<std::size_t>(index)];
}

void ProjectsSection::render() {
    const bool expanded = host_.isProjectsExpanded();
    header_->setToolTip(expanded ? QStringLiteral("Hide your projects") : QStringLiteral("Show your projects"));
    header_->setAccessibleDescription(expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    // The chevron is painted by hand from the host's state, so a change of the fold needs an
    // explicit repaint.
    header_->update();

    const auto favorites = host_.favoritesBecameProjects();
    // The count is set only when the host gives one; the note itself shows only while the section
    // is open as well.
    if (favorites) favoritesNote_->setCount(*favorites);
    favoritesNote_->setVisible(expanded && favorites.has_value());

    // From here until the views are matched again, their indexes may point past the end, so
    // nothing in between may let them paint or handle events. A folded section leaves the list
    // empty, which removes all the views below.
    entries_.clear();
    if (expanded) {
        for (const auto& section : host_.projectSections()) addBlock(section);
        // The archived projects wait under their own fold, shown only while there are some.
        if (const auto archived = host_.archivedProjectSections(); !archived.empty()) {
            Entry fold;
            fold.kind = Entry::Kind::archivedProjects;
            fold.isExpanded = host_.isArchivedProjectsOpen();
            fold.text = "Archived Projects";
            fold.accessibilityLabel = fold.text;
            entries_.push_back(std::move(fold));
            if (host_.isArchivedProjectsOpen()) {
                for (const auto& section : archived) addBlock(section);
            }
        }
    }

    // Surplus views go from the end, so those that stay keep an index equal to their position:
    // with 7 views and 4 entries, views 4 to 6 go. The deletion waits for the event loop, because
    // the press that led to this pass may have come from one of them.
    while (views_.size() > entries_.size()) {
        views_.back()->hide();
        views_.back()->deleteLater();
        views_.pop_back();
    }
    while (views_.size() < entries_.size()) views_.push_back(new EntryView(*this, static_cast<int>(views_.size())));
    // All views leave the layout and are added again in order, which keeps the lines in the
    // sequence of entries_. Removing a view from the layout doesn't delete it.
    for (auto* view : views_) rowsLayout_->removeWidget(view);
    for (std::size_t i = 0; i < views_.size(); ++i) {
        const auto& e = entries_[i];
        auto* view = views_[i];
        // A fixed height sets the minimum height too, and the sum at the end of this pass reads
        // that. A new kind of entry needs its own case here, or it gets the height of the empty
        // line.
        view->setFixedHeight(e.kind == Entry::Kind::project            ? projectHeight
                             : e.kind == Entry::Kind::session          ? sessionHeight
                             : e.kind == Entry::Kind::archivedProjects ? archivedHeight
                             : e.kind == Entry::Kind::earlier          ? earlierHeight
                                                                       : emptyHeight);
        const bool isFold = e.kind == Entry::Kind::project || e.kind == Entry::Kind::archivedProjects;
        view->setToolTip(e.row                                      ? q(e.row->help)
                         : e.kind == Entry::Kind::project          ? help(e.project)
                         : e.kind == Entry::Kind::earlier          ? q(EarlierRow::help(e.count))
                         : e.kind == Entry::Kind::archivedProjects
                             ? QStringLiteral("Projects put away. Their folders add nothing until they are unarchived.")
                             : QString());
        view->setAccessibleName(q(e.accessibilityLabel));
        view->setAccessibleDescription(
            isFold                           ? (e.isExpanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"))
            : e.kind == Entry::Kind::earlier ? q(EarlierRow::accessibilityValue(EarlierRow::help(e.count), e.isExpanded))
                                             : QString());
        view->placeLink();
        rowsLayout_->addWidget(view);
        view->show();
        // A reused view may have kept its size and place while its entry changed, so it is told to
        // repaint.
        view->update();
    }
    scroll_->setVisible(!entries_.empty());
    // The plain form takes the height its rows need; past the sidebar's room it scrolls.
    rowsBox_->adjustSize();
    // The rows' own heights, their spacing and the bottom inset: the layout's hint lags behind
    // rows made in this pass.
    int natural = 0;
    for (auto* view : views_) natural += view->minimumHeight();
    // The check for an empty list matters: size() is unsigned, and size() - 1 would wrap round to
    // a huge number. Lines of 26, 24 and 24 give 74, plus 2 for spacing and 6 at the bottom, 82 in
    // all.
    if (!views_.empty()) natural += rowsLayout_->spacing() * static_cast<int>(views_.size() - 1) + rowsLayout_->contentsMargins().bottom();
    // A content height of 82 fixes the area at 82. At 400 the area may shrink to 220 and grow to
    // 400, and it scrolls whenever it gets less than 400.
    scroll_->setMaximumHeight(natural);
    scroll_->setMinimumHeight(std::min(natural, fittedHeight));
}

// Appends a project's lines in the order in which they are drawn: its own row, the current
// sessions, the Earlier row and, if that is open, the older sessions. Two current and five older
// sessions make 4 lines while Earlier is folded and 9 while it is open.
void ProjectsSection::addBlock(const ProjectSection& section) {
    Entry line;
    line.project = section.project;
    line.isExpanded = host_.isProjectExpanded(section.project.id);
    line.text = section.project.name;
    line.accessibilityLabel = section.project.name + ", project" + (section.project.isArchived() ? ", archived" : "");
    // Pushed as a copy, because the local line is still read for the fold below.
    entries_.push_back(line);
    if (!line.isExpanded) return;
    if (section.sessions.empty()) {
        Entry empty;
        empty.kind = Entry::Kind::empty;
        empty.project = section.project;
        // An empty list can also mean that the project's sessions are hidden, and then the text
        // says so and no new session is offered. The link also needs a project that isn't archived
        // and a host with a runner.
        empty.text = section.hidesSome ? "No visible sessions." : "No sessions yet.";
        empty.offersNewSession = !section.hidesSome && !section.project.isArchived() && host_.hasRunner();
        empty.accessibilityLabel = empty.text;
        entries_.push_back(std::move(empty));
        return;
    }
    const auto [current, earlier] = host_.projectSessions(section);
    addSessions(section, current);
    if (earlier.empty()) return;
    Entry fold;
    fold.kind = Entry::Kind::earlier;
    fold.project = section.project;
    fold.isExpanded = host_.isProjectEarlierOpen(section.project.id);
    // Counted whether the fold is open or not, since the row's tooltip and its accessible
    // description use the number in both states.
    fold.count = static_cast<int>(earlier.size());
    // Only the folded row carries a mark, made from the sessions it hides; once open, their own
    // rows show their state.
    if (!fold.isExpanded) fold.mark = host_.liveMark(earlier);
    fold.text = "Earlier";
    fold.accessibilityLabel = fold.text;
    entries_.push_back(std::move(fold));
    if (host_.isProjectEarlierOpen(section.project.id)) addSessions(section, earlier);
}

void ProjectsSection::addSessions(const ProjectSection& section, const std::vector<SessionSummary>& sessions) {
    for (const auto& session : sessions) {
        std::optional<std::string> folder;
        // The folder is named only where the section spans several, and a session whose folder
        // name isn't known says so. Otherwise it stays unset, and the title has the room to
        // itself.
        if (section.spansFolders) folder = host_.knownFolderName(session).value_or("No folder");
        Entry row;
        row.kind = Entry::Kind::session;
        row.project = section.project;
        row.row = CompactSessionRow::make(host_, session, section.project, std::move(folder));
        // Read from the finished row, so it has to come after the line that makes it.
        row.accessibilityLabel = row.row->accessibilityLabel;
        entries_.push_back(std::move(row));
    }
}

QString ProjectsSection::help(const UserProject& project) {
    // Without rules there is no folder to list, so the sentence below would have a gap in it.
    if (project.folders.empty()) return q(project.name + ". Sessions are added by hand.");
    QStringList folders;
    for (const auto& rule : project.folders) {
        const std::string& path = rule.folder.path();
        // Appending an empty part leaves exactly one way to end the path, so "/srv/work" and
        // "/srv/work/" both give "work". For "/" the name comes out empty, and the path itself is
        // shown.
        std::string name = (std::filesystem::path(path) / "").parent_path().filename().string();
        if (name.empty()) name = path;
        if (rule.commonGitDirectory) name += " and its worktrees";
        folders.push_back(q(name));
    }
    // The list is joined by the rules of the user's locale, including its word for "and".
    return q(project.name + ". Sessions started in ") + QLocale().createSeparatedList(folders) + QStringLiteral(" join it.");
}

void ProjectsSection::pressed(int index, const QMouseEvent& event) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    // Taken before the line's kind is looked at, so presses on folds and empty lines count as well
    // as those on sessions.
    const auto action = clicks_.take(event);
    // A third and later quick press does nothing, whatever line moved in under the pointer
    // since the double click opened a session.
    if (clicks_.count() > 2) return;
    const auto& e = entries_[static_cast<std::size_t>(index)];
    // A project's row has no double click of its own: every press toggles it.
    if (e.kind == Entry::Kind::project) {
        host_.toggleProjectExpansion(e.project.id);
        return;
    }
    if (e.kind == Entry::Kind::archivedProjects) {
        host_.setArchivedProjectsOpen(!e.isExpanded);
        return;
    }
    if (e.kind == Entry::Kind::earlier) {
        // With the modifier held, all projects take the opposite of this one row's state rather
        // than each flipping its own, so they end up alike.
        if (EarlierRow::appliesToEvery(event.modifiers())) {
            host_.setEveryProjectEarlierOpen(!e.isExpanded);
        } else {
            host_.setProjectEarlierOpen(!e.isExpanded, e.project.id);
        }
        return;
    }
    if (e.kind != Entry::Kind::session) return;
    // A copy, because the host calls below may lead to a redraw that clears entries_ and the row
    // with it.
    const auto session = e.row->session;
    switch (action) {
    case RowClickCatcher::Action::click: host_.revealByClick(session); break;
    case RowClickCatcher::Action::doubleClick: host_.openAndResume(session); break;
    case RowClickCatcher::Action::none: break;
    }
}

std::vector<MenuItem> ProjectsSection::menuItems(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return {};
    const auto& e = entries_[static_cast<std::size_t>(index)];
    if (e.kind == Entry::Kind::project) return ProjectActions::items(host_, e.project);
    // The fold rows and the empty line have no menu of their own and give an empty list.
    if (e.kind != Entry::Kind::session) return {};
    return e.row->menuItems(host_);
}

std::vector<MenuItem> ProjectsSection::headerMenuItems() {
    // The item stays in the menu but is disabled when the host can't show the sheet.
    return {MenuItem::button("New Project\u2026", [this] { host_.showNewProject({}); }, host_.canShowNewProject())};
}

void ProjectsSection::showMenu(std::vector<MenuItem> items, const QPoint& global) {
    popUpMenu(*this, items, global);
}

void ProjectsSection::showMenu(int index, const QPoint& global) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    const auto& e = entries_[static_cast<std::size_t>(index)];
    // Other lines get a list built once at this moment; a session's row gets a function instead,
    // which can build the items again.
    if (e.kind != Entry::Kind::session) return showMenu(menuItems(index), global);
    // The row's menu follows its session while it is open; the rows may be made anew meanwhile.
    popUpMenu(*this, [this, row = *e.row] { return row.menuItems(host_); }, global);
}

std::vector<SessionSummary> ProjectsSection::droppedSessions(int index, const QMimeData* data) const {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return {};
    if (entries_[static_cast<std::size_t>(index)].kind != Entry::Kind::project) return {};
    // Data that holds no tab, or a tab whose key can't be read, ends as an empty list, just as a
    // wrong line does above. dragOver() and drop() both take an empty list as a refusal, so the
    // two agree on what is accepted.
    const auto tab = DraggedTab::from(data);
    const auto key = tab ? SessionKey::fromRawValue(tab->key) : std::nullopt;
    return key ? host_.sessionsForDrop(*key) : std::vector<SessionSummary>{};
}

bool ProjectsSection::drop(int index, const QMimeData* data) {
    // Asked afresh instead of kept from the last drag move, as the lines or sessions may have
    // changed since. A list that isn't empty also proves that the index is in range and names a
    // project, which the line below relies on.
    auto sessions = droppedSessions(index, data);
    if (sessions.empty()) return false;
    host_.setMembership(true, sessions, entries_[static_cast<std::size_t>(index)].project.id);
    return true;
}

void ProjectsSection::startDrag(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    const auto& e = entries_[static_cast<std::size_t>(index)];
    if (e.kind != Entry::Kind::session) return;
    const auto& session = e.row->session;
    // Owned by the section: a redraw during the drag may take the source row away.
    QPointer<QDrag> drag = new QDrag(this);
    // The tab carries the key's raw value, the form that droppedSessions() reads back, so both
    // sides must change together.
    drag->setMimeData(DraggedTab{session.key.rawValue()}.mimeData());
    drag->setPixmap(DraggedTab::preview(*this, q(session.displayName)));
    // A replacement runs in place of exec(), so no desktop drag loop is entered then.
    if (runDrag) {
        runDrag(*drag);
    } else {
        drag->exec(Qt::MoveAction);
    }
    // Qt may already have deleted the drag once its loop ended, and the guarded pointer is then
    // null. If it is still there, as it can be after a replacement, it is released here.
    if (drag) drag->deleteLater();
}

}  // namespace kestrow
