#pragma once

#include "KestrowUI/Editor/FileCard.h"
#include "KestrowUI/Files/FilesEnvironment.h"

#include <QWidget>

#include <string>

class QPushButton;

namespace kestrow {

// In place of the text of a file the editor does not open: its icon, name, what it is and why it
// is not shown, and buttons that hand it to the desktop (this computer) or copy its path (a machine).
class FileCardView final : public QWidget {
public:
    FileCardView(FilesEnvironment environment, FileCard card, QWidget* parent = nullptr);

    // Decimal units, as the desktop shows file sizes ("8.4 MB").
    static std::string size(std::int64_t bytes);
    static std::string summary(const FileCard& card);

    const FileCard& card() const { return card_; }
    QPushButton* button(const std::string& title) const;

private:
    void press(const std::string& title);

    FilesEnvironment environment_;
    FileCard card_;
};

}  // namespace kestrow
