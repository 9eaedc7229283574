/*
 * Shows the session's artifacts as one button that opens them in the browser. render() copies the
 * host's list into shown_, and clicks, menus, size and painting all work from that copy. The list
 * is taken to run from newest to oldest: the first entry gives the drawn title and the context
 * menu's target, and the rest appear as a count. The static functions build the wording from their
 * arguments alone.
 */
#include "KestrowUI/Window/ArtifactItem.h"

#include "KestrowModel/ArtifactLink.h"
#include "KestrowUI/Base/KeyboardLoan.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/ShownText.h"
#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Window/ArtifactsHost.h"
#include "KestrowUI/Common/ToolbarIcons.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>

#include <algorithm>
#include <chrono>

namespace kestrow {

namespace {

constexpr int symbolSize = 14;
constexpr int gap = 4;

// Reads publishedAt without a test, so callers check first that there is a date.
std::string dated(const SessionArtifact& artifact, const ArtifactItem::Wording& wording) {
    return SessionDate::string(*artifact.publishedAt, wording.now, wording.zone, wording.locale);
}

}  // namespace

std::string ArtifactItem::menuTitle(const SessionArtifact& artifact, const Wording& wording) {
    if (!artifact.publishedAt) return artifact.title;
    return artifact.title + " \u2014 " + dated(artifact, wording);
}

// Needs at least one artifact to make sense; render() returns before calling it on an empty list.
// Two artifacts of which one was opened give "2 artifacts this session published or opened",
// followed by the hint to click.
std::string ArtifactItem::help(const std::vector<SessionArtifact>& artifacts, const Wording& wording) {
    if (artifacts.size() == 1) {
        const SessionArtifact& only = artifacts.front();
        std::string text = only.title + "\n";
        if (only.publishedAt) text += std::string(only.opened ? "Opened" : "Published") + " " + dated(only, wording) + "\n";
        return text + only.url + "\nClick to open it in your browser.";
    }
    const bool anyOpened = std::any_of(artifacts.begin(), artifacts.end(), [](const auto& each) { return each.opened; });
    return std::to_string(artifacts.size()) + " artifacts this session " + (anyOpened ? "published or opened" : "published") +
           ". Click to choose one to open in your browser.";
}

std::string ArtifactItem::accessibleLabel(const std::vector<SessionArtifact>& artifacts) {
    if (artifacts.empty()) return {};
    if (artifacts.size() == 1) return "Artifact " + artifacts.front().title;
    return std::to_string(artifacts.size()) + " artifacts, the newest " + artifacts.front().title;
}

// The first title is drawn in full words, so the mark counts the others: 3 artifacts give "+2",
// and one gives no mark.
std::string ArtifactItem::othersMark(std::size_t count) { return count > 1 ? "+" + std::to_string(count - 1) : std::string(); }

ArtifactItem::ArtifactItem(std::shared_ptr<ArtifactsHost> host, QWidget* parent) : QToolButton(parent), host_(std::move(host)) {
    setObjectName("artifactItem");
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIcon(toolbarIcon("globe", palette().color(QPalette::PlaceholderText)));
    menu_ = new QMenu(this);
    lendKeyboardWhileShown(*menu_, this);
    connect(this, &QToolButton::clicked, this, [this] {
        if (shown_.size() == 1) {
            open(shown_.front());
        } else if (shown_.size() > 1) {
            // Filled anew at each click, so the entries match the present list and their dates are
            // worded against the present time.
            renderMenu(*menu_, menuItems(Wording{host_->now()}));
            menu_->popup(mapToGlobal(QPoint(0, height())));
        }
    });
    // Stays out of sight until render() finds an artifact.
    hide();
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void ArtifactItem::render() {
    // Cleaning the titles here, once, covers the tooltip, the spoken name, the menus and the
    // painting. The link is left as it came, since it is what gets opened or copied.
    shown_ = host_->frontArtifacts();
    // A page's title is the agent's text: it is drawn, listed and spoken as the rows show such text.
    for (SessionArtifact& artifact : shown_) artifact.title = shownText(artifact.title).toStdString();
    setVisible(!shown_.empty());
    // The texts below read the first artifact, so an empty list has to stop here.
    if (shown_.empty()) return;
    setToolTip(QString::fromStdString(help(shown_, Wording{host_->now()})));
    setAccessibleName(QString::fromStdString(accessibleLabel(shown_)));
    // The size hint depends on the title and the count, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void ArtifactItem::open(const SessionArtifact& artifact) const { host_->openArtifact(artifact); }
void ArtifactItem::copy(const SessionArtifact& artifact) const { host_->copyLink(artifact); }

std::vector<MenuItem> ArtifactItem::menuItems(const Wording& wording) const {
    std::vector<MenuItem> items;
    MenuItem copies;
    copies.title = "Copy Link";
    for (const auto& artifact : shown_) {
        // Each action holds its own copy of the artifact, so an open menu still acts on the entry
        // that was chosen after render() has replaced shown_. Two artifacts give two dated
        // entries, a separator and a "Copy Link" submenu with two plain titles.
        items.push_back(MenuItem::button(menuTitle(artifact, wording), [this, artifact] { open(artifact); }));
        copies.submenu.push_back(MenuItem::button(artifact.title, [this, artifact] { copy(artifact); }));
    }
    items.push_back(MenuItem::makeSeparator());
    items.push_back(std::move(copies));
    return items;
}

std::vector<MenuItem> ArtifactItem::contextItems() const {
    if (shown_.empty()) return {};
    // Acts on the artifact whose title the button draws; the others are reached through the click
    // menu. The copy keeps the actions valid when the list changes.
    const SessionArtifact newest = shown_.front();
    return {MenuItem::button("Open in Browser", [this, newest] { open(newest); }),
            MenuItem::button("Copy Link", [this, newest] { copy(newest); })};
}

void ArtifactItem::contextMenuEvent(QContextMenuEvent* event) {
    popUpMenu(*this, contextItems(), event->globalPos());
}

QSize ArtifactItem::sizeHint() const {
    if (shown_.empty()) return QToolButton::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    const QString mark = QString::fromStdString(othersMark(shown_.size()));
    // Must agree with the insets in paintEvent(). A title 100 wide asks for 4 + 14 + 4 + 100 + 6 =
    // 128, of which painting leaves 102 for the title; a mark 15 wide adds 19. The result is
    // capped at widest, and the title is then shortened.
    int width = 4 + symbolSize + gap + metrics.horizontalAdvance(QString::fromStdString(shown_.front().title)) + 6;
    if (!mark.isEmpty()) width += gap + metrics.horizontalAdvance(mark);
    // No taller than the bar's labels (or its symbol): the bar, and the terminal above, keep their height.
    return {std::min(width, widest), std::max(metrics.height(), symbolSize)};
}

void ArtifactItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (shown_.empty()) return;
    // The base class's painting is not called, so the raised panel under the pointer has to be
    // drawn here.
    if (underMouse()) {
        QStyleOptionToolButton option;
        initStyleOption(&option);
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    }
    const QRect area = rect().adjusted(4, 0, -4, 0);
    icon().paint(&painter, QRect(area.left(), (height() - symbolSize) / 2, symbolSize, symbolSize));
    const QFontMetrics metrics = fontMetrics();
    // The count stays whole; the title gives way first.
    const QString mark = QString::fromStdString(othersMark(shown_.size()));
    const int markWidth = mark.isEmpty() ? 0 : metrics.horizontalAdvance(mark);
    // In a button 100 wide the area is 92 and the symbol with its gap leaves 74; a mark 15 wide
    // takes 19 more, so the title is cut to fit 55.
    QRect text = area.adjusted(symbolSize + gap, 0, mark.isEmpty() ? 0 : -(markWidth + gap), 0);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(QString::fromStdString(shown_.front().title), Qt::ElideRight, text.width()));
    if (!mark.isEmpty()) {
        QColor tertiary = palette().color(QPalette::PlaceholderText);
        // Fainter than the title, so the count reads as secondary to it.
        tertiary.setAlphaF(0.6);
        painter.setPen(tertiary);
        painter.drawText(QRect(text.right() + gap, 0, markWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, mark);
    }
}

}  // namespace kestrow
