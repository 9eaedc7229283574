#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/SessionSummary.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedWidget;

namespace kestrow {

class ShellsHost;
class ObservedRender;
class RemoteOverlayView;
class ShellTabBar;
class TerminalContainer;

// The pane of a session's shell terminals: the tab bar over the front shell's terminal, or a
// quiet placeholder in the shells' shade while that terminal does not exist yet. A shell on a
// computer out of reach is covered as the agent's terminal is, and takes no typing meanwhile:
// keys sent while the link is cut would be lost, or run unseen once it is back.
class ShellPane : public QWidget {
public:
    ShellPane(std::shared_ptr<ShellsHost> host, SessionSummary session, QWidget* parent = nullptr);
    ~ShellPane() override;

    static inline const char* placeholderName = "Starting a terminal";

    const SessionKey& owner() const { return owner_; }
    ShellTabBar* tabBar() const { return tabBar_; }
    // Whether the front shell's terminal is shown (else the placeholder).
    bool showsTerminal() const;
    QWidget* placeholder() const { return placeholder_; }
    // The cover laid over the front shell's terminal while its computer is out of reach.
    RemoteOverlayView* overlay() const { return overlay_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();

    std::shared_ptr<ShellsHost> host_;
    SessionSummary session_;
    SessionKey owner_;
    ShellTabBar* tabBar_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* placeholder_ = nullptr;
    TerminalContainer* terminal_ = nullptr;
    RemoteOverlayView* overlay_ = nullptr;
    QPointer<QWidget> watched_;
    std::optional<ExecutionID> shown_;
    bool refusesInput_ = false;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
