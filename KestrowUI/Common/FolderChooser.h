#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>

#include <filesystem>
#include <optional>
#include <string>

class QFileDialog;
class QString;
class QWidget;

namespace kestrow {

// The folder chooser of every sheet and bar that asks for a folder.
struct FolderChooser {
    // One folder chosen, or none when it was cancelled; `prompt` titles the chooser and its confirm
    // button. The chooser is modal over `parent` (else over the active window) and opens at `near`
    // (the folder chosen so far) when that folder is there, else at the home folder, never at the
    // program's own working folder. It is Qt's own chooser, which works on every desktop, with or
    // without a portal or platform theme. Opened window-modally and awaited; the look at `near`
    // runs off the window's thread.
    // A `message` that is not empty stands on a line of its own above the folders.
    static QCoro::Task<std::optional<std::filesystem::path>> chooseFolderNear(std::string prompt, bool makesFolders,
                                                                              QPointer<QWidget> parent,
                                                                              std::optional<std::filesystem::path> near,
                                                                              std::string message = std::string());
    // Puts the message on a line above everything else of Qt's own chooser.
    static void showMessage(QFileDialog& chooser, const QString& message);
    // Where the chooser opens; reads the file system.
    static std::filesystem::path chooserStart(const std::optional<std::filesystem::path>& near,
                                              const std::filesystem::path& home);
};

}  // namespace kestrow
