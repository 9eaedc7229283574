/*
 * Builds the New Session form's widgets once, then fills them from the model on each render. Picks
 * and clicks are written to the model or passed to the actions given to the constructor, and
 * render() shows what the model then holds. The pop-ups are emptied and refilled each time, so a
 * folder row is matched by the key stored with it and not by its position. A flag and signal
 * blockers keep a refill from being taken for a pick.
 */
#include "KestrowUI/NewSession/NewSessionForm.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowUI/Base/ElidedComboBox.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/NewSession/NewSessionModel.h"
#include "KestrowUI/NewSession/NewSessionSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* noteLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Set by role and not as a fixed colour, so the note follows the palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.92);
    label->setFont(small);
    return label;
}

// Without a text the label is hidden, which also takes it out of its layout, so no gap is left.
// The mark is put straight before the text and must bring its own space.
void setNote(QLabel* label, const std::optional<std::string>& text, const QString& mark) {
    label->setVisible(text.has_value());
    if (text) label->setText(mark + QString::fromStdString(*text));
}

// Adds a header row that cannot be picked, as a section title of a pop-up menu.
void addHeader(QComboBox* picker, const QString& title) {
    picker->addItem(title);
    // Relies on the picker keeping the QStandardItemModel a combo box starts with; the item flags
    // and font are reached through it.
    auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    auto* item = items->item(picker->count() - 1);
    item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    QFont bold = item->font();
    bold.setBold(true);
    item->setFont(bold);
}

// Greys out the row added last, so it must be called straight after addItem(). The row stays in
// view but can be picked neither by mouse nor by keyboard.
void disableLast(QComboBox* picker) {
    auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    auto* item = items->item(picker->count() - 1);
    item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
}

}  // namespace

// The key stored with each folder row. renderFolder() writes it and pickFolder() compares against
// it, so both must go through here, or a picked row would match no folder.
std::string NewSessionForm::entryValue(const NewSessionProjects& projects, const fs::path& folder) {
    return projects.key(folder);
}

NewSessionForm::NewSessionForm(NewSessionModel& model, std::function<void()> choose, std::function<void()> start,
                               std::function<void()> cancel, QWidget* parent)
    : QWidget(parent), model_(model), choose_action_(std::move(choose)) {
    // renderFolder() counts on this fixed width when it shortens the folder line.
    setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    auto* title = new QLabel(QStringLiteral("New Session"), this);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    layout->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(16);
    // Only the second column stretches, so the labels keep their own width and the controls take
    // the rest.
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    machineRowLabel_ = rowLabel(QStringLiteral("Run on:"), this);
    // The picker and its note share one cell, so renderMachines() can hide the whole row with the
    // cell and its label.
    machineCell_ = new QWidget(this);
    auto* machineColumn = new QVBoxLayout(machineCell_);
    machineColumn->setContentsMargins(0, 0, 0, 0);
    machineColumn->setSpacing(6);
    machinePicker_ = new QComboBox(machineCell_);
    machinePicker_->setAccessibleName(QStringLiteral("Run on"));
    machinePicker_->setToolTip(QStringLiteral("Where the session runs"));
    machinePicker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    machineNote_ = noteLabel(machineCell_);
    machineColumn->addWidget(machinePicker_);
    machineColumn->addWidget(machineNote_);
    grid->addWidget(machineRowLabel_, 0, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(machineCell_, 0, 1);

    auto* folderCell = new QWidget(this);
    auto* folderColumn = new QVBoxLayout(folderCell);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(5);
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    projectPicker_ = new ElidedComboBox(folderCell);
    projectPicker_->setAccessibleName(QStringLiteral("Project"));
    projectPicker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    choose_ = new QPushButton(QStringLiteral("Choose\u2026"), folderCell);
    // Return starts the session even while Choose… keeps the keyboard after the chooser closed.
    choose_->setAutoDefault(false);
    folderRow->addWidget(projectPicker_, 1);
    folderRow->addWidget(choose_);
    folderLine_ = noteLabel(folderCell);
    // The path stays on one line; renderFolder() shortens it instead of letting it wrap.
    folderLine_->setWordWrap(false);
    folderColumn->addLayout(folderRow);
    folderColumn->addWidget(folderLine_);
    grid->addWidget(rowLabel(QStringLiteral("Folder:"), this), 1, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(folderCell, 1, 1);

    auto* agentCell = new QWidget(this);
    auto* agentColumn = new QVBoxLayout(agentCell);
    agentColumn->setContentsMargins(0, 0, 0, 0);
    agentColumn->setSpacing(6);
    auto* agentRow = new QHBoxLayout;
    agentGroup_ = new QButtonGroup(this);
    for (const auto provider : allProviderIDs) {
        auto* button = new QRadioButton(QString::fromUtf8(displayName(provider).data(), static_cast<int>(displayName(provider).size())), agentCell);
        // The agent's own mark leads its name, in the primary ink.
        button->setIcon(ProviderMark::icon(provider, agentMarkSize, palette()));
        button->setIconSize(QSize(agentMarkSize, agentMarkSize));
        // The room after the name belongs to the button, so it follows the last agent too.
        button->setMinimumWidth(button->sizeHint().width() + agentNameTrailingSpace);
        // The map finds a button by its provider when rendering. The group's id is the provider's
        // own number, so a click can be cast straight back. QButtonGroup takes -1 as a request to
        // make up an id, so no provider may have that value.
        agents_.emplace(provider, button);
        agentGroup_->addButton(button, static_cast<int>(provider));
        agentRow->addWidget(button);
    }
    agentRow->addStretch(1);
    agentNote_ = noteLabel(agentCell);
    // The hold note goes with the computer's icon, so it reads as that computer's.
    auto* holdRow = new QHBoxLayout;
    holdRow->setSpacing(6);
    holdIcon_ = new QLabel(agentCell);
    holdIcon_->setAlignment(Qt::AlignTop);
    hold_ = noteLabel(agentCell);
    holdRow->addWidget(holdIcon_, 0, Qt::AlignTop);
    holdRow->addWidget(hold_, 1);
    agentColumn->addLayout(agentRow);
    agentColumn->addWidget(agentNote_);
    agentColumn->addLayout(holdRow);
    grid->addWidget(rowLabel(QStringLiteral("Agent:"), this), 2, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(agentCell, 2, 1);

    projectsRowLabel_ = rowLabel(QStringLiteral("Projects:"), this);
    projectsCell_ = new QWidget(this);
    projectsLayout_ = new QVBoxLayout(projectsCell_);
    projectsLayout_->setContentsMargins(0, 0, 0, 0);
    projectsLayout_->setSpacing(4);
    // This label lasts as long as the form and is only shown or hidden, unlike the check boxes,
    // which are made anew on each render and added below it.
    noProjects_ = new QLabel(QStringLiteral("None"), projectsCell_);
    noProjects_->setForegroundRole(QPalette::PlaceholderText);
    noProjects_->setToolTip(QStringLiteral("Projects add sessions started in their folders. This folder is in none of them."));
    projectsLayout_->addWidget(noProjects_);
    grid->addWidget(projectsRowLabel_, 3, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(projectsCell_, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    start_ = new QPushButton(QStringLiteral("Start Session"), this);
    // Return presses this button. Cancel is not an auto-default button, so it does not take Return
    // over even while it has the keyboard.
    start_->setDefault(true);
    start_->setAutoDefault(true);
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(start_);
    layout->addLayout(buttons);

    // The activated signal comes from a person's choice, not from setCurrentIndex(), so filling
    // the picker does not select a machine.
    connect(machinePicker_, &QComboBox::activated, this, [this](int index) {
        if (rendering_) return;
        const QVariant value = machinePicker_->itemData(index);
        // Stays empty when the row carries no id, which tells the model that no machine is chosen.
        std::optional<MachineID> next;
        if (value.isValid() && !value.toString().isEmpty()) next = MachineID::fromRawValue(value.toString().toStdString());
        model_.select(next);
    });
    connect(projectPicker_, &QComboBox::activated, this, [this](int index) { pickFolder(index); });
    connect(choose_, &QPushButton::clicked, this, [this] { choose_action_(); });
    // idClicked is emitted for clicks only, so the setChecked() calls in renderAgent() do not
    // write the provider back to the model.
    connect(agentGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { model_.provider.set(static_cast<ProviderID>(id)); });
    connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
    connect(start_, &QPushButton::clicked, this, [start = std::move(start)] { start(); });

    // Made last, since render() uses the widgets and the button group set up above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void NewSessionForm::renderNow() { renderer_->renderNow(); }

void NewSessionForm::render() {
    // While this is set the pickers' handlers return early, so nothing done to the widgets here
    // reaches the model as a pick.
    rendering_ = true;
    renderMachines();
    renderFolder();
    renderAgent();
    renderProjects();
    const auto known = model_.statuses();
    auto found = known.find(model_.provider.get());
    // Found in the same way as in renderAgent(), so the button and the note under the agents go by
    // the same status. A provider without a status yet counts as still being checked.
    const auto status = found == known.end() ? NewSessionAgentStatus::checking() : found->second;
    start_->setEnabled(canStart(model_.directory.get(), status, model_.machineNote()));
    rendering_ = false;
}

void NewSessionForm::renderMachines() {
    const auto choices = model_.machineChoices();
    machineRowLabel_->setVisible(!choices.empty());
    machineCell_->setVisible(!choices.empty());
    // Clearing and refilling moves the current index several times; blocked, none of those steps
    // is announced.
    const QSignalBlocker blocker(machinePicker_);
    machinePicker_->clear();
    // Stays -1 when the model's machine is not among the choices, and the picker then shows no row
    // as current.
    int current = -1;
    for (const auto& choice : choices) {
        machinePicker_->addItem(MachineSymbols::icon(choice.icon, machineIconSize, palette().color(QPalette::WindowText)),
                                QString::fromStdString(choice.title), QString::fromStdString(choice.id()));
        if (!choice.isEnabled) disableLast(machinePicker_);
        // The row just added is the last: for the third choice the count is 3 and its index 2.
        if (choice.machine == model_.machine.get()) current = machinePicker_->count() - 1;
    }
    machinePicker_->setCurrentIndex(current);
    setNote(machineNote_, model_.machineNote(), QStringLiteral("\u26a0 "));
}

void NewSessionForm::renderFolder() {
    const auto projects = model_.projects();
    const auto& directory = model_.directory.get();
    const QSignalBlocker blocker(projectPicker_);
    projectPicker_->clear();
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const auto addFolder = [&](const fs::path& folder) {
        projectPicker_->addItem(folderIcon, QString::fromStdString(projects.title(folder)),
                                QString::fromStdString(entryValue(projects, folder)));
    };
    // This is row 0 while no folder is set, which the selection by position further down counts
    // on. It carries no value, so picking it changes nothing.
    if (!directory) projectPicker_->addItem(QStringLiteral("Select a Folder"));
    if (projects.other) {
        addFolder(*projects.other);
        // Inserting at the count puts the separator after the last row.
        projectPicker_->insertSeparator(projectPicker_->count());
    }
    if (!projects.projectFolders.empty()) {
        addHeader(projectPicker_, QStringLiteral("Project Folders"));
        for (const auto& folder : projects.projectFolders) addFolder(folder);
    }
    if (!projects.recents.empty()) {
        addHeader(projectPicker_, QStringLiteral("Recent Folders"));
        for (const auto& folder : projects.recents) addFolder(folder);
    }
    // Tests the two lists only, so this row also appears when the single folder above is all there
    // is.
    if (projects.projectFolders.empty() && projects.recents.empty()) {
        projectPicker_->addItem(QStringLiteral("No Recent Folders"), QString());
        disableLast(projectPicker_);
    }
    if (directory) {
        const QString selected = QString::fromStdString(entryValue(projects, *directory));
        // Found by value because headers and separators shift the positions. With no separate
        // folder on top, one project folder and two recent ones, the second recent folder is row
        // 4: header 0, folder 1, header 2, recents 3 and 4. A folder in both lists is shown at its
        // first row, and one in no row gives -1, which leaves nothing selected.
        projectPicker_->setCurrentIndex(projectPicker_->findData(selected));
    } else {
        projectPicker_->setCurrentIndex(0);
    }
    projectPicker_->setToolTip(QString::fromStdString(directory ? projects.help(*directory) : projects.pickerHelp()));
    choose_->setToolTip(QString::fromStdString(projects.chooseHelp()));
    // Disabled only when there is both a machine name and a note about the machine; either one
    // alone leaves the button usable.
    choose_->setEnabled(!(model_.machineName() && model_.machineNote()));

    if (!directory) {
        folderLine_->setText(QStringLiteral("No folder chosen"));
        folderLine_->setToolTip(QString());
    } else {
        // A path on a machine is shortened by the home that came with the projects, as this
        // computer's home says nothing about it.
        const std::string shown = projects.machine ? MachineWording::abbreviated(FilePaths::key(*directory), projects.home)
                                                   : NewSessionSheet::abbreviated(FilePaths::key(*directory));
        // Cut in the middle, so the start of the path and the folder's own name stay in view. It
        // is measured in the form's font, while the label's font was made smaller.
        folderLine_->setText(fontMetrics().elidedText(QString::fromStdString(shown), Qt::ElideMiddle, width - 120));
        folderLine_->setToolTip(QString::fromStdString(projects.help(*directory)));
    }
}

// Turns a picked row back into a folder by comparing its key with those of the folders the model
// has now. Headers, separators and the "Select a Folder" row carry no value and end it early. If
// the folder has left the model since the rows were made, nothing matches and the directory stays
// as it was.
void NewSessionForm::pickFolder(int index) {
    if (rendering_) return;
    const QVariant value = projectPicker_->itemData(index);
    if (!value.isValid()) return;
    const std::string text = value.toString().toStdString();
    const auto projects = model_.projects();
    for (const auto& folder : projects.all()) {
        if (entryValue(projects, folder) == text) {
            model_.directory.set(folder);
            return;
        }
    }
}

void NewSessionForm::renderAgent() {
    const auto provider = model_.provider.get();
    // The group is exclusive: checking the provider's button unchecks the one before it, and
    // unchecking the current one by itself has no effect. The order of the loop therefore does not
    // matter.
    for (const auto& [each, button] : agents_) button->setChecked(each == provider);
    const auto note = model_.machineNote();
    const auto known = model_.statuses();
    auto found = known.find(provider);
    const auto status = found == known.end() ? NewSessionAgentStatus::checking() : found->second;
    // A note about the machine takes the place of both the agent's sentence and the hold note, so
    // the form does not give two reasons at once.
    const auto sentence = note ? std::nullopt : status.reason(provider, model_.machineName());
    // A ready agent has no sentence, so this is false for it. Checking and updating get the
    // hourglass, while an agent not installed or unusable gets the warning sign.
    agentNoteTransient_ = sentence && status.isTransient();
    setNote(agentNote_, sentence, agentNoteTransient_ ? QStringLiteral("\u231b ") : QStringLiteral("\u26a0 "));
    const auto hold = note ? std::nullopt : model_.holdNote();
    setNote(hold_, hold ? std::optional<std::string>(hold->text) : std::nullopt, QString());
    holdIcon_->setVisible(hold.has_value());
    if (hold) {
        // One text line high, so the icon lines up with the first line of a note that wraps. The
        // device pixel ratio keeps it sharp on dense screens.
        const int side = hold_->fontMetrics().height();
        holdIcon_->setPixmap(MachineSymbols::pixmap(hold->icon, side, palette().color(QPalette::PlaceholderText),
                                                    devicePixelRatioF()));
    }
}

// Replaces the check boxes with new ones for the model's entries. No field at all hides the whole
// row, while a field without entries keeps the row and shows "None".
void NewSessionForm::renderProjects() {
    const auto field = model_.projectsField();
    projectsRowLabel_->setVisible(field.has_value());
    projectsCell_->setVisible(field.has_value());
    // A box may be the sender of the click that led here: it goes at the next turn.
    for (auto* box : projectBoxes_) {
        projectsLayout_->removeWidget(box);
        // Hidden now because the deletion comes later; until then the old box would still be drawn
        // beside the new ones.
        box->hide();
        box->deleteLater();
    }
    // Emptied before the early return, so no pointer to a box about to be deleted is left for the
    // next render.
    projectBoxes_.clear();
    if (!field) return;
    noProjects_->setVisible(field->entries.empty());
    for (const auto& entry : field->entries) {
        auto* box = new QCheckBox(QString::fromStdString(entry.name), projectsCell_);
        box->setChecked(entry.isOn);
        box->setToolTip(QString::fromStdString(entry.reason));
        // The id is copied into the handler, as the entry is gone by the time of a click. The
        // clicked signal is not emitted by setChecked(), so setting the box above does not toggle
        // the project.
        connect(box, &QCheckBox::clicked, this, [this, id = entry.id] { model_.toggleProject(id); });
        projectsLayout_->addWidget(box);
        projectBoxes_.push_back(box);
    }
}

}  // namespace kestrow
