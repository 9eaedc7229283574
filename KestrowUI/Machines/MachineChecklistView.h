#pragma once

#include "KestrowModel/MachineCheck.h"
#include "KestrowUI/Machines/MachineWordingChecks.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;

namespace kestrow {

// The results of checking a computer: one row per check with its mark, title and sentence; the
// reachable row shows what ssh asked, and a Sign In… button, while the computer needs the person.
class MachineChecklistView final : public QWidget {
public:
    struct Inputs {
        std::vector<MachineCheck> checks;
        std::string name;
        std::function<std::optional<std::string>(const MachineID&)> addedAs;
        std::optional<std::string> home;
        std::optional<std::string> signInLine;
        std::function<void()> signIn;
    };
    // One drawn row.
    struct Row {
        MachineWording::Verdict verdict = MachineWording::Verdict::pending;
        std::string title;
        std::string text;
        bool signInButton = false;
        bool operator==(const Row&) const = default;
    };
    static std::vector<Row> rows(const Inputs& inputs);
    // The mark's symbol and accessible name; none for pending (a spinner).
    static std::optional<std::pair<std::string, std::string>> mark(MachineWording::Verdict verdict);

    explicit MachineChecklistView(QWidget* parent = nullptr);
    void setInputs(Inputs inputs);

private:
    // A row's widgets as drawn: `detail` is `text`, or the column holding it over the Sign In… button.
    struct ShownRow {
        QLabel* mark = nullptr;
        QLabel* title = nullptr;
        QLabel* text = nullptr;
        QWidget* detail = nullptr;
        Row row;
    };
    ShownRow makeRow(const Row& row, int index);
    void updateRow(ShownRow& shown, const Row& row);
    void removeRow(const ShownRow& shown);
    void showMark(QLabel& label, MachineWording::Verdict verdict);

    QGridLayout* grid_;
    Inputs inputs_;
    std::vector<ShownRow> shown_;
};

}  // namespace kestrow
