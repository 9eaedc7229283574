/*
 * Builds the dialog for adding a remote computer and keeps it in step with its AddMachineModel.
 * The widgets' signals pass edits to the model, and render() copies the model's values back, so
 * the slots need not update other widgets. One button serves for both Test and Add, as the model's
 * action decides. Reading hosts, adding and asking for the sign-in command run as detached tasks;
 * those that need the sheet after a wait reach it through a QPointer, which is null once the sheet
 * is destroyed.
 */
#include "KestrowUI/Machines/AddMachineSheet.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/AddMachineModel.h"
#include "KestrowUI/Machines/MachineChecklistView.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Machines/MachineWordingChecks.h"
#include "KestrowUI/Machines/SignInSheet.h"

#include <QCompleter>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace kestrow {

// Title and state come from the model alone: a good test gives an enabled Add, and a running add
// gives a disabled one.
AddMachineSheet::Default AddMachineSheet::defaultButton(const AddMachineModel& model) {
    if (model.action() == AddMachineModel::Action::add) return {"Add", model.canAdd()};
    return {"Test", model.canTest()};
}

AddMachineSheet::AddMachineSheet(std::shared_ptr<AddMachineModel> model, MachineIconPicker::Owners iconOwners,
                                 std::shared_ptr<AwaitableClock> timers, std::function<void()> onDone, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      owners_(std::move(iconOwners)),
      timers_(std::move(timers)),
      onDone_(std::move(onDone)) {
    setWindowTitle("Add a Remote Computer");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    auto* title = new QLabel("Add a Remote Computer", this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    auto* form = new QFormLayout();
    auto* destinationRow = new QHBoxLayout();
    destinationRow->setSpacing(4);
    destination_ = new QLineEdit(this);
    destination_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    destination_->setPlaceholderText("mini  or  ana@192.168.1.20");
    destination_->setAccessibleName("Destination");
    // render() casts the completer's model back to QStringListModel to refill it; with another
    // type the cast fails and the suggestions stay empty.
    auto* completer = new QCompleter(new QStringListModel(this), destination_);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    destination_->setCompleter(completer);
    destinationRow->addWidget(destination_, 1);
    hosts_ = new QToolButton(this);
    hosts_->setAutoRaise(true);
    hosts_->setIcon(MachineSymbols::icon("chevron.down", 14, palette().color(QPalette::WindowText)));
    hosts_->setToolTip("Hosts in your ssh config");
    hosts_->setAccessibleName("Hosts in your ssh config");
    hostsMenu_ = new QMenu(hosts_);
    hosts_->setMenu(hostsMenu_);
    hosts_->setPopupMode(QToolButton::InstantPopup);
    destinationRow->addWidget(hosts_);
    form->addRow("Destination:", destinationRow);
    name_ = new QLineEdit(this);
    name_->setAccessibleName("Name");
    form->addRow("Name:", name_);
    icon_ = new QToolButton(this);
    icon_->setFixedSize(28, 20);
    icon_->setIconSize(QSize(16, 16));
    icon_->setToolTip("Choose this computer's icon");
    icon_->setAccessibleName("Icon");
    form->addRow("Icon:", icon_);
    layout->addLayout(form);

    explanation_ = new QLabel(
        "Test checks the computer first. Nothing is saved until Add, and Moorwick installs nothing there.", this);
    explanation_->setWordWrap(true);
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    divider_ = divider;
    layout->addWidget(divider_);
    checklist_ = new MachineChecklistView(this);
    layout->addWidget(checklist_);
    error_ = new QLabel(this);
    error_->setWordWrap(true);
    // The message comes from an exception, and QLabel would otherwise guess whether it is rich
    // text and interpret markup in it.
    error_->setTextFormat(Qt::PlainText);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette warning = error_->palette();
    warning.setColor(QPalette::WindowText, QColor(255, 149, 0));
    error_->setPalette(warning);
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    // Buttons in a QDialog are auto-default unless told otherwise, and Cancel would then take over
    // Enter while it has the focus.
    cancel_->setAutoDefault(false);
    perform_ = new QPushButton("Test", this);
    perform_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(perform_);
    layout->addLayout(buttons);

    connect(destination_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setDestination(text.toStdString()); });
    connect(destination_, &QLineEdit::returnPressed, this, [this] { perform(); });
    // A picked completion is put into the field by the completer, which does not emit textEdited,
    // so it needs its own way to the model.
    connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& text) { model_->setDestination(text.toStdString()); });
    // textEdited and not textChanged: the latter also fires for setText(), so a suggested name
    // written by render() would count as typed and block later suggestions.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->editName(text.toStdString()); });
    connect(icon_, &QToolButton::clicked, this, [this] { pickIcon(); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // Stops a test, but not an add that is already under way.
        model_->cancel();
        if (onDone_) onDone_();
    });
    connect(perform_, &QPushButton::clicked, this, [this] { perform(); });
    // Comes last because render() uses the widgets created above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

AddMachineSheet::~AddMachineSheet() = default;

SignInSheet* AddMachineSheet::signInSheet() const { return signIn_.data(); }

// Runs at each show, so the hosts are read again when the sheet reappears. The task holds the
// model, not the sheet, while it reads; a failure is only logged, and the destination can still be
// typed.
void AddMachineSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    auto loading = [model = std::weak_ptr<AddMachineModel>(model_)](std::stop_token) -> QCoro::Task<> {
        auto held = model.lock();
        if (!held) co_return;
        try {
            co_await held->loadHosts();
        } catch (const std::exception& error) {
            Log::ui.notice("the ssh configuration's hosts could not be read: {}", error.what());
        }
    };
    detachUITask(UITask(std::move(loading), "ssh hosts"));
}

void AddMachineSheet::render() {
    const AddMachineModel& model = *model_;
    const QString destination = QString::fromStdString(model.destination());
    // setText() moves the cursor to the end, so writing back an unchanged text would disturb
    // someone typing in the middle. The name field is guarded for the same reason.
    if (destination_->text() != destination) destination_->setText(destination);
    const QString name = QString::fromStdString(model.name.get());
    if (name_->text() != name) name_->setText(name);
    // Shows the name displayName() falls back to when the field is left empty.
    name_->setPlaceholderText(QString::fromStdString(AddMachineModel::alias(model.destination())));
    icon_->setIcon(MachineSymbols::icon(model.icon.get(), 16, palette().color(QPalette::WindowText)));
    icon_->setAccessibleDescription(QString::fromStdString(MachineWording::iconName(model.icon.get())));

    const auto& hosts = model.hosts.get();
    hosts_->setVisible(!hosts.empty());
    // clear() also deletes the actions the menu owns, so entries do not pile up from one render to
    // the next.
    hostsMenu_->clear();
    QStringList names;
    for (const auto& host : hosts) {
        const QString shown = QString::fromStdString(host);
        names << shown;
        // `host` is captured by copy, as the list it refers to can be replaced before the entry is
        // clicked.
        hostsMenu_->addAction(shown, this, [this, host] {
            // Fills the field without starting a test.
            model_->setDestination(host);
        });
    }
    if (auto* list = qobject_cast<QStringListModel*>(destination_->completer()->model())) list->setStringList(names);

    const bool editing = model.phase.get().kind == AddMachineModel::Phase::Kind::editing;
    explanation_->setVisible(editing);
    divider_->setVisible(!editing);
    checklist_->setVisible(!editing);
    if (!editing) {
        std::weak_ptr<AddMachineModel> weak = model_;
        // The name lookup holds the model weakly. The sign-in callback may use `this` because the
        // checklist is a child of the sheet.
        checklist_->setInputs({model.orderedLines(), model.displayName(),
                          [weak](const MachineID& machine) -> std::optional<std::string> {
                              auto held = weak.lock();
                              return held ? held->machineName(machine) : std::nullopt;
                          },
                          model.home.get(), model.signInLine.get(), [this] { signIn(); }});
    }
    const auto& failure = model.addError.get();
    error_->setVisible(failure.has_value());
    error_->setText(failure ? QString::fromStdString(*failure) : QString());
    const Default shown = defaultButton(model);
    perform_->setText(QString::fromStdString(shown.title));
    perform_->setEnabled(shown.enabled);
    // Has to follow the changes above, since shown parts and wrapped texts decide the height.
    fitHeight();
}

void AddMachineSheet::fitHeight() {
    // Measured at the sheet's own fixed width: adjustSize() asks the wrapped texts for their height
    // at the layout's narrower natural width, and the lines they save at the real width stay behind
    // as a band.
    layout()->activate();
    // A wrapped label makes the layout's height depend on its width; without one the size hint is
    // enough. Both totals include the margins.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : layout()->totalSizeHint().height();
    resize(width(), needed);
}

// Return in the destination field arrives here whatever the button's state. The model guards
// itself: test() ignores an empty destination, and add() answers false unless canAdd() holds.
void AddMachineSheet::perform() {
    if (model_->action() == AddMachineModel::Action::test) {
        model_->test();
        return;
    }
    QPointer<AddMachineSheet> self(this);
    // Holds the model strongly, so the add can finish and report the new machine after the sheet
    // is gone.
    auto adding = [self, model = model_](std::stop_token) -> QCoro::Task<> {
        const bool added = co_await model->add();
        // A failed add leaves the sheet open, with the reason shown through `addError`.
        if (added && self && self->onDone_) self->onDone_();
    };
    // The add goes on when the sheet closes.
    detachUITask(UITask(std::move(adding), "computer add"));
}

void AddMachineSheet::pickIcon() {
    auto* popup = new QMenu(this);
    // Closing the popup by any route deletes it, along with the action and the picker it owns.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* action = new QWidgetAction(popup);
    auto* picker = new MachineIconPicker(model_->icon.get(), owners_,
                                         [this, popup](const std::string& symbol) {
                                             model_->chooseIcon(symbol);
                                             // The deletion that close() brings about is deferred
                                             // to the event loop, so the picker is not destroyed
                                             // while its own callback runs.
                                             popup->close();
                                         },
                                         popup);
    action->setDefaultWidget(picker);
    popup->addAction(action);
    // popup() returns at once, unlike exec(), and places the menu at the button's lower left
    // corner.
    popup->popup(icon_->mapToGlobal(QPoint(0, icon_->height())));
}

void AddMachineSheet::signIn() {
    QPointer<AddMachineSheet> self(this);
    auto asking = [self, model = model_](std::stop_token) -> QCoro::Task<> {
        std::optional<SignInCommand> command;
        try {
            command = co_await model->signInCommand();
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            // A refusal appears in the same label as a failed add.
            if (self) self->model_->addError.set(std::string(error.what()));
            co_return;
        }
        // The sheet may have been destroyed while the command was fetched.
        if (!self) co_return;
        // A new sheet and model for every sign-in.
        QPointer<SignInSheet> sheet;
        // The callback can come from the sign-in sheet itself, so that is deleted later and not on
        // the spot. Clearing `signIn_` makes signInSheet() answer null right away, and a second
        // call does nothing.
        sheet = new SignInSheet(*command, self->timers_, [self] {
            if (!self || !self->signIn_) return;
            self->signIn_->close();
            self->signIn_->deleteLater();
            self->signIn_.clear();
        }, self);
        // Stored before opening, so the callback finds the sheet it has to close.
        self->signIn_ = sheet;
        // open() shows it modal to its window and returns at once, so the coroutine does not block
        // here.
        sheet->open();
    };
    detachUITask(UITask(std::move(asking), "sign-in command"));
}

}  // namespace kestrow
