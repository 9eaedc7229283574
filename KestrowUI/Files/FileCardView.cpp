/*
 * Builds a card in place of a file's text, with icon, name, summary and buttons, and carries out
 * what the buttons ask. The constructor lays everything out once from card_, and summary() and
 * size() compute the words without a widget. A click goes by its title to press(), which calls the
 * matching hook of the workspace's files, so the title constants tie the two together.
 */
#include "KestrowUI/Files/FileCardView.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Common/FileIcons.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

constexpr const char* openDefault = "Open with Default App";
constexpr const char* revealInFilesItem = "Reveal in Files";
constexpr const char* copyPathItem = "Copy Path";

}  // namespace

std::string FileCardView::size(std::int64_t bytes) {
    // SI units step by 1000 and not 1024, with one decimal: 1500 bytes read as 1.5 kB, with the
    // decimal sign of the user's locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
}

std::string FileCardView::summary(const FileCard& card) {
    std::string first = size(card.size);
    // The description is optional; with one, the first line reads like "PNG image · 1.5 kB", and
    // without it the size stands alone.
    if (card.typeDescription) first = *card.typeDescription + " · " + first;
    std::vector<std::string> lines{first};
    if (card.modifiedAt) {
        // Fractions of a second are dropped, and QDateTime then shows the moment in local time.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(card.modifiedAt->time_since_epoch()).count();
        const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds);
        lines.push_back("Modified " + QLocale().toString(when, QLocale::ShortFormat).toStdString());
    }
    if (card.kind == FileContentKind::binary) lines.push_back("Not a text file, so it is not shown here.");
    if (card.kind == FileContentKind::tooLarge) {
        lines.push_back("Larger than the " + size(FileContentKinds::openLimit) + " the editor opens.");
    }
    // There is at least the size line, so front() is valid; line breaks go only between lines.
    std::string text = lines.front();
    for (std::size_t index = 1; index < lines.size(); ++index) text += "\n" + lines[index];
    return text;
}

FileCardView::FileCardView(FilesEnvironment environment, FileCard card, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), card_(std::move(card)) {
    setObjectName("fileCard");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch(1);
    // Read from the member, because the parameter has been moved from by now.
    const std::string name = FilePathText::name(card_.url.string());
    auto* icon = new QLabel(this);
    icon->setPixmap(FileIcons::icon(false, FileIcons::extensionOf(name)).pixmap(48, 48));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QString::fromStdString(name), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto* said = new QLabel(QString::fromStdString(summary(card_)), this);
    said->setObjectName("fileCardSummary");
    said->setAlignment(Qt::AlignHCenter);
    said->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(said, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Opening and revealing need a file on this computer, so a card for a file on a machine offers
    // only its path.
    const std::vector<const char*> titles =
        card_.machine ? std::vector<const char*>{copyPathItem} : std::vector<const char*>{openDefault, revealInFilesItem};
    for (const char* text : titles) {
        auto* button = new QPushButton(text, this);
        // Capturing the bare pointer is enough, as it points to a string constant that lives as
        // long as the program.
        connect(button, &QPushButton::clicked, this, [this, text] { press(text); });
        row->addWidget(button);
    }
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
}

// Null when the card has no such button, as for "Open with Default App" on the card of a machine's
// file.
QPushButton* FileCardView::button(const std::string& title) const {
    for (auto* button : findChildren<QPushButton*>()) {
        if (button->text().toStdString() == title) return button;
    }
    return nullptr;
}

void FileCardView::press(const std::string& title) {
    WorkspaceFiles& files = *environment_.files;
    if (title == openDefault) {
        // The hooks are optional functions, and calling an unset one would throw; without it the
        // click does nothing.
        if (files.openExternally) files.openExternally(card_.url);
    } else if (title == revealInFilesItem) {
        if (files.revealExternally) files.revealExternally(card_.url);
    } else if (title == copyPathItem) {
        if (files.copyToPasteboard) files.copyToPasteboard(FilePathText::trimmed(card_.url.string()));
        // Told after the copying, with the card's machine, which is empty for a file of this
        // computer.
        if (files.onCopiedPath) files.onCopiedPath(card_.machine);
    }
}

}  // namespace kestrow
