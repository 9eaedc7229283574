#include "KestrowUI/Common/FolderChooser.h"

#include <QDir>
#include <QFileDialog>

namespace kestrow {

std::filesystem::path FolderChooser::chooserStart(const std::optional<std::filesystem::path>& near,
                                                  const std::filesystem::path& home) {
    std::error_code error;
    if (near && !near->empty() && std::filesystem::is_directory(*near, error)) return *near;
    return home;
}

std::optional<std::filesystem::path> FolderChooser::chooseFolderNear(const std::string& prompt, bool makesFolders,
                                                                     QWidget* parent,
                                                                     const std::optional<std::filesystem::path>& near) {
    const QString title = QString::fromStdString(prompt);
    const auto start = chooserStart(near, QDir::homePath().toStdString());
    QFileDialog panel(parent, title, QString::fromStdString(start.string()));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    // A read-only panel offers no new folder.
    panel.setOption(QFileDialog::ReadOnly, !makesFolders);
    panel.setLabelText(QFileDialog::Accept, title);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

}  // namespace kestrow
