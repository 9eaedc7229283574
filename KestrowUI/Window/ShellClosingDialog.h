#pragma once

#include "KestrowUI/Shells/ShellClosing.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include <QMessageBox>
class QWidget;

namespace kestrow {

class ShellsHost;
class ObservedRender;

// Asks, over the window, before busy shell terminals close: shown while the model holds a
// question; "Close" or "Close All" carries it out, "Cancel" or any dismissal drops it.
class ShellClosingDialog : public QObject {
public:
    ShellClosingDialog(std::shared_ptr<ShellsHost> host, QWidget* window);
    ~ShellClosingDialog() override;

    static std::string title(const std::optional<ShellClosing>& question);
    QMessageBox* box() const { return box_; }

private:
    void render();

    std::shared_ptr<ShellsHost> host_;
    QPointer<QWidget> window_;
    QPointer<QMessageBox> box_;
    std::optional<Uuid> shownQuestion_;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
