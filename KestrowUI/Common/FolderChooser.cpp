#include "KestrowUI/Common/FolderChooser.h"

#include "KestrowUI/Base/DialogAwaiting.h"
#include "KestrowUI/Base/InBackground.h"

#include <QDir>
#include <QFileDialog>
#include <QWidget>

namespace kestrow {

std::filesystem::path FolderChooser::chooserStart(const std::optional<std::filesystem::path>& near,
                                                  const std::filesystem::path& home) {
    std::error_code error;
    if (near && !near->empty() && std::filesystem::is_directory(*near, error)) return *near;
    return home;
}

QCoro::Task<std::optional<std::filesystem::path>> FolderChooser::chooseFolderNear(std::string prompt, bool makesFolders,
                                                                                  QPointer<QWidget> parent,
                                                                                  std::optional<std::filesystem::path> near) {
    const QString title = QString::fromStdString(prompt);
    auto starting = [near, home = std::filesystem::path(QDir::homePath().toStdString())] {
        return chooserStart(near, home);
    };
    const std::filesystem::path start = co_await inBackground(starting);
    std::optional<std::filesystem::path> chosen;
    auto* panel = new QFileDialog(parent.data(), title, QString::fromStdString(start.string()));
    QPointer<QFileDialog> kept(panel);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    // A read-only panel offers no new folder.
    panel->setOption(QFileDialog::ReadOnly, !makesFolders);
    panel->setLabelText(QFileDialog::Accept, title);
    const std::optional<int> result = co_await openAndAwait(panel);
    if (kept.isNull()) co_return chosen;
    if (result == QDialog::Accepted && !kept->selectedFiles().isEmpty()) {
        chosen = std::filesystem::path(kept->selectedFiles().front().toStdString());
    }
    // Deleted now: a dialog opened next over the active window must not become its child.
    delete kept.data();
    co_return chosen;
}

}  // namespace kestrow
