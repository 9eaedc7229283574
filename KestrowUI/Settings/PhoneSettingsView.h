#pragma once

#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrow {

class AppSettings;
class PhoneConsole;

// The Claude App pane of the settings: the console switch with the console's status under it,
// where folders asked for from the phone are made, and what was done from the Claude app. The
// folder chooser and the log are not in this version yet: the chooser is drawn disabled with a
// sentence saying so, and the log is empty. Main thread.
class PhoneSettingsView final : public QWidget {
public:
    // Without a console only the switch is shown in its section.
    PhoneSettingsView(std::shared_ptr<AppSettings> settings, std::string home, std::shared_ptr<PhoneConsole> phone,
                      QWidget* parent = nullptr);

    static constexpr int width = 560;
    static constexpr const char* notYet =
        "Choosing this folder is not in this version of Moorwick yet.";

    // The folder row's text: the home folder as "~", a folder in it as "~/…", any other as it is,
    // without a final "/" (the root stays "/").
    static std::string shown(const std::filesystem::path& folder, const std::string& home);

    QCheckBox* consoleSwitch() const { return switch_; }
    // None without a console.
    QLabel* statusLabel() const { return status_; }
    QLabel* folderLabel() const { return folder_; }
    QPushButton* chooseFolder() const { return choose_; }

private:
    void render();

    std::shared_ptr<AppSettings> settings_;
    std::string home_;
    std::shared_ptr<PhoneConsole> phone_;
    QCheckBox* switch_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* folder_ = nullptr;
    QPushButton* choose_ = nullptr;
};

}  // namespace kestrow
