#pragma once

#include "KestrowCore/Launching/StartupQuestionScreen.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Phone/PhoneConsoleLog.h"

#include <QWidget>

#include <filesystem>
#include <optional>
#include <vector>
#include <memory>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrow {

class AppSettings;
class PhoneConsole;

// The Claude App pane of the settings: the console switch with the console's status under it
// ("Try Again" after it gave up, its screen while Remote Control is late), the console's own
// startup question with its answers, the notice that it began a new conversation, where folders
// asked for from the phone are made (chosen here), and what was done from the Claude app. Main
// thread.
class PhoneSettingsView final : public QWidget {
public:
    // Without a console only the switch is shown in its section.
    PhoneSettingsView(std::shared_ptr<AppSettings> settings, std::string home, std::shared_ptr<PhoneConsole> phone,
                      QWidget* parent = nullptr);

    static constexpr int width = 560;
    static constexpr const char* screenHeading = "Its terminal shows:";
    static constexpr int screenBoxHeight = 140;
    static constexpr const char* startedAnewText =
        "Its last conversation couldn’t be brought back, so it started a new one, with a new entry in your Code "
        "list. The old entry can be archived in the Claude app.";

    // The folder row's text: the home folder as "~", a folder in it as "~/…", any other as it is,
    // without a final "/" (the root stays "/").
    static std::string shown(const std::filesystem::path& folder, const std::string& home);

    QCheckBox* consoleSwitch() const { return switch_; }
    // None without a console.
    QLabel* statusLabel() const { return status_; }
    QLabel* statusSymbol() const { return statusSymbol_; }
    QLabel* folderLabel() const { return folder_; }
    QPushButton* chooseFolder() const { return choose_; }
    // None without a console.
    QPushButton* tryAgainButton() const { return tryAgain_; }
    // Holds the console's own question while it has one.
    QWidget* questionBox() const { return question_; }
    // The note that the console began a new conversation, with its "Got it"; none without a console.
    QWidget* startedAnewRow() const { return startedAnew_; }
    // The console's start-up screen under its heading; none without a console.
    QWidget* screenBox() const { return screenBox_; }
    QWidget* logView() const { return logView_; }

private:
    void render();
    void showQuestion(const std::optional<StartupMenu>& menu);
    void showLog(const std::vector<PhoneConsoleLog::Entry>& entries);
    void choose();

    std::shared_ptr<AppSettings> settings_;
    std::string home_;
    std::shared_ptr<PhoneConsole> phone_;
    QCheckBox* switch_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* folder_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QWidget* screenBox_ = nullptr;
    QLabel* screen_ = nullptr;
    QWidget* question_ = nullptr;
    QVBoxLayout* questionLayout_ = nullptr;
    std::optional<StartupMenu> shownQuestion_;
    QWidget* startedAnew_ = nullptr;
    QVBoxLayout* logLayout_ = nullptr;
    QWidget* logView_ = nullptr;
    std::optional<std::vector<PhoneConsoleLog::Entry>> shownLog_;
    UITask choosing_;
};

}  // namespace kestrow
