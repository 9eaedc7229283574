#pragma once

#include <QToolBar>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QAction;

namespace kestrow {

class ToolbarHost;
class ObservedRender;

// The toolbar of a main window: three buttons on the leading side that show or hide the session
// list, the file panel and the terminal beside the session, and three on the trailing side that
// switch to the overview, start a new session and open the session switcher. The menu bar holds
// the shortcuts; the tooltips only name them.
class WindowToolbar : public QToolBar {
    Q_OBJECT

public:
    enum class Button { sessionList, filePanel, terminal, overview, newSession, switcher };
    static constexpr std::size_t buttonCount = 6;

    // What the buttons read of the window's model.
    struct State {
        bool hasFrontSession = false;
        bool canToggleShells = false;
        bool isShowingOverview = false;
        bool overviewAsked = false;
        bool canLeaveOverview = false;
        bool hasOpenSessions = false;
        bool hasRunner = false;
        bool operator==(const State&) const = default;
    };

    struct Face {
        std::string icon;       // the desktop icon theme's name
        std::string tooltip;
        std::string accessibleName;
        bool enabled = true;
        bool operator==(const Face&) const = default;
    };

    static State state(const ToolbarHost& host);
    static Face face(Button button, const State& state);
    // The overview button goes back to the session only while the overview shows because the
    // person asked for it.
    static bool isBackForm(const State& state) { return state.isShowingOverview && state.overviewAsked; }

    explicit WindowToolbar(std::shared_ptr<ToolbarHost> host, QWidget* parent = nullptr);

    QAction* action(Button button) const { return actions_[static_cast<std::size_t>(button)]; }

    // What each button does; the window wires the model's operations that exist.
    std::array<std::function<void()>, buttonCount> actionsByButton{};

private:
    void render();

    std::shared_ptr<ToolbarHost> host_;
    std::array<QAction*, buttonCount> actions_{};
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
