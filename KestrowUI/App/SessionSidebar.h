#pragma once

#include <QWidget>

#include <memory>

class QUndoStack;

namespace kestrow {

class AppModel;
class AppModelSessionListHost;
class SessionListView;
class ThemeModel;

// The sidebar of one main window: the session list over the window's model, with the window's
// own undo stack for archives. Owns the adapter the list talks to.
class SessionSidebar : public QWidget {
public:
    // `themes`: the application's, for the Theme submenus (none leaves them out).
    explicit SessionSidebar(std::shared_ptr<AppModel> model, QWidget* parent = nullptr,
                            std::shared_ptr<ThemeModel> themes = nullptr);
    ~SessionSidebar() override;

    AppModelSessionListHost& host() const { return *host_; }
    SessionListView& list() const { return *list_; }
    QUndoStack& undoStack() const { return *undo_; }

private:
    QUndoStack* undo_;
    std::unique_ptr<AppModelSessionListHost> host_;
    SessionListView* list_;
};

}  // namespace kestrow
