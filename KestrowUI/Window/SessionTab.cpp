/*
 * Draws one session as a tab and turns mouse actions on it into callbacks. facts() gathers what
 * the tab shows from the host and its runner into one value, setFacts() stores it and refreshes
 * the widget, and functions such as mark() and accessibleName() work from that value without
 * asking the host again. Horizontal positions come from layout(), which the size hint, the
 * button's placing, the painting and the help area all compute afresh, so they agree. A left press
 * is kept in pressedAt_ and ends as a click on release or as a drag once the pointer has moved far
 * enough.
 */
#include "KestrowUI/Window/SessionTab.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Common/DraggedTab.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "KestrowUI/Sessions/ShownElsewhereBadge.h"
#include "KestrowUI/Sessions/CloseOrStopButton.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrow {

namespace {

constexpr int horizontalPadding = 7;
constexpr int verticalPadding = 3;
constexpr int spacing = 5;
// The room is the same for a dot, a ring and a symbol, so a change between them does not move the
// text.
constexpr int markWidth = 8;
constexpr qreal cornerRadius = 5;

}  // namespace

// Control is tested first, so Control and Shift together toggle rather than extend.
TabClick tabClick(Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ControlModifier) {
        return TabClick::toggle;
    }
    if (modifiers & Qt::ShiftModifier) {
        return TabClick::extend;
    }
    return TabClick::open;
}

SessionTab::Facts SessionTab::facts(const TabsHost& host, const SessionSummary& session, int index) {
    // Whatever is not set below keeps its default, such as fadeLevel, which is left to the caller,
    // and the running state when there is no runner.
    Facts facts{session};
    facts.index = index;
    facts.isSelected = host.frontKey() == session.key;
    facts.inGroup = host.isInTabSelection(session.key);
    // False both when no window shows the session and when this window is the one that does.
    facts.shownElsewhere = [&] {
        const auto window = host.openSessions().window(session.key);
        return window && !(*window == host.windowID());
    }();
    facts.acceptsDrops = host.openSessions().acceptsDrop(session);
    facts.tooltip = host.tabHelp(session);
    facts.closeRefusal = host.closeRefusal(session);
    facts.stopHelp = host.stopHelp(session);
    if (session.project) facts.folderName = host.folderName(*session.project);
    if (auto* runner = host.runner()) {
        facts.hasRunner = true;
        const auto running = runner->runningKey(session);
        // isRunning and stateUnknown can both be true; mark() settles it by testing the unknown
        // state first.
        facts.isRunning = running.has_value();
        // Unknown too while the computer of the session's own agent has not answered: a dot
        // would claim it still runs there.
        facts.stateUnknown =
            (!running && runner->runningElsewhere.get().isUnknown(session)) || runner->isOwnStateUnknown(session);
        if (running) {
            // A running session may have no record; its activity then stays empty, which mark()
            // draws as working.
            if (const auto record = runner->runningRecord(*running)) {
                facts.activity = record->activity;
                facts.hasUnreadTurn = runner->unreadTurns.get().contains(record->execution.id);
                // A stop that was asked for counts only until the record has ended, even if its id
                // is still among stopsAsked.
                facts.isStopping = !record->hasEnded() && runner->stopsAsked.get().contains(record->execution.id);
            }
        }
    }
    facts.machine = host.machineBadge(session);
    return facts;
}

// The order of the tests decides: no runner gives no mark at all, an unknown state gives a ring
// even if a process is known, and only a running session gets as far as its activity.
SessionTab::Mark SessionTab::mark(const Facts& facts, bool differentiateWithoutColor) {
    if (!facts.hasRunner) {
        return {};
    }
    if (facts.stateUnknown) {
        return Mark{Mark::Kind::ring, StateColor::secondary,
                    "Whether this session is running is unknown until " + facts.machineName().value_or("its computer") +
                        " answers."};
    }
    if (!facts.isRunning) {
        return {};
    }
    // A runner that has heard nothing from the agent draws it as working.
    const ActivityReport report = facts.activity ? ActivityReport::withRequest(*facts.activity) : ActivityReport::working();
    const bool waiting = report.isWaitingAndNothingPending();
    // A waiting agent whose last turn has been read is drawn hollow, and one with an unread turn
    // filled, so the tab shows where there is something new to read.
    const bool readAndWaiting = waiting && !facts.hasUnreadTurn;
    Mark mark;
    mark.color = report.indicatorColor();
    // What the agent asks of the person is told by its symbol, never by a colour alone.
    if (differentiateWithoutColor || report.attention != Attention::nothingPending) {
        mark.kind = Mark::Kind::symbol;
        mark.symbol = report.indicatorSymbol(readAndWaiting);
    } else {
        mark.kind = readAndWaiting ? Mark::Kind::ring : Mark::Kind::dot;
    }
    // Stopping changes only the label; the shape and colour go on telling the activity.
    if (facts.isStopping) {
        mark.label = stoppingCaption;
    } else {
        // The activity's own label, with ", unread" added for a waiting agent whose turn has not
        // been read. With no activity heard it is plain "Running".
        mark.label = facts.activity ? report.label() + (waiting && facts.hasUnreadTurn ? ", unread" : "") : "Running";
    }
    return mark;
}

// layout() measures this text and paintEvent() draws it, so both must take it from here. The
// host's name for the folder comes first, and the project's own serves when that is empty.
std::string SessionTab::folderShown(const Facts& facts) {
    if (!facts.session.project) return {};
    return facts.folderName.empty() ? facts.session.project->displayName() : facts.folderName;
}

// Built from the parts that apply, in a fixed order. A session named build in the folder web on
// the machine studio reads "Open build in web", then the provider, then ", on studio".
std::string SessionTab::accessibleName(const Facts& facts) {
    const SessionSummary& session = facts.session;
    std::string name = "Open " + session.displayName;
    if (session.project) {
        name += " in " + folderShown(facts);
    }
    name += session.provider == ProviderID::codex ? ", Codex" : ", Claude Code";
    if (facts.machine) {
        name += ", on " + facts.machine->name;
    }
    if (facts.shownElsewhere) {
        name += ", in another window";
    }
    return name;
}

// The index counts from zero: 0 gives "Alt+1" and 8 gives "Alt+9". The tenth tab and any negative
// index have no hint.
std::optional<std::string> SessionTab::shortcutHint(int index) {
    if (index < 0 || index > 8) {
        return std::nullopt;
    }
    return "Alt+" + std::to_string(index + 1);
}

// A pinned session that is not running keeps its shortcut hint under the pointer; once it runs,
// hovering brings the button.
bool SessionTab::showsCloseOrStop(const Facts& facts, bool hovering) {
    return hovering && !(isPinned(facts.session) && !facts.isRunning);
}

// Hovering lifts the fading altogether, and levels other than 1 to 3 are not faded. Increased
// contrast halves what is taken away: level 2 goes from 0.52 to 1 - 0.48 * 0.5 = 0.76.
double SessionTab::opacity(int fadeLevel, bool hovering, bool increasedContrast) {
    double shown = 1.0;
    if (!hovering) {
        switch (fadeLevel) {
            case 1: shown = 0.65; break;
            case 2: shown = 0.52; break;
            case 3: shown = 0.4; break;
            default: shown = 1.0; break;
        }
    }
    return increasedContrast ? 1.0 - (1.0 - shown) * 0.5 : shown;
}

// A drop target's border wins over the group's, and 0 makes paintEvent() draw none.
double SessionTab::borderWidth(bool isDropTarget, bool inGroup) {
    if (isDropTarget) {
        return 2.0;
    }
    return inGroup ? 1.5 : 0.0;
}

// Where each piece of the tab goes, from the leading edge.
struct SessionTab::Layout {
    QFont font;
    // A position of -1 means that the piece is left out. The provider's mark, the name and the
    // trailing place are in every tab and so start at 0.
    int markX = -1;
    int providerX = 0;
    int projectX = -1;
    int slashX = -1;
    int nameX = 0;
    int machineX = -1;
    int elsewhereX = -1;
    int pinX = -1;
    int trailingX = 0;
    int trailingWidth = 0;
    int width = 0;
    int height = 0;
};

SessionTab::Layout SessionTab::layout() const {
    Layout at;
    at.font = SessionRowView::captionFont(font());
    const QFontMetrics metrics(at.font);
    const auto text = [&](const std::string& s) { return metrics.horizontalAdvance(QString::fromStdString(s)); };
    int x = horizontalPadding;
    // Room is taken only if there is a mark, so a session that starts or stops changes the tab's
    // width; setFacts() has to know of this.
    if (mark(facts_, differentiatesWithoutColor).kind != Mark::Kind::none) {
        at.markX = x;
        x += markWidth + spacing;
    }
    at.providerX = x;
    x += providerMarkSize + spacing;
    if (facts_.session.project) {
        at.projectX = x;
        // The slash stands with 3 pixels on either side instead of the usual spacing, which keeps
        // folder and name together as one path.
        x += text(folderShown(facts_)) + 3;
        at.slashX = x;
        x += text("/") + 3;
    }
    at.nameX = x;
    x += text(facts_.session.displayName);
    if (facts_.machine) {
        x += spacing;
        at.machineX = x;
        x += MachineSymbols::badgeWidth(*facts_.machine, machineIconSize);
    }
    if (facts_.shownElsewhere) {
        x += spacing;
        at.elsewhereX = x;
        x += ShownElsewhereBadge::width;
    }
    if (isPinned(facts_.session)) {
        x += spacing;
        at.pinX = x;
        x += 6;
    }
    // The hint and the button share one place, so hovering never changes the tab's width.
    const int buttonSide = metrics.height() - 2;
    const auto hint = shortcutHint(facts_.index);
    // As wide as the widest thing that can stand here. With a button side of 14 and a hint 30 wide
    // the place is 30; while stopping, the caption can widen it further.
    at.trailingWidth = std::max(buttonSide, hint ? text(*hint) : 0);
    if (facts_.isStopping) at.trailingWidth = std::max(at.trailingWidth, text(stoppingCaption));
    x += spacing;
    at.trailingX = x;
    x += at.trailingWidth + horizontalPadding;
    at.width = x;
    at.height = metrics.height() + 2 * verticalPadding + 2;
    return at;
}

SessionTab::SessionTab(const Facts& facts, QWidget* parent) : QWidget(parent), facts_(facts) {
    setObjectName("sessionTab");
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    // Clicking a tab leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button_ = new CloseOrStopButton(this);
    button_->hide();
    // The callback and the session are looked up at each click, so onCloseOrStop may be set after
    // construction and gets the session shown at that moment.
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onCloseOrStop) {
            onCloseOrStop(facts_.session);
        }
    });
    Facts first = facts_;
    first.index = -1;  // differs, so the first setFacts applies everything
    facts_ = first;
    setFacts(facts);
}

void SessionTab::setFacts(const Facts& facts) {
    if (facts == facts_) {
        return;
    }
    // Everything that can change the width layout() computes. Activity and unread turns are left
    // out because they alter how the mark looks, not whether it takes room. A new piece in
    // layout() must be added here too, or the parent keeps the tab at its old size.
    const bool resized = facts.session.displayName != facts_.session.displayName || facts.index != facts_.index ||
                         facts.session.project != facts_.session.project || facts.machine != facts_.machine || facts.folderName != facts_.folderName ||
                         facts.shownElsewhere != facts_.shownElsewhere || facts.hasRunner != facts_.hasRunner ||
                         facts.isRunning != facts_.isRunning || facts.isStopping != facts_.isStopping ||
                         facts.stateUnknown != facts_.stateUnknown ||
                         isPinned(facts.session) != isPinned(facts_.session);
    facts_ = facts;
    setToolTip(QString::fromStdString(facts.tooltip));
    setAccessibleName(QString::fromStdString(accessibleName(facts)));
    button_->setFace(CloseOrStopButton::face(facts.session, facts.isRunning, facts.closeRefusal, facts.isRunning,
                                             facts.machineName(), facts.stopHelp));
    if (resized) {
        updateGeometry();
    }
    // Not left to resizeEvent(), which does not come when the size stays the same, while new facts
    // can still show or hide the button under a resting pointer.
    placeButton();
    update();
}

QSize SessionTab::sizeHint() const {
    const Layout at = layout();
    return {at.width, at.height};
}

void SessionTab::placeButton() {
    const Layout at = layout();
    const QSize side = button_->sizeHint();
    // Set against the right end of the trailing place: with the place at 100 and 40 wide, a button
    // 14 wide starts at 126.
    button_->setGeometry(at.trailingX + at.trailingWidth - side.width(), (height() - side.height()) / 2, side.width(),
                         side.height());
    button_->setVisible(showsCloseOrStop(facts_, isHovering_));
}

void SessionTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

void SessionTab::paintEvent(QPaintEvent*) {
    const Layout at = layout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = facts_.isSelected ? colours.color(QPalette::Highlight) : colours.color(QPalette::WindowText);
    fill.setAlphaF(facts_.isSelected ? 0.28F : 0.06F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, cornerRadius, cornerRadius);
    if (const double border = borderWidth(isDropTarget_, facts_.inGroup); border > 0) {
        painter.setPen(QPen(colours.color(QPalette::Highlight), border));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the outline moves in by half its width: a border of 2
        // moves in by 1 and its outer edge meets the capsule's.
        painter.drawRoundedRect(capsule.adjusted(border / 2, border / 2, -border / 2, -border / 2), cornerRadius, cornerRadius);
    }

    painter.setFont(at.font);
    const QFontMetrics metrics(at.font);
    // Centres the line of text: at a height of 24 with ascent 12 and descent 4 the baseline is 16,
    // and the text reaches from 4 to 20.
    const int baseline = (height() + metrics.ascent() - metrics.descent()) / 2;
    const double shown = opacity(facts_.fadeLevel, isHovering_, false);
    const QColor primary = fadedColour(colours.color(QPalette::WindowText), shown);
    const QColor secondary = fadedColour(colours.color(QPalette::WindowText), shown * 0.62);
    // Not multiplied by the tab's fading, so the slash, the pin and the shortcut hint look the
    // same at every fade level.
    const QColor tertiary = fadedColour(colours.color(QPalette::WindowText), 0.38);

    const Mark shownMark = mark(facts_, differentiatesWithoutColor);
    if (const auto place = markPlace()) {
        // The state mark keeps its full colour however faded the tab is, so that the state stays
        // readable.
        const QColor colour = resolvedColor(shownMark.color, colours);
        if (shownMark.kind == Mark::Kind::symbol) {
            MachineSymbols::paint(painter, *place, shownMark.symbol, colour);
        } else {
            StateDot::paint(painter, *place, colour, shownMark.kind == Mark::Kind::ring, 6);
        }
    }
    painter.save();
    // Set on the painter because the provider's mark picks its own colours from the palette; the
    // restore() below keeps this opacity off the pieces drawn after it.
    painter.setOpacity(shown);
    ProviderMark::paint(painter, providerPlace(), facts_.session.provider, colours, !isHovering_ && facts_.fadeLevel != 0);
    painter.restore();
    if (at.projectX >= 0) {
        painter.setPen(secondary);
        painter.drawText(at.projectX, baseline, QString::fromStdString(folderShown(facts_)));
        painter.setPen(tertiary);
        painter.drawText(at.slashX, baseline, QStringLiteral("/"));
    }
    painter.setPen(primary);
    painter.drawText(at.nameX, baseline, QString::fromStdString(facts_.session.displayName));
    if (const auto place = machinePlace()) {
        MachineSymbols::paintBadgeEndingAt(painter, *facts_.machine, machineIconSize, fadedColour(markInk(colours), shown),
                                           place->right(), place->center().y());
    }
    if (at.elsewhereX >= 0) ShownElsewhereBadge::paintEndingAt(painter, at.elsewhereX + ShownElsewhereBadge::width, height() / 2.0,
                                                                  fadedColour(markInk(colours), shown));
    if (at.pinX >= 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tertiary);
        // The pin's round head. The line drawn after it is the needle, which starts one pixel
        // inside the head so that no gap shows.
        painter.drawEllipse(QRectF(at.pinX, height() / 2.0 - 4, 6, 6));
        painter.setPen(QPen(tertiary, 1.2));
        painter.drawLine(QPointF(at.pinX + 3, height() / 2.0 + 1), QPointF(at.pinX + 3, height() / 2.0 + 4.5));
    }
    // The button covers this same place, so text is drawn only while the button is hidden, and the
    // stopping caption comes before the hint.
    if (!showsCloseOrStop(facts_, isHovering_)) {
        if (facts_.isStopping) {
            painter.setPen(secondary);
            const QString text = QString::fromUtf8(stoppingCaption);
            painter.drawText(at.trailingX + at.trailingWidth - metrics.horizontalAdvance(text), baseline, text);
        } else if (const auto hint = shortcutHint(facts_.index)) {
            painter.setPen(tertiary);
            const QString text = QString::fromStdString(*hint);
            painter.drawText(at.trailingX + at.trailingWidth - metrics.horizontalAdvance(text), baseline, text);
        }
    }
}

std::optional<QRectF> SessionTab::markPlace() const {
    const Layout at = layout();
    if (at.markX < 0) return std::nullopt;
    return QRectF(at.markX, height() / 2.0 - markWidth / 2.0, markWidth, markWidth);
}

QRectF SessionTab::providerPlace() const {
    const Layout at = layout();
    // On whole pixels, so the mark looks as it does in the rows.
    return QRectF(at.providerX, std::floor(height() / 2.0 - providerMarkSize / 2.0), providerMarkSize, providerMarkSize);
}

std::optional<QRectF> SessionTab::machinePlace() const {
    if (!facts_.machine) return std::nullopt;
    const Layout at = layout();
    // The badge is placed by its right end, so its width is added to the left edge that layout()
    // gives.
    return MachineSymbols::badgePlaceEndingAt(*facts_.machine, machineIconSize,
                                              at.machineX + MachineSymbols::badgeWidth(*facts_.machine, machineIconSize),
                                              height() / 2.0);
}

bool SessionTab::event(QEvent* event) {
    // Over the computer's icon its own help names the computer; elsewhere the tab's help.
    if (const auto place = machinePlace(); place && MachineSymbols::showsBadgeHelp(event, this, *facts_.machine, *place)) {
        return true;
    }
    return QWidget::event(event);
}

void SessionTab::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    // Brings the button in where the hint was; the update() after it repaints the tab without its
    // fading.
    placeButton();
    update();
    QWidget::enterEvent(event);
}

void SessionTab::leaveEvent(QEvent* event) {
    isHovering_ = false;
    placeButton();
    update();
    QWidget::leaveEvent(event);
}

void SessionTab::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only remembered here: the tab opens on release, so that a press can still become a drag.
        pressedAt_ = event->position().toPoint();
    }
    QWidget::mousePressEvent(event);
}

void SessionTab::mouseMoveEvent(QMouseEvent* event) {
    // A small slip of the hand stays a click. With a start distance of 10, moving 6 across and 5
    // down makes 11 and starts the drag.
    if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag, which handles events until it is over: no later move may start
        // a second drag, and no release may count as a click.
        pressedAt_.reset();
        startDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SessionTab::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the tab gives up the click, and after a drag there is no press left to
    // complete.
    if (pressedAt_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        pressedAt_.reset();
        if (onClick) {
            onClick(facts_.session, tabClick(event->modifiers()));
        }
        return;
    }
    pressedAt_.reset();
    QWidget::mouseReleaseEvent(event);
}

void SessionTab::contextMenuEvent(QContextMenuEvent* event) {
    if (onContextMenu) {
        onContextMenu(facts_.session, event->globalPos());
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

void SessionTab::startDrag() {
    auto* drag = new QDrag(this);
    // The session's key travels in the mime data, where the tab it is dropped on reads it back
    // with DraggedTab::from().
    drag->setMimeData(DraggedTab{facts_.session.key.rawValue()}.mimeData());
    // The preview is the session's name alone, in the tab's caption, without a background.
    drag->setPixmap(DraggedTab::preview(*this, QString::fromStdString(facts_.session.displayName), SessionRowView::captionFont(font())));
    // Returns once the drag is over. The result is not read, since whatever takes the drop does
    // the work, for a tab through its onDrop.
    drag->exec(Qt::MoveAction);
}

void SessionTab::dragEnterEvent(QDragEnterEvent* event) {
    if (DraggedTab::from(event->mimeData()) && facts_.acceptsDrops) {
        isDropTarget_ = true;
        update();
        // Qt sends the drop only to a widget that has accepted the drag, so refusing here also
        // rules out dropEvent().
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void SessionTab::dragLeaveEvent(QDragLeaveEvent* event) {
    isDropTarget_ = false;
    update();
    QWidget::dragLeaveEvent(event);
}

void SessionTab::dropEvent(QDropEvent* event) {
    // A drop comes instead of a leave event, so the highlight has to be cleared here as well.
    isDropTarget_ = false;
    update();
    const auto dragged = DraggedTab::from(event->mimeData());
    // acceptsDrops is tested again because setFacts() may have changed it during the drag. onDrop
    // stands last, as it does the work and its answer decides whether the drop counts as accepted.
    if (dragged && facts_.acceptsDrops && onDrop && onDrop(dragged->key, facts_.session)) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

}  // namespace kestrow
