/*
 * Asks for a folder in a coroutine: it settles the starting folder in the background, sets up Qt's
 * dialog, waits for the answer and deletes the dialog. The dialog can vanish during the wait, so
 * it is reached through a guarded pointer afterwards. An optional message is fitted into the
 * dialog's existing layout before it opens.
 */
#include "KestrowUI/Common/FolderChooser.h"

#include "KestrowUI/Base/DialogAwaiting.h"
#include "KestrowUI/Base/InBackground.h"

#include <QDir>
#include <QBoxLayout>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace kestrow {

std::filesystem::path FolderChooser::chooserStart(const std::optional<std::filesystem::path>& near,
                                                  const std::filesystem::path& home) {
    std::error_code error;
    // The error-code overload makes an unreadable or vanished path count as no folder instead of
    // throwing.
    if (near && !near->empty() && std::filesystem::is_directory(*near, error)) return *near;
    return home;
}

void FolderChooser::showMessage(QFileDialog& chooser, const QString& message) {
    auto* grid = qobject_cast<QGridLayout*>(chooser.layout());
    auto* line = new QLabel(message, &chooser);
    line->setObjectName("folderChooserMessage");
    line->setWordWrap(true);
    if (!grid) {
        // Not the grid Qt's own chooser is laid out in: the line goes first in whatever it is.
        if (auto* box = qobject_cast<QBoxLayout*>(chooser.layout())) box->insertWidget(0, line);
        return;
    }
    // Every item moves one row down, and the line takes the top row over all the columns.
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        Placed p{nullptr, 0, 0, 0, 0};
        // The position is read before the item is taken, because the grid forgets it then. Taking
        // index 0 each time shifts the rest down until none is left.
        grid->getItemPosition(0, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(0);
        placed.push_back(p);
    }
    const int columns = std::max(1, grid->columnCount());
    grid->addWidget(line, 0, 0, 1, columns);
    // Adding an item back returns its ownership to the grid; one that stood at row 1 with a span
    // of 2 now starts at row 2 with the same span.
    for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
}

QCoro::Task<std::optional<std::filesystem::path>> FolderChooser::chooseFolderNear(std::string prompt, bool makesFolders,
                                                                                  QPointer<QWidget> parent,
                                                                                  std::optional<std::filesystem::path> near,
                                                                                  std::string message) {
    const QString title = QString::fromStdString(prompt);
    // The lambda holds copies, so the background work shares no data with the window's thread.
    auto starting = [near, home = std::filesystem::path(QDir::homePath().toStdString())] {
        return chooserStart(near, home);
    };
    const std::filesystem::path start = co_await inBackground(starting);
    std::optional<std::filesystem::path> chosen;
    auto* panel = new QFileDialog(parent.data(), title, QString::fromStdString(start.string()));
    // If the parent is destroyed while the dialog is open, the dialog goes with it and this
    // pointer turns null.
    QPointer<QFileDialog> kept(panel);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    // The message line needs a dialog with a Qt layout, which a native one does not offer, so this
    // comes before showMessage.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    // A read-only panel offers no new folder.
    panel->setOption(QFileDialog::ReadOnly, !makesFolders);
    panel->setLabelText(QFileDialog::Accept, title);
    if (!message.empty()) showMessage(*panel, QString::fromStdString(message));
    const std::optional<int> result = co_await openAndAwait(panel);
    if (kept.isNull()) co_return chosen;
    // An empty result never equals Accepted, so a wait that ended without an answer chooses
    // nothing.
    if (result == QDialog::Accepted && !kept->selectedFiles().isEmpty()) {
        chosen = std::filesystem::path(kept->selectedFiles().front().toStdString());
    }
    // Deleted now: a dialog opened next over the active window must not become its child.
    delete kept.data();
    co_return chosen;
}

}  // namespace kestrow
