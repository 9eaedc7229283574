#pragma once

#include "KestrowBase/Time.h"
#include "KestrowUI/Base/ClockedRedraw.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrow {

class AppUpdates;
class AwaitableClock;
class UsageSharingView;

// The update controls of the General pane: daily checks, installing at quit without asking, Check
// Now with the time of the last check, a sentence saying what will happen, and the usage-sharing
// block. A copy that cannot update itself shows only its reason. Follows the application's
// updater; shows nothing until start-up has made it. Main thread.
class UpdateSettingsView final : public QWidget {
public:
    // `width`, when known, is the width the pane gives the view: its sentence is laid out there once.
    // With `timers`, the time of the last check is told again as it ages, while the view shows.
    explicit UpdateSettingsView(std::function<Date()> clock, QWidget* parent = nullptr, int width = 0,
                                AwaitableClock* timers = nullptr);

    static std::string explanation(const std::optional<std::string>& waitingVersion, bool checksAutomatically,
                                   bool installsAutomatically);

    QCheckBox* checksBox() const { return checks_; }
    QCheckBox* installsBox() const { return installs_; }
    QPushButton* checkNowButton() const { return checkNow_; }
    QLabel* lastCheckedText() const { return lastChecked_; }
    QLabel* reasonText() const { return reason_; }
    QLabel* explanationText() const { return explanation_; }
    UsageSharingView* sharing() const { return sharing_; }

private:
    void render();
    void showLastChecked();
    void followAging();
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    std::function<Date()> clock_;
    AwaitableClock* timers_ = nullptr;
    ClockedRedraw aging_;
    std::shared_ptr<AppUpdates> shown_;
    QLabel* updatesLabel_ = nullptr;
    QWidget* controls_ = nullptr;
    QCheckBox* checks_ = nullptr;
    QCheckBox* installs_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QLabel* lastChecked_ = nullptr;
    QLabel* reason_ = nullptr;
    QLabel* explanation_ = nullptr;
    QWidget* usageRow_ = nullptr;
    UsageSharingView* sharing_ = nullptr;
};

}  // namespace kestrow
