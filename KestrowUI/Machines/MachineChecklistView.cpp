/*
 * Draws check results as a grid of mark, title and sentence, and touches only what differs from
 * one set of inputs to the next. rows() turns the inputs into plain Row values; setInputs()
 * compares these with shown_, the rows already on screen, and makes, rebuilds, updates or removes
 * widgets to match. A row's index in shown_ is also its grid row, so the list grows and shrinks at
 * its end.
 */
#include "KestrowUI/Machines/MachineChecklistView.h"

#include "KestrowUI/Machines/MachineSymbols.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

QColor markColour(MachineWording::Verdict verdict) {
    switch (verdict) {
        case MachineWording::Verdict::passed: return QColor(52, 199, 89);
        case MachineWording::Verdict::caution: return QColor(255, 149, 0);
        case MachineWording::Verdict::failed: return QColor(255, 59, 48);
        case MachineWording::Verdict::pending: break;
    }
    return QColor(128, 128, 128);
}

// Plain text keeps a sentence that holds markup characters literal, where QLabel could otherwise
// take it for rich text.
QLabel* selectable(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

// One row for each check, in the order given; no checks give no rows.
std::vector<MachineChecklistView::Row> MachineChecklistView::rows(const Inputs& inputs) {
    std::vector<Row> all;
    for (const auto& check : inputs.checks) {
        const auto worded = MachineWording::line(check, inputs.name, inputs.addedAs, inputs.home);
        Row row{worded.verdict, MachineWording::title(check.item()), worded.text, false};
        // A sign-in request outranks the check's own result: a failed reachable check turns into a
        // caution with the sign-in line as its text. The button also needs a function to call, so
        // a line without one gives the words alone.
        if (check.item() == MachineCheck::Item::reachable && inputs.signInLine) {
            row.verdict = MachineWording::Verdict::caution;
            row.text = *inputs.signInLine;
            row.signInButton = static_cast<bool>(inputs.signIn);
        }
        all.push_back(std::move(row));
    }
    return all;
}

// nullopt tells showMark() to draw dots in place of a symbol.
std::optional<std::pair<std::string, std::string>> MachineChecklistView::mark(MachineWording::Verdict verdict) {
    switch (verdict) {
        case MachineWording::Verdict::passed: return std::pair<std::string, std::string>{"checkmark.circle.fill", "Passed"};
        case MachineWording::Verdict::caution: return std::pair<std::string, std::string>{"exclamationmark.triangle.fill", "Note"};
        case MachineWording::Verdict::failed: return std::pair<std::string, std::string>{"xmark.circle.fill", "Failed"};
        case MachineWording::Verdict::pending: break;
    }
    return std::nullopt;
}

MachineChecklistView::MachineChecklistView(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
    setObjectName("checklist");
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(6);
    // The sentence column takes the spare width; marks and titles get none of it.
    grid_->setColumnStretch(2, 1);
}

void MachineChecklistView::setInputs(Inputs inputs) {
    // Stored even when no row changes: the Sign In button reads inputs_.signIn at the click, so a
    // row that is kept still calls the newest function.
    inputs_ = std::move(inputs);
    // A test's lines come one at a time and the sheet renders for each: only rows that changed
    // are redrawn, so the list's labels are not all made, wrapped and laid out again every time.
    const std::vector<Row> wanted = rows(inputs_);
    // Surplus rows go from the back: with five shown and three wanted, indexes 4 and 3 are removed
    // and the rest keep their grid rows.
    while (shown_.size() > wanted.size()) {
        removeRow(shown_.back());
        shown_.pop_back();
    }
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        if (index == shown_.size()) {
            shown_.push_back(makeRow(wanted[index], static_cast<int>(index)));
        } else if (shown_[index].row.signInButton != wanted[index].signInButton) {
            // Gaining or losing the button changes which widgets the row consists of, which
            // updateRow() cannot do, so the row is made anew in the same grid row.
            removeRow(shown_[index]);
            shown_[index] = makeRow(wanted[index], static_cast<int>(index));
        } else if (shown_[index].row != wanted[index]) {
            updateRow(shown_[index], wanted[index]);
        }
    }
}

MachineChecklistView::ShownRow MachineChecklistView::makeRow(const Row& row, int index) {
    ShownRow shown;
    shown.mark = new QLabel(this);
    shown.mark->setFixedWidth(14);
    shown.mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    shown.title = new QLabel(this);
    shown.title->setForegroundRole(QPalette::PlaceholderText);
    shown.title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    shown.text = selectable(row.text, this);
    shown.detail = shown.text;
    if (row.signInButton) {
        auto* column = new QWidget(this);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        shown.text->setParent(column);
        layout->addWidget(shown.text);
        auto* button = new QPushButton("Sign In\u2026", column);
        button->setObjectName("signIn");
        connect(button, &QPushButton::clicked, this, [this] {
            if (inputs_.signIn) inputs_.signIn();
        });
        layout->addWidget(button, 0, Qt::AlignLeft);
        // The column now owns the label, so the column is what gets placed, shown and later
        // deleted.
        shown.detail = column;
    }
    showMark(*shown.mark, row.verdict);
    shown.title->setText(QString::fromStdString(row.title));
    shown.row = row;
    grid_->addWidget(shown.mark, index, 0, Qt::AlignTop);
    grid_->addWidget(shown.title, index, 1, Qt::AlignTop);
    grid_->addWidget(shown.detail, index, 2);
    // Rows made while the list is up show at once, not at the layout's later turn.
    for (QWidget* part : {static_cast<QWidget*>(shown.mark), static_cast<QWidget*>(shown.title), shown.detail}) part->show();
    return shown;
}

// Both rows must agree on signInButton, as setInputs() checks first: the new row is stored whole,
// but no button is added or taken away here.
void MachineChecklistView::updateRow(ShownRow& shown, const Row& row) {
    if (shown.row.verdict != row.verdict) showMark(*shown.mark, row.verdict);
    if (shown.row.title != row.title) shown.title->setText(QString::fromStdString(row.title));
    if (shown.row.text != row.text) shown.text->setText(QString::fromStdString(row.text));
    shown.row = row;
}

void MachineChecklistView::removeRow(const ShownRow& shown) {
    // text is left out on purpose: it is either detail itself or a child of it, so deleting detail
    // deletes it too, and listing it would delete it twice.
    for (QWidget* part : {static_cast<QWidget*>(shown.mark), static_cast<QWidget*>(shown.title), shown.detail}) {
        grid_->removeWidget(part);
        delete part;
    }
}

void MachineChecklistView::showMark(QLabel& label, MachineWording::Verdict verdict) {
    if (const auto shown = mark(verdict)) {
        label.setText(QString());
        label.setForegroundRole(QPalette::NoRole);
        label.setPixmap(MachineSymbols::pixmap(shown->first, 14, markColour(verdict), devicePixelRatioF()));
        label.setAccessibleName(QString::fromStdString(shown->second));
    } else {
        // Setting a pixmap clears a QLabel's text, so the dots must be set after this. The
        // accessible name is emptied as well, or a check that runs again would still be announced
        // with its last verdict.
        label.setPixmap(QPixmap());
        label.setAccessibleName(QString());
        label.setText("\u22ef");  // still being checked
        label.setForegroundRole(QPalette::PlaceholderText);
    }
}

}  // namespace kestrow
