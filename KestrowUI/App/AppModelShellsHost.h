/*
 * Declares the shells pane's link to a window, holding nothing but a shared pointer to the model.
 */
#pragma once

#include "KestrowUI/Window/ShellsHost.h"

#include <memory>

namespace kestrow {

class AppModel;

// The shells pane's view of one window: the window's model and the runner's shells answer and
// act. Main thread only.
class AppModelShellsHost final : public ShellsHost {
public:
    // The model must not be null: the methods dereference it unchecked.
    explicit AppModelShellsHost(std::shared_ptr<AppModel> model);

    // Null when the window has no runner, so check before use.
    SessionShells* shells() const override;
    std::function<bool(const std::string&)> shellLinkOpener(const ExecutionID& shell) override;
    std::function<void()> shellDropRefusal(const ExecutionID& shell) override;
    std::optional<SessionSummary> frontSession() const override;
    std::optional<SessionKey> frontShellOwner() const override;
    bool showsShells() const override;
    WorkspaceFiles::Placement shellPlacement() const override;
    void setShellPlacement(WorkspaceFiles::Placement placement) override;
    double shellFraction() const override;
    void dragShellFraction(double fraction) override;
    std::optional<KeyboardAsk<ExecutionID>> shellToFocus() const override;
    void shellTookFocus(const ExecutionID& shell) override;
    void focusShell(const ExecutionID& shell) override;
    void closeShell(const ExecutionID& shell) override;
    void newShell() override;
    void hideShells() override;
    // Holds a value while a closing question is pending; cancelClosingShells resets it to none.
    std::optional<ShellClosing> closingShells() const override;
    void confirmClosingShells() override;
    void cancelClosingShells() override;

private:
    // Keeps the model alive as long as this host, and being const can never be pointed at another
    // window. A model that owned this host through a shared_ptr would form a cycle, and neither
    // would be freed.
    const std::shared_ptr<AppModel> model_;
};

}  // namespace kestrow
