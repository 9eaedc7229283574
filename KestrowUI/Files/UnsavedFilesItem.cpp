/*
 * Counts the files with unsaved changes on a status bar button and lists them in its menu. The
 * constructor hands `render` to an ObservedRender; `render` reads the unsaved buffers and the root
 * location, and sets the visibility, texts and menu from those. Choosing an entry passes its
 * buffer to the workspace's `openUnsaved`.
 */
#include "KestrowUI/Files/UnsavedFilesItem.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>

namespace kestrow {

UnsavedFilesItem::UnsavedFilesItem(FilesEnvironment environment, QWidget* parent)
    : QToolButton(parent), environment_(std::move(environment)) {
    setObjectName("unsavedFilesItem");
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIcon(dot());
    setIconSize(QSize(6, 6));
    setMenu(new QMenu(this));
    renderer_ = new ObservedRender(this, [this] { render(); });
}

std::string UnsavedFilesItem::help(int count, bool canOpen) {
    std::string text = count == 1 ? "1 file has unsaved changes." : std::to_string(count) + " files have unsaved changes.";
    if (!canOpen) return text + " A session with a folder in front can open them in its editor.";
    return text + (count == 1 ? " Click to open it in the editor." : " Click to choose one to open in the editor.");
}

QIcon UnsavedFilesItem::dot() {
    QPixmap image(12, 12);
    // Twelve device pixels at a ratio of 2 give the painter a 6 by 6 area, which the ellipse fills
    // and the icon size set in the constructor matches.
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QApplication::palette().color(QPalette::PlaceholderText));
    painter.drawEllipse(QRectF(0, 0, 6, 6));
    return QIcon(image);
}

QSize UnsavedFilesItem::sizeHint() const {
    return {QToolButton::sizeHint().width(), fontMetrics().height()};
}

QSize UnsavedFilesItem::minimumSizeHint() const {
    return sizeHint();
}

void UnsavedFilesItem::render() {
    WorkspaceFiles& files = *environment_.files;
    // Read under observation: the store's buffers, then each one's dirty flag.
    const auto unsaved = files.services()->buffers()->unsavedFiles();
    const int count = static_cast<int>(unsaved.size());
    setVisible(count > 0);
    // The menu owns the actions it creates, so clearing it deletes the old ones with their
    // connections, and entries do not pile up from render to render.
    menu()->clear();
    if (count == 0) return;
    const bool canOpen = files.rootLocation.get().has_value();
    setText(QString::fromStdString(std::to_string(count) + " unsaved"));
    setEnabled(canOpen);
    setToolTip(QString::fromStdString(help(count, canOpen)));
    setAccessibleName(count == 1 ? QString("1 unsaved file") : QString::number(count) + " unsaved files");
    for (const auto& entry : unsaved) {
        QAction* action = menu()->addAction(QString::fromStdString(entry.title()));
        // The list is local to this render and gone when an action fires, so the lambda holds its
        // own `buffer`.
        connect(action, &QAction::triggered, this, [this, buffer = entry.buffer] { environment_.files->openUnsaved(buffer); });
    }
}

}  // namespace kestrow
