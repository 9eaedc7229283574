#pragma once

#include "KestrowModel/ProviderAvailability.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowUI/Base/UITask.h"

#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrow {

class AppSettings;
class ElidedLabel;
class AwaitableClock;
// What the runner found of each agent, by instance.
using AgentAvailability = std::unordered_map<ProviderInstance, ProviderAvailability>;

// The Agents pane of the settings: for each agent, the program this run uses (from the runner's
// probe), where the next start takes it from (the login shell's PATH or a chosen file), and the
// extra arguments added to every session, parsed as they are typed. Everything is read from the
// settings and the runner at each render and every change goes to the settings. Whether a chosen
// file can run is looked at off the main thread with a deadline. Codex's section also updates its
// command-line tool through the update model, naming the command it runs. Main thread.
class AgentSettingsView final : public QWidget {
public:
    struct Models {
        std::shared_ptr<AppSettings> settings;
        // Read under observation, so the pane follows start-up; none until the runner exists.
        std::function<std::optional<AgentAvailability>()> availability;
        // Times the look at a chosen program.
        AwaitableClock* clock = nullptr;
        std::string home;
        // Whether a chosen program can run: canRun when none. Called off the main thread; it
        // may hang, as on a network mount that stopped answering.
        std::function<bool(const std::filesystem::path&)> programCheck{};
    };

    // What a row shows: its text, and whether it is a warning (orange).
    struct Line {
        std::string text;
        bool isWarning = false;
        bool operator==(const Line&) const = default;
    };

    explicit AgentSettingsView(Models models, QWidget* parent = nullptr);
    ~AgentSettingsView() override;

    static constexpr int width = 560;
    static constexpr const char* restartNote = "Moorwick starts agents from the new location the next time it opens.";
    static constexpr const char* cannotRun = "This file is not there, or cannot be run.";

    // The "In use:" row: "Checking…" before the probe, the program ("~" for the home folder) and
    // its version, the probe's reason, or "Not found".
    static Line inUse(const std::optional<ProviderAvailability>& availability, const std::string& home);
    // "Start from:" without a chosen program: the login shell's PATH, unless this run found the
    // program only on the PATH the application was started with, which the next start searches too.
    static Line searchedPath(const std::optional<ProviderAvailability>& availability);
    // The note under an arguments field, for the text being edited.
    static Line argumentsNote(const std::string& text);
    static std::string placeholder(ProviderID provider);
    // The program chooser's title bar: a title, as a window's is; the sentence stands inside.
    static std::string chooserTitle(const std::string& agent) { return "Choose the " + agent + " Executable"; }
    // Whether a chosen program is a file this user can run. Reads the file system.
    static bool canRun(const std::filesystem::path& file);

    QLabel* inUseLabel(ProviderID provider) const { return rows_.at(provider).inUse; }
    ElidedLabel* startFromLabel(ProviderID provider) const { return rows_.at(provider).startFrom; }
    QLabel* startFromWarning(ProviderID provider) const { return rows_.at(provider).startFromWarning; }
    QPushButton* choose(ProviderID provider) const { return rows_.at(provider).choose; }
    QPushButton* usePath(ProviderID provider) const { return rows_.at(provider).usePath; }
    QLineEdit* argumentsField(ProviderID provider) const { return rows_.at(provider).arguments; }
    QLabel* argumentsNoteLabel(ProviderID provider) const { return rows_.at(provider).argumentsNote; }
    QLabel* pendingNote() const { return pending_; }
    QWidget* updateBlock(ProviderID provider) const { return rows_.at(provider).updateBlock; }
    QPushButton* updateButton(ProviderID provider) const { return rows_.at(provider).update; }
    QLabel* updateCommandLabel(ProviderID provider) const { return rows_.at(provider).updateCommand; }
    QLabel* updateMessage(ProviderID provider) const { return rows_.at(provider).updateMessage; }
    QPushButton* detailsToggle(ProviderID provider) const { return rows_.at(provider).detailsToggle; }
    QPlainTextEdit* updateDetails(ProviderID provider) const { return rows_.at(provider).details; }
    // What the update button's caption says it runs.
    static std::string updateCommandText(const std::string& command) { return "Runs “" + command + "”."; }

private:
    struct Row {
        QLabel* inUse = nullptr;
        ElidedLabel* startFrom = nullptr;
        QPushButton* choose = nullptr;
        QPushButton* usePath = nullptr;
        QLabel* startFromWarning = nullptr;
        QLineEdit* arguments = nullptr;
        QLabel* argumentsNote = nullptr;
        // The tool's update (Codex only): hidden until start-up has made the update model.
        QWidget* updateBlock = nullptr;
        QPushButton* update = nullptr;
        QLabel* updateCommand = nullptr;
        QLabel* updateMessage = nullptr;
        QPushButton* detailsToggle = nullptr;
        QPlainTextEdit* details = nullptr;
        // The program last looked at, and what the look found (none while it runs).
        std::optional<std::filesystem::path> looked;
        std::optional<bool> runs;
        UITask look;
        // Set on the pool thread once the last look's call has returned, which may be long after
        // its deadline.
        std::shared_ptr<std::atomic<bool>> lookReturned;
    };

    QWidget* section(ProviderID provider);
    void render();
    void renderRow(ProviderID provider, Row& row, const std::optional<AgentAvailability>& availability);
    void addUpdateBlock(ProviderID provider, Row& row, QWidget* box, QFormLayout* form);
    void renderUpdate(ProviderID provider, Row& row);
    void lookAt(ProviderID provider, const std::filesystem::path& file);
    void chooseProgram(ProviderID provider);

    Models models_;
    std::map<ProviderID, Row> rows_;
    QLabel* pending_ = nullptr;
    UITask choosing_;
};

}  // namespace kestrow
