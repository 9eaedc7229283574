/*
 * Draws one editor tab and turns pointer, drag and menu input into calls on the shared workspace
 * files. setTab stores which editor the tab stands for; render derives the labels, slot, tooltip
 * and accessible name from that, the buffer's state and the hover flag, and paintEvent draws the
 * background from the stored values. A left press is only remembered: the move or release that
 * follows decides between a drag and a selection.
 */
#include "KestrowUI/Files/EditorTab.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Files/InFrontHighlight.h"
#include "KestrowUI/Files/EditorHeader.h"
#include "KestrowUI/Common/FileIcons.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>
#include <QUrl>

#include <cmath>

namespace kestrow {

namespace {

// The unsaved dot: a 6-point circle in the secondary colour.
class UnsavedDot final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::PlaceholderText));
        painter.drawEllipse(QRectF(4, 4, 6, 6));
    }
};

// These are both the visible titles and the keys runMenuItem compares against, so an item and its
// branch must keep using the same constant.
constexpr const char* closeTab = "Close Tab";
constexpr const char* closeOthers = "Close Other Tabs";
constexpr const char* revealInPanel = "Reveal in File Panel";
constexpr const char* revealInFiles = "Reveal in Files";
constexpr const char* copyPath = "Copy Path";
constexpr const char* mentionInSession = "Mention in Session";

}  // namespace

EditorTab::EditorTab(FilesEnvironment environment, QWidget* parent) : QWidget(parent), environment_(std::move(environment)) {
    setObjectName("editorTab");
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(7, 2, 3, 2);
    layout->setSpacing(3);
    auto* label = new QWidget(this);
    auto* labelLayout = new QHBoxLayout(label);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    labelLayout->setSpacing(5);
    icon_ = new QLabel(label);
    icon_->setFixedSize(14, 14);
    name_ = new QLabel(label);
    name_->setObjectName("editorTabName");
    folderLabel_ = new QLabel(label);
    folderLabel_->setObjectName("editorTabFolder");
    folderLabel_->setForegroundRole(QPalette::PlaceholderText);
    labelLayout->addWidget(icon_);
    labelLayout->addWidget(name_);
    labelLayout->addWidget(folderLabel_);
    // Lets mouse events over the icon and texts fall through to the tab, whose own handlers do the
    // selecting and dragging.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
    // The close button and the dot lie on top of each other in one area of fixed size, so swapping
    // them does not change the tab's width.
    slotArea_ = new QWidget(this);
    slotArea_->setFixedSize(14, 14);
    close_ = new QToolButton(slotArea_);
    close_->setObjectName("editorTabClose");
    close_->setAutoRaise(true);
    close_->setText("×");
    close_->setFixedSize(14, 14);
    // The id is read at the click, so this closes the editor the tab stands for then, whatever
    // setTab has stored since construction.
    connect(close_, &QToolButton::clicked, this, [this] { environment_.files->closeTab(editor_.id); });
    dot_ = new UnsavedDot(slotArea_);
    dot_->setObjectName("editorTabDot");
    dot_->setFixedSize(14, 14);
    layout->addWidget(slotArea_);
    // Made last, because render uses the widgets created above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

std::string EditorTab::accessibilityName(const std::string& name, const std::optional<std::string>& folder, bool isDirty) {
    std::string text = name;
    if (folder) text += ", in " + *folder;
    if (isDirty) text += ", unsaved changes";
    return text;
}

// Rounding up keeps the callers' cast to int from cutting off a fraction: a measured 80.3 becomes
// 82, while 300 under a limit of 170 becomes 170.
double EditorTab::width(const QString& text, double limit) {
    const double measured = QFontMetricsF(QApplication::font()).horizontalAdvance(text);
    return std::min(std::ceil(measured) + 1, limit);
}

// The pointer wins over the unsaved state, so a dirty tab still offers its close button when
// hovered. Without the pointer, a dirty tab gives dot even in front, a clean front tab gives
// close, and a clean tab behind gives empty.
EditorTab::Slot EditorTab::slot(bool isHovering, bool isFront, bool isDirty) {
    if (isHovering) return Slot::close;
    if (isDirty) return Slot::dot;
    return isFront ? Slot::close : Slot::empty;
}

void EditorTab::setTab(const WorkspaceFiles::Editor& editor, bool isFront, const std::optional<std::string>& folder) {
    if (editor == editor_ && isFront == isFront_ && folder == folder_ && renderer_) return;
    editor_ = editor;
    isFront_ = isFront;
    folder_ = folder;
    // The three values must be stored before this, since render reads them from the members.
    renderer_->renderNow();
}

std::string EditorTab::name() const { return FilePathText::name(editor_.url.string()); }

bool EditorTab::isDirty() const {
    // A tab without a buffer counts as clean.
    const auto buffer = editor_.buffer();
    return buffer && buffer->isDirty.get();
}

void EditorTab::render() {
    // Kept in a member because paintEvent needs it later; without a provider the previous theme
    // stays.
    if (environment_.theme) theme_ = environment_.theme();
    const auto buffer = editor_.buffer();
    const bool dirty = isDirty();
    const QString shownName = QString::fromStdString(name());
    const int nameWidth = static_cast<int>(width(shownName, nameLimit));
    name_->setFixedWidth(nameWidth);
    // The text is cut to the width the label was just fixed at. Cutting the middle keeps the start
    // and the extension of a long name; the folder below is cut on the left, which keeps its last
    // part.
    name_->setText(name_->fontMetrics().elidedText(shownName, Qt::ElideMiddle, nameWidth));
    name_->setForegroundRole(isFront_ ? QPalette::WindowText : QPalette::PlaceholderText);
    folderLabel_->setVisible(folder_.has_value());
    if (folder_) {
        const QString text = QString::fromStdString(*folder_);
        const int folderWidth = static_cast<int>(width(text, folderLimit));
        folderLabel_->setFixedWidth(folderWidth);
        folderLabel_->setText(folderLabel_->fontMetrics().elidedText(text, Qt::ElideLeft, folderWidth));
    }
    icon_->setPixmap(FileIcons::icon(false, FileIcons::extensionOf(name())).pixmap(14, 14));
    slot_ = slot(isHovering_, isFront_, dirty);
    close_->setVisible(slot_ == Slot::close);
    dot_->setVisible(slot_ == Slot::dot);
    close_->setToolTip(isFront_ ? "Close this file (Ctrl+Shift+W in the editor)" : "Close this file");
    close_->setAccessibleName(QString::fromStdString("Close " + name()));
    WorkspaceFiles& files = *environment_.files;
    std::optional<std::string> machineName;
    std::optional<std::string> machineHome;
    if (const auto& machine = editor_.location.machine) {
        machineName = environment_.machineName(*machine);
        if (environment_.machineHome) machineHome = environment_.machineHome(*machine);
    }
    const std::optional<TextFormat> format = buffer ? std::optional(buffer->format.get()) : std::nullopt;
    setToolTip(QString::fromStdString(
        EditorHeader::help(editor_, files.rootLocation.get(), format, dirty, machineName, machineHome, environment_.home)));
    setAccessibleName(QString::fromStdString(accessibilityName(name(), folder_, dirty)));
    // The background depends on isFront_ and theme_, and repainting the child widgets alone would
    // not refresh it.
    update();
}

void EditorTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isFront_) {
        InFrontHighlight::paint(painter, box, theme_, isDarkPalette(palette()), InFrontHighlight::Edge::bottom, 5);
    } else {
        QColor fill = palette().color(QPalette::Mid);
        fill.setAlphaF(0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 5, 5);
    }
    if (isDropTarget_) {
        // Drawn last, so the ring lies over either background. The inset of 1 keeps the stroke of
        // width 2 inside the widget.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

void EditorTab::enterEvent(QEnterEvent*) {
    isHovering_ = true;
    render();
}

void EditorTab::leaveEvent(QEvent*) {
    isHovering_ = false;
    render();
}

void EditorTab::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
}

void EditorTab::mouseMoveEvent(QMouseEvent* event) {
    // Small movements still count as a click. With a drag distance of 10, moving 5 across and 4
    // down (9) does nothing yet, while 6 and 4 (10) starts the drag.
    if (!pressedAt_ || (event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before startDrag, which blocks until the drag ends, so that a later release is not
    // taken for a click.
    pressedAt_.reset();
    startDrag();
}

void EditorTab::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressedAt_ || event->button() != Qt::LeftButton) return;
    pressedAt_.reset();
    environment_.files->selectTab(editor_.id, true);
}

void EditorTab::startDrag() {
    auto* data = new QMimeData;
    if (editor_.location.machine) {
        // The path belongs to another machine, so a local file URL would name the wrong file; it
        // travels as plain text instead.
        data->setText(QString::fromStdString(FilePathText::trimmed(editor_.location.path)));
    } else {
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(editor_.url.string()))});
    }
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data.
    drag->setMimeData(data);
    QLabel preview(QString::fromStdString(name()));
    preview.setContentsMargins(7, 3, 7, 3);
    preview.adjustSize();
    // grab renders the label into a pixmap, so the label itself can be a local that is never
    // shown.
    drag->setPixmap(preview.grab());
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void EditorTab::dragEnterEvent(QDragEnterEvent* event) {
    // Only URLs are taken, so a machine file's tab, which is dragged as text, cannot be dropped
    // here.
    if (!event->mimeData()->hasUrls()) return;
    isDropTarget_ = true;
    update();
    event->acceptProposedAction();
}

void EditorTab::dragLeaveEvent(QDragLeaveEvent*) {
    isDropTarget_ = false;
    update();
}

void EditorTab::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the highlight has to be cleared here too.
    isDropTarget_ = false;
    update();
    std::vector<std::filesystem::path> urls;
    std::set<std::filesystem::path> folders;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        // A folder's URL ends in a slash; the tab takes files only.
        if (path.endsWith('/') && path.size() > 1) {
            // "/srv/a/" is passed on as the folder "/srv/a". The size test above keeps a lone "/"
            // from being cut to an empty path.
            folders.insert(std::filesystem::path(path.chopped(1).toStdString()));
            continue;
        }
        urls.emplace_back(path.toStdString());
    }
    // The workspace decides whether the drop counts; a refusal is handed back to the drag's source
    // as ignored.
    if (environment_.files->dropFiles(urls, editor_.id, folders)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

bool EditorTab::mayMention() const {
    const WorkspaceFiles& files = *environment_.files;
    // The callback is tested before it is called, since it may be unset. Even with a target, a
    // file that failed to open or lies on another file system than the root's cannot be mentioned.
    return files.mentionTarget && files.mentionTarget() && !editor_.hasFailed() && files.isOnRootsFileSystem(editor_);
}

std::vector<std::pair<std::string, bool>> EditorTab::menuItems() const {
    const WorkspaceFiles& files = *environment_.files;
    std::vector<std::pair<std::string, bool>> items{
        {closeTab, true}, {closeOthers, files.canCloseOtherTabs(editor_.id)}, {"", true},
        {revealInPanel, files.isOnRootsFileSystem(editor_)},
        {editor_.location.machine ? copyPath : revealInFiles, true},
    };
    if (mayMention()) items.emplace_back(mentionInSession, true);
    return items;
}

void EditorTab::runMenuItem(const std::string& title) {
    WorkspaceFiles& files = *environment_.files;
    // Copied first, so later steps do not depend on editor_, which setTab may replace.
    const Uuid id = editor_.id;
    if (title == closeTab) {
        files.closeTab(id);
    } else if (title == closeOthers) {
        files.closeOtherTabs(id);
    } else if (title == revealInPanel) {
        // revealInPanel is not told which file to reveal, so this tab is selected first.
        files.selectTab(id, false);
        files.revealInPanel();
    } else if (title == revealInFiles) {
        // Both this callback and the copying one below may be unset; the item then does nothing.
        if (files.revealExternally) files.revealExternally(editor_.url);
    } else if (title == copyPath) {
        if (files.copyToPasteboard) files.copyToPasteboard(editor_.location.path);
    } else if (title == mentionInSession) {
        files.mention({editor_.url});
    }
}

void EditorTab::contextMenuEvent(QContextMenuEvent* event) {
    // Shown without waiting on it: Close runs after this event, as the header takes this tab away.
    std::vector<MenuItem> items;
    for (const auto& [title, enabled] : menuItems()) {
        // The title is captured by value because the action runs after this loop and its items are
        // gone.
        items.push_back(title.empty() ? MenuItem::makeSeparator()
                                      : MenuItem::button(title, [this, title] { runMenuItem(title); }, enabled));
    }
    popUpMenu(*this, items, event->globalPos());
}

}  // namespace kestrow
