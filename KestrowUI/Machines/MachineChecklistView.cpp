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

std::vector<MachineChecklistView::Row> MachineChecklistView::rows(const Inputs& inputs) {
    std::vector<Row> all;
    for (const auto& check : inputs.checks) {
        const auto worded = MachineWording::line(check, inputs.name, inputs.addedAs, inputs.home);
        Row row{worded.verdict, MachineWording::title(check.item()), worded.text, false};
        if (check.item() == MachineCheck::Item::reachable && inputs.signInLine) {
            row.verdict = MachineWording::Verdict::caution;
            row.text = *inputs.signInLine;
            row.signInButton = static_cast<bool>(inputs.signIn);
        }
        all.push_back(std::move(row));
    }
    return all;
}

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
    grid_->setColumnStretch(2, 1);
}

void MachineChecklistView::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    while (QLayoutItem* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int index = 0;
    for (const auto& row : rows(inputs_)) {
        auto* markLabel = new QLabel(this);
        markLabel->setFixedWidth(14);
        markLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        if (const auto shown = mark(row.verdict)) {
            markLabel->setPixmap(MachineSymbols::pixmap(shown->first, 14, markColour(row.verdict), devicePixelRatioF()));
            markLabel->setAccessibleName(QString::fromStdString(shown->second));
        } else {
            markLabel->setText("\u22ef");  // still being checked
            markLabel->setForegroundRole(QPalette::PlaceholderText);
        }
        auto* title = new QLabel(QString::fromStdString(row.title), this);
        title->setForegroundRole(QPalette::PlaceholderText);
        title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QWidget* detail = selectable(row.text, this);
        if (row.signInButton) {
            auto* column = new QWidget(this);
            auto* layout = new QVBoxLayout(column);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            detail->setParent(column);
            layout->addWidget(detail);
            auto* button = new QPushButton("Sign In\u2026", column);
            button->setObjectName("signIn");
            connect(button, &QPushButton::clicked, this, [this] {
                if (inputs_.signIn) inputs_.signIn();
            });
            layout->addWidget(button, 0, Qt::AlignLeft);
            detail = column;
        }
        grid_->addWidget(markLabel, index, 0, Qt::AlignTop);
        grid_->addWidget(title, index, 1, Qt::AlignTop);
        grid_->addWidget(detail, index, 2);
        // Rows made while the list is up show at once, not at the layout's later turn.
        for (QWidget* part : {static_cast<QWidget*>(markLabel), static_cast<QWidget*>(title), detail}) part->show();
        ++index;
    }
}

}  // namespace kestrow
