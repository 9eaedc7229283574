#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Windows/WindowID.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace kestrow {

class AppModel;

// Holds one application model per open window, in window order, and the primary window's
// model while that window is closed and others stay open. Main thread only.
class WindowRegistry : public std::enable_shared_from_this<WindowRegistry> {
public:
    // Takes a window's model; the model reaches the registry weakly.
    void add(const std::shared_ptr<AppModel>& model);
    const std::vector<std::shared_ptr<AppModel>>& modelsInOrder() const { return models_; }
    // The model of the window that shows the key in front.
    std::shared_ptr<AppModel> model(const SessionKey& showing) const;
    std::shared_ptr<AppModel> model(const WindowID& window) const;

    bool isTerminating() const { return terminating_; }
    // Marks the termination first; a windowless primary model writes its pending state.
    void applicationWillTerminate();
    // A window closed: its model is torn down (the primary's kept while other windows are open).
    void windowClosed(const WindowID& window);

    // At quit, every window's model (the windowless primary's too) writes a fresh record; the
    // task ends when every write has ended.
    QCoro::Task<> writeStateForQuit();

private:
    std::vector<std::shared_ptr<AppModel>> models_;
    std::shared_ptr<AppModel> windowlessPrimary_;
    bool terminating_ = false;
};

}  // namespace kestrow
