#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Files/EditorSplit.h"
#include "KestrowUI/Window/ShellPane.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace kestrow {

class ShellsHost;
class ObservedRender;

// The session's content with its shells pane below or beside it, as the window model places
// it, sharing the space by the model's fraction; the pane goes while the shells are hidden.
class ShellPaneSplit : public EditorSplit {
public:
    // A double-click on the handle below the session gives the pane this share back.
    static constexpr double resetShare = 0.4;

    ShellPaneSplit(std::shared_ptr<ShellsHost> host, QWidget* sessionContent, QWidget* parent = nullptr);

    ShellPane* pane() const { return pane_; }

private:
    void render();

    std::shared_ptr<ShellsHost> host_;
    QPointer<ShellPane> pane_;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
