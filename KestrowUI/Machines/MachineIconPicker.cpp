/*
 * Builds the grid of checkable icon cells, marks each with the computers that use it, and passes a
 * clicked symbol to the caller's callback. Caption, hover help and accessible description all come
 * from the same owners map, where a missing symbol and an empty list of names mean the same. The
 * grid is built once, in the constructor; afterwards a cell is reached by its symbol.
 */
#include "KestrowUI/Machines/MachineIconPicker.h"

#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Machines/MachineWordingChecks.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrow {

// Joins the names by the rules of the default locale, so two owners in English give the icon's
// name followed by ", used by A and B"; with no owner the name stands alone.
std::string MachineIconPicker::help(const std::string& symbol, const Owners& owners) {
    std::string text = MachineWording::iconName(symbol);
    auto found = owners.find(symbol);
    if (found == owners.end() || found->second.empty()) return text;
    QStringList names;
    for (const auto& name : found->second) names << QString::fromStdString(name);
    return text + ", used by " + QLocale().createSeparatedList(names).toStdString();
}

// Gives only the first owner; the others appear in the help. The space keeps the text from being
// empty when nobody uses the icon.
std::string MachineIconPicker::caption(const std::string& symbol, const Owners& owners) {
    auto found = owners.find(symbol);
    return found == owners.end() || found->second.empty() ? std::string(" ") : found->second.front();
}

MachineIconPicker::MachineIconPicker(std::string selection, Owners owners, std::function<void(const std::string&)> choose,
                                     QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(370);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    auto* title = new QLabel("Icon", this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    const QColor colour = palette().color(QPalette::WindowText);
    int index = 0;
    for (const auto& symbol : MachinesModel::icons) {
        auto* cell = new QToolButton(this);
        cell->setObjectName(QString::fromStdString(symbol));
        cell->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        cell->setIcon(MachineSymbols::icon(symbol, 20, colour));
        cell->setIconSize(QSize(20, 20));
        // Cut to 56 pixels, less than the 64 of the cell, so a long name ends in an ellipsis; the
        // tooltip still has it in full.
        const QString under = fontMetrics().elidedText(QString::fromStdString(caption(symbol, owners)), Qt::ElideRight, 56);
        cell->setText(under);
        cell->setFixedSize(64, 50);
        cell->setCheckable(true);
        cell->setChecked(symbol == selection);
        cell->setAutoRaise(true);
        cell->setToolTip(QString::fromStdString(help(symbol, owners)));
        cell->setAccessibleName(QString::fromStdString(MachineWording::iconName(symbol)));
        auto found = owners.find(symbol);
        if (found != owners.end() && !found->second.empty()) {
            QStringList names;
            for (const auto& name : found->second) names << QString::fromStdString(name);
            cell->setAccessibleDescription("Used by " + QLocale().createSeparatedList(names));
        }
        connect(cell, &QToolButton::clicked, this, [choose, symbol, cell] {
            // A click toggles a checkable button, so clicking the current icon would uncheck it;
            // this sets it back before the choice is reported.
            cell->setChecked(true);
            if (choose) choose(symbol);
        });
        cells_[symbol] = cell;
        // Fills rows of five from the left: index 7 goes to row 1, column 2.
        grid->addWidget(cell, index / 5, index % 5);
        ++index;
    }
    layout->addLayout(grid);
    auto* note = new QLabel("An icon another computer has is marked with its name. Two computers can share one.", this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
}

QToolButton* MachineIconPicker::cell(const std::string& symbol) const {
    auto found = cells_.find(symbol);
    return found == cells_.end() ? nullptr : found->second;
}

}  // namespace kestrow
