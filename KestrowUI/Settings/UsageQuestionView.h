#pragma once

#include <QDialog>

#include <memory>

class QPushButton;

namespace kestrow {

class UsageQuestion;

// "Share usage details?" over one main window, with "Show What Is Sent…", "Don’t Share" (also
// Escape) and "Share"; Return answers nothing. Only an answer closes it. Main thread.
class UsageQuestionView final : public QDialog {
public:
    explicit UsageQuestionView(std::shared_ptr<UsageQuestion> question, QWidget* parent = nullptr);

    static const char* const body;

    QPushButton* shareButton() const { return share_; }
    QPushButton* dontShareButton() const { return dontShare_; }
    QPushButton* whatIsSentButton() const { return whatIsSent_; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void answer(bool share);

    std::shared_ptr<UsageQuestion> question_;
    QPushButton* share_ = nullptr;
    QPushButton* dontShare_ = nullptr;
    QPushButton* whatIsSent_ = nullptr;
    bool answered_ = false;
};

}  // namespace kestrow
