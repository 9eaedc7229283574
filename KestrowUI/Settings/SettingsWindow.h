#pragma once

#include "KestrowUI/Settings/AgentSettingsView.h"

#include "KestrowModel/SessionKey.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QStackedLayout;
class QTabWidget;

namespace kestrow {

class AppSettings;
class AwaitableClock;
class MachinesModel;
class PhoneConsole;
class ThemeModel;

// The settings window: one for the application, not modal, with the panes General, Agents,
// Remote Computers, Claude App and Themes in that order. It keeps nothing of its own; it hands
// each pane the models start-up made and follows start-up as it fills them in (the Themes pane
// replaces its placeholder once the theme model exists). Each pane but General is made the first
// time its tab is shown, so opening the window costs the one pane it shows. The window takes the
// size of the pane shown. Without the machines model the Remote Computers tab says computers
// cannot be added yet. Main thread.
class SettingsWindow final : public QDialog {
public:
    struct Models {
        std::shared_ptr<AppSettings> settings;
        // Read under observation; none until start-up has made them.
        std::function<std::optional<AgentAvailability>()> availability;
        std::function<std::shared_ptr<ThemeModel>()> themes;
        // Times the looks at files the panes make off the main thread.
        AwaitableClock* clock = nullptr;
        std::string home;
        // The phone console, once start-up has made it; none leaves its status out of the pane.
        std::function<std::shared_ptr<PhoneConsole>()> phone;
        // The remote computers, once start-up has made them; none leaves the Remote Computers
        // pane saying so. The sheets there time with `timers`.
        std::function<std::shared_ptr<MachinesModel>()> machines{};
        std::shared_ptr<AwaitableClock> timers{};
        // For the question before a computer's removal: the display name of a running session,
        // and the words of the programs busy shells run.
        std::function<std::optional<std::string>(const SessionKey&)> sessionName{};
        std::function<std::string(const std::vector<std::string>&)> runningPhrase{};
    };

    explicit SettingsWindow(Models models, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    static constexpr const char* remoteComputersNotYet =
        "Remote computers can’t be added in this version of Moorwick yet.";

    // Each tab's page holds its pane once the tab has been shown.
    QTabWidget* tabs() const { return tabs_; }
    // The tab titles, in order.
    std::vector<std::string> tabTitles() const;
    // Brings the window up, or forward when it is up.
    void present();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A tab's page, and how to make the pane it holds.
    struct Page {
        const char* title = nullptr;
        QWidget* page = nullptr;
        std::function<QWidget*(QWidget* page)> make;
        QWidget* pane = nullptr;
        // Holds the pane once it has been taller than the screen.
        QScrollArea* scroll = nullptr;
    };

    void addPage(const char* title, QSize size, std::function<QWidget*(QWidget* page)> make);
    void makePane(int index);
    QWidget* themesTab(QWidget* page);
    void followThemes();
    QWidget* remoteComputersPane(QWidget* page);
    void fitToPane();
    int roomForPage() const;
    QScrollArea* scrolled(Page& page);

    Models models_;
    QTabWidget* tabs_ = nullptr;
    std::vector<Page> pages_;
    QStackedLayout* themesPane_ = nullptr;
    // Kept while the Themes pane, which holds it by reference, is up.
    std::shared_ptr<ThemeModel> hostedThemes_;
    bool fitting_ = false;
};

}  // namespace kestrow
