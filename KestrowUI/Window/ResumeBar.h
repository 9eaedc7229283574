#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QShortcut;

namespace kestrow {

class TerminalButton;

// The strip at the foot of a session's preview through which a session that is not running
// comes back: Resume (which Return presses too), or, when the session's folder is gone, resuming
// in another folder or locating the moved one, or, when it cannot be resumed, the reason why (and,
// when nothing of it was saved, a new session instead).
class ResumeBar : public QWidget {
    Q_OBJECT

public:
    struct State {
        std::optional<std::string> blockedReason{};
        bool folderMissing = false;
        // Its process ended while the application was not watching.
        bool lost = false;
        // The agent never wrote its transcript: a new session is what the bar offers.
        bool nothingSaved = false;
        bool operator==(const State&) const = default;
    };
    enum class Group { blocked, missingFolder, resume };
    // A reason wins over a missing folder, which wins over Resume.
    static Group group(const State& state);

    static constexpr const char* hint = "⏎ to resume · double-click a row to resume it straight away";
    static constexpr const char* lostSentence = "Its process ended while Moorwick wasn’t watching.";
    static constexpr const char* missingSentence = "The folder this session ran in is not there any more.";

    // One folder chosen in the folder chooser over the active window (FolderChooser), or none;
    // awaited, as the chooser is opened window-modally.
    using FolderChoosing = std::function<QCoro::Task<std::optional<std::filesystem::path>>(
        std::string prompt, bool makesFolders, std::string message)>;
    static QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(std::string prompt, bool makesFolders,
                                                                          std::string message);

    // The reason as the bar shows it, alone on its strip: a sentence with its full stop, after the
    // warning sign. The reason itself is a clause that other sentences take in.
    static QString reasonText(const std::string& reason);

    // Whether `view`'s keys act with `focus` holding the keyboard: in the view, or nobody in its window.
    static bool ownsKeyboard(const QWidget* view, const QWidget* focus);

    explicit ResumeBar(QWidget* parent = nullptr);
    void show(const State& state, const QColor& background, const QColor& foreground);
    Group shownGroup() const { return group_; }

    std::function<void(std::optional<std::filesystem::path>)> onResume;
    std::function<void()> onLocateFolder;
    std::function<void()> onNewSession;
    // Replaceable for tests: asks for a folder as chooseFolder does.
    FolderChoosing folderChooser = &ResumeBar::chooseFolder;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The reason takes the room the other items leave up to its one line, and wraps there: never
    // at a width of Qt's guessing.
    void fitReason();

    QCoro::Task<> resumeElsewhere();
    void armKeys();

    Group group_ = Group::resume;
    QColor background_;
    QColor foreground_;
    QLabel* reason_ = nullptr;
    TerminalButton* resume_ = nullptr;
    TerminalButton* elsewhere_ = nullptr;
    TerminalButton* locate_ = nullptr;
    TerminalButton* newSession_ = nullptr;
    QLabel* missing_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* lost_ = nullptr;
    QShortcut* returnKey_ = nullptr;
    QShortcut* enterKey_ = nullptr;
};

}  // namespace kestrow
