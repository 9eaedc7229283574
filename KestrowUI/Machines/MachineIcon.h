#pragma once

#include "KestrowUI/Machines/MachineBadge.h"

#include <QLabel>

#include <optional>

namespace kestrow {

// A computer's icon as a widget of its own, in its badge's look (dimmed, and marked while out of
// reach), in the secondary ink: for the places that lay it out beside labels. Its accessible name
// is the badge's tooltip; the tooltip is its hover help only where `showsHelp` asks for it (a
// place whose own help already names the computer leaves it off).
class MachineIcon : public QLabel {
    Q_OBJECT

public:
    MachineIcon(int size, bool showsHelp, QWidget* parent = nullptr);
    // None shows nothing and takes no room.
    void setBadge(const std::optional<MachineBadge>& badge);
    const std::optional<MachineBadge>& badge() const { return badge_; }
    int iconSize() const { return size_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void draw();

    int size_;
    bool showsHelp_;
    std::optional<MachineBadge> badge_;
};

}  // namespace kestrow
