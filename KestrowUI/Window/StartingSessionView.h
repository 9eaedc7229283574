#pragma once

#include <QWidget>

namespace kestrow {

// What the workspace shows while no session is chosen.
class StartingSessionView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* title = "No session chosen";
    static constexpr const char* detail = "Choose a session in the list to see its conversation, or open one in a tab.";

    explicit StartingSessionView(QWidget* parent = nullptr);
};

}  // namespace kestrow
