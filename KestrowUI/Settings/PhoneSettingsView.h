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

// The Claude App pane of the settings: the console switch, where folders asked for from the phone
// are made, and what was done from the Claude app. The console itself is not in this version, so
// its switch and the folder chooser are drawn disabled with a sentence saying so, and the log is
// empty. Main thread.
class PhoneSettingsView final : public QWidget {
public:
    PhoneSettingsView(std::shared_ptr<AppSettings> settings, std::string home, QWidget* parent = nullptr);

    static constexpr int width = 560;
    static constexpr const char* notYet =
        "The console in the Claude app is not in this version of Moorwick yet, so it can’t be turned on here.";

    // The folder row's text: the home folder as "~", a folder in it as "~/…", any other as it is,
    // without a final "/" (the root stays "/").
    static std::string shown(const std::filesystem::path& folder, const std::string& home);

    QCheckBox* consoleSwitch() const { return switch_; }
    QLabel* folderLabel() const { return folder_; }
    QPushButton* chooseFolder() const { return choose_; }

private:
    void render();

    std::shared_ptr<AppSettings> settings_;
    std::string home_;
    QCheckBox* switch_ = nullptr;
    QLabel* folder_ = nullptr;
    QPushButton* choose_ = nullptr;
};

}  // namespace kestrow
