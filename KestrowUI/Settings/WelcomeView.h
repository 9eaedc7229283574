#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace kestrow {

class AppModel;
class ObservedRender;
class SessionRunner;

// The welcome: what Moorwick is for, which agents it found on this computer, and a button that
// starts a first session. In the window's welcome sheet (`isSheet`) it closes the sheet before
// the New Session sheet comes up.
class WelcomeView : public QWidget {
    Q_OBJECT

public:
    WelcomeView(std::shared_ptr<AppModel> model, bool isSheet, QWidget* parent = nullptr);

    // One line per agent of this computer: its name and whether it can start sessions here.
    static std::vector<std::string> agentLines(const SessionRunner* runner);

    // The sheet form's way to close itself.
    std::function<void()> dismiss;

    QPushButton* startButton() const { return start_; }
    QLabel* agentsLabel() const { return agents_; }

private:
    void render();

    std::shared_ptr<AppModel> model_;
    bool isSheet_;
    QLabel* agents_ = nullptr;
    QPushButton* start_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
