#pragma once

#include "KestrowModel/ProviderID.h"

#include <QFrame>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace kestrow {

// The bar above a running agent whose theme changed after it started: the agent chose its
// palette from the terminal's colours then and keeps it, so its text can be hard to read on the
// new theme until Restart Process starts it again under the new colours.
class EarlierColoursBanner : public QFrame {
    Q_OBJECT

public:
    static std::string text(ProviderID provider);

    explicit EarlierColoursBanner(QWidget* parent = nullptr);
    // Shows the bar for the provider's session; Restart Process is enabled as the menu's item is.
    void show(ProviderID provider, bool canRestart);
    QLabel* textLabel() const { return label_; }
    QPushButton* restartButton() const { return button_; }

    std::function<void()> onRestart;

private:
    QLabel* icon_ = nullptr;
    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace kestrow
