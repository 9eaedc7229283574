#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QToolButton;

namespace kestrow {

// The grid of the fourteen machine icons from which a computer's icon is chosen; an icon another
// computer has is marked with its name.
class MachineIconPicker final : public QWidget {
public:
    using Owners = std::map<std::string, std::vector<std::string>>;

    // The cell's hover help: the icon's spoken name, and who uses it.
    static std::string help(const std::string& symbol, const Owners& owners);
    // The line under the symbol: the first user's name, or a space.
    static std::string caption(const std::string& symbol, const Owners& owners);

    MachineIconPicker(std::string selection, Owners owners, std::function<void(const std::string&)> choose,
                      QWidget* parent = nullptr);

    QToolButton* cell(const std::string& symbol) const;

private:
    std::map<std::string, QToolButton*> cells_;
};

}  // namespace kestrow
