#pragma once

#include "KestrowCore/Git/FileMatch.h"
#include "KestrowUI/Base/KeyboardOwner.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;

namespace kestrow {

class ObservedRender;
class OpenFileModel;

// The Open File finder over a window: a backdrop that covers the window (a click on it hides the
// finder) and the panel near its top with the search field, the ranked files and short status
// texts. It draws and drives the window's OpenFileModel. Main thread only.
class OpenFileView final : public QWidget {
public:
    struct Hooks {
        // A row was chosen: its path relative to the root.
        std::function<void(const std::string&)> open;
        // Escape or a click beside the panel.
        std::function<void()> hide;
        // The name of the root's computer; none for this computer.
        std::function<std::optional<std::string>()> machineName;
    };

    static constexpr int maximumWidth = 580;
    static constexpr int maximumListHeight = 340;

    OpenFileView(std::shared_ptr<OpenFileModel> model, Hooks hooks, QWidget* window);

    // "Open a file by name", or "Open a file on NAME…".
    static std::string prompt(const std::optional<std::string>& machineName);
    // "Listing files…" and the rest of the text shown without rows.
    static std::string emptyText(bool loading, const std::string& query, const std::optional<std::string>& machineName);
    // Rich text of `text` with the characters at the matched offsets (counted from `offset`) in bold.
    static QString highlighted(const std::string& text, std::size_t offset, const std::vector<std::size_t>& matched);

    QLineEdit* field() const { return field_; }
    QListWidget* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    QLabel* noticeLabel() const { return notice_; }
    // Shows the finder over its window.
    void present();
    // Its field takes the keyboard for the person's `act` (the shortcut pressed, the link
    // clicked), unless the person acted elsewhere since.
    void takeKeyboard(KeyboardOwner::Act act);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void place();
    void openSelection();

    std::shared_ptr<OpenFileModel> model_;
    Hooks hooks_;
    QFrame* panel_ = nullptr;
    QLineEdit* field_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QFrame* noticeLine_ = nullptr;
    QLabel* notice_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    std::vector<FileMatch::Result> shownRows_;
};

}  // namespace kestrow
