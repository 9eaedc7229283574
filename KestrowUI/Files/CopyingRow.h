#pragma once

#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QToolButton;

namespace kestrow {

// One copy into the tree still under way: its title, a stop button, and its progress (a bar with
// "1.2 MB of 3.4 MB", or a running bar while the total is unknown).
class CopyingRow final : public QWidget {
public:
    CopyingRow(std::function<void()> stop, QWidget* parent = nullptr);

    void setCopy(const WorkspaceFiles::Copying& copy);
    // Decimal units; what is done never reads as more than the whole.
    static std::string amount(std::int64_t done, std::int64_t of);

    QProgressBar* bar() const { return bar_; }
    QLabel* amountLabel() const { return amount_; }
    QToolButton* stopButton() const { return stop_; }

private:
    QLabel* title_ = nullptr;
    QToolButton* stop_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* amount_ = nullptr;
};

}  // namespace kestrow
