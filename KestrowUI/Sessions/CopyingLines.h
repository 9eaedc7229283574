#pragma once

#include "KestrowUI/Machines/MachineBadge.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;

namespace kestrow {

class ElidedLabel;
class MachineIcon;

// One line under the list's header for each computer whose sessions are being copied here now:
// a mini spinner, the computer's icon (its help off: the line names it), then the sentence, cut in
// the middle. Nothing while none is copied.
class CopyingLines : public QWidget {
public:
    using Line = std::pair<std::string, std::optional<MachineBadge>>;
    struct Row {
        QWidget* row = nullptr;
        QProgressBar* spinner = nullptr;
        MachineIcon* icon = nullptr;
        ElidedLabel* line = nullptr;
    };
    static constexpr int iconSize = 10;

    explicit CopyingLines(QWidget* parent = nullptr);
    void show(const std::vector<Line>& lines);
    const std::vector<Row>& rows() const { return rows_; }
    // The sentences, one a line.
    QString text() const;

private:
    Row makeRow();

    std::vector<Line> shown_;
    std::vector<Row> rows_;
};

}  // namespace kestrow
