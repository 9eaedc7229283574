#pragma once

#include "KestrowUI/NewSession/NewSessionSheet.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace kestrow {

class NewSessionHost;
class ObservedRender;

// Shows the New Session sheet over a window while its model's newSessionVisible is set, and
// clears the flag when the sheet closes. The command and its shortcut are the File menu's.
class NewSessionPresenter : public QObject {
public:
    // A child of `host`, so it goes with the window.
    static NewSessionPresenter* attach(QWidget* host, std::shared_ptr<NewSessionHost> app);

    NewSessionSheet* sheet() const { return sheet_; }

private:
    NewSessionPresenter(QWidget* host, std::shared_ptr<NewSessionHost> app);
    void render();

    QWidget* host_;
    std::shared_ptr<NewSessionHost> app_;
    QPointer<NewSessionSheet> sheet_;
    ObservedRender* renderer_;
};

}  // namespace kestrow
