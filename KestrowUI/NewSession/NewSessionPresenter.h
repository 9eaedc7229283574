#pragma once

#include "KestrowUI/NewSession/NewSessionSheet.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QShortcut;
class QWidget;

namespace kestrow {

class AppModel;
class ObservedRender;

// Shows the New Session sheet over a window while its model's newSessionVisible is set, and
// clears the flag when the sheet closes. Until the menu bar carries the New Session command it
// also holds the command's shortcut, Ctrl+Shift+N, on the window.
class NewSessionPresenter : public QObject {
public:
    static constexpr const char* shortcut = "Ctrl+Shift+N";

    // A child of `host`, so it goes with the window.
    static NewSessionPresenter* attach(QWidget* host, std::shared_ptr<AppModel> app);

    NewSessionSheet* sheet() const { return sheet_; }

private:
    NewSessionPresenter(QWidget* host, std::shared_ptr<AppModel> app);
    void render();

    QWidget* host_;
    std::shared_ptr<AppModel> app_;
    QPointer<NewSessionSheet> sheet_;
    QShortcut* shortcut_;
    ObservedRender* renderer_;
};

}  // namespace kestrow
