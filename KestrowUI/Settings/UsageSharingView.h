#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrow {

class AppUpdates;

// The usage-sharing block of the update controls: the "Share usage details" toggle over the
// counters, what it shares, a note while update checks are off, and "Show What Is Sent…". The
// toggle always shows the counters' setting (a copy that cannot update itself keeps it off).
// Main thread.
class UsageSharingView final : public QWidget {
public:
    explicit UsageSharingView(std::shared_ptr<AppUpdates> updates, QWidget* parent = nullptr);

    QCheckBox* shareBox() const { return share_; }
    QLabel* checksOffNote() const { return checksOff_; }
    QPushButton* whatIsSentButton() const { return whatIsSent_; }

private:
    void render();

    std::shared_ptr<AppUpdates> updates_;
    QCheckBox* share_ = nullptr;
    QLabel* checksOff_ = nullptr;
    QPushButton* whatIsSent_ = nullptr;
};

}  // namespace kestrow
