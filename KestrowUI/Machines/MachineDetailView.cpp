/*
 * Shows one machine's settings in a scrolling page and sends the person's edits and requests to
 * the machine service. The constructor builds the lasting widgets once; update() stores a new
 * status and render() redraws what depends on it. Edits go through change(), which runs the
 * service call in the background and reports a failure in the page. status_ is not altered by an
 * edit: it stays as it is until update() brings another status. The background tasks may outlive
 * the view, so those that come back to it hold a QPointer and test it first.
 */
#include "KestrowUI/Machines/MachineDetailView.h"

#include "KestrowCore/Remote/MachineService.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/AddMachineModel.h"
#include "KestrowUI/Machines/MachineChecklistView.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Machines/MachineWordingChecks.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Machines/RemoteToolSettings.h"
#include "KestrowUI/Machines/SignInSheet.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace kestrow {

namespace {

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Plain text, because these labels also show error messages and machine names, which must appear
// literally.
QLabel* wrapping(QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

// Which buttons a state offers, in order, and whether the busy bar shows. A machine that needs a
// sign-in gets Sign In and Disconnect; one that needs the person for another reason gets Connect
// alone. Connecting and connected both offer Disconnect, and only connecting sets progress.
MachineDetailView::Connection MachineDetailView::connection(const MachineState& state) {
    switch (state.kind) {
        case MachineState::Kind::off:
        case MachineState::Kind::unreachable: return {{Button::connect}, false};
        case MachineState::Kind::needsYou:
            if (state.attention.kind == MachineAttention::Kind::signIn) return {{Button::signIn, Button::disconnect}, false};
            return {{Button::connect}, false};
        case MachineState::Kind::connecting: return {{Button::disconnect}, true};
        case MachineState::Kind::connected: break;
    }
    return {{Button::disconnect}, false};
}

// Groups the names of the other machines by icon, leaving out the one being edited: if mini and
// studio both use "desktopcomputer", that key holds both names, in the order of statuses.
MachineIconPicker::Owners MachineDetailView::othersIcons(const std::vector<MachineStatus>& statuses, const MachineID& machine) {
    MachineIconPicker::Owners owners;
    for (const auto& status : statuses) {
        if (status.id() != machine) owners[status.machine.icon].push_back(status.machine.name);
    }
    return owners;
}

// The name is trimmed before the test, so " mini " is sent as "mini" and a field of spaces counts
// as empty and gives nullopt.
std::optional<std::string> MachineDetailView::nameToSend(const std::string& typed) {
    std::string name = AddMachineModel::trimmed(typed);
    if (name.empty()) return std::nullopt;
    return name;
}

// machines may be null: the page is still drawn, the agents' settings get a null service, and
// edits, connecting and signing in do nothing.
MachineDetailView::MachineDetailView(MachineStatus status, std::shared_ptr<MachinesModel> machines,
                                     std::shared_ptr<AwaitableClock> timers, std::function<void()> remove, QWidget* parent)
    : QScrollArea(parent),
      status_(std::move(status)),
      machines_(std::move(machines)),
      timers_(std::move(timers)),
      remove_action_(std::move(remove)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);
    // The content is never squeezed below what its sections need: it scrolls instead.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    icon_ = new QToolButton(content);
    icon_->setFixedSize(44, 40);
    icon_->setIconSize(QSize(26, 26));
    icon_->setToolTip("Choose this computer's icon");
    header->addWidget(icon_);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    name_ = new QLineEdit(content);
    name_->setAccessibleName("Name");
    name_->setFrame(false);
    QFont title = name_->font();
    // Scaled from the field's own font, so a 10 point font gives a 14 point title.
    title.setPointSizeF(title.pointSizeF() * 1.4);
    title.setWeight(QFont::DemiBold);
    name_->setFont(title);
    titles->addWidget(name_);
    stateLine_ = wrapping(content, true);
    titles->addWidget(stateLine_);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    auto* form = new QFormLayout();
    auto* destinationColumn = new QVBoxLayout();
    destinationColumn->setSpacing(3);
    destination_ = new QLineEdit(content);
    destination_->setAccessibleName("Destination");
    destination_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    destinationColumn->addWidget(destination_);
    auto* note = wrapping(content, true);
    note->setText("What ssh is given. Checked again at the next connect.");
    destinationColumn->addWidget(note);
    form->addRow("Destination:", destinationColumn);
    autoConnect_ = new QCheckBox("Connect automatically", content);
    form->addRow("", autoConnect_);
    layout->addLayout(form);

    connectionRow_ = new QHBoxLayout();
    connectionRow_->setSpacing(8);
    layout->addLayout(connectionRow_);

    checklistSection_ = new QWidget(content);
    auto* checklistLayout = new QVBoxLayout(checklistSection_);
    checklistLayout->setContentsMargins(0, 0, 0, 0);
    checklistLayout->setSpacing(8);
    checklistLayout->addWidget(headline("Checklist, as it last ran", checklistSection_));
    checklist_ = new MachineChecklistView(checklistSection_);
    checklistLayout->addWidget(checklist_);
    layout->addWidget(checklistSection_);

    layout->addWidget(headline("Agents there", content));
    // Kept in tools_ so that render() can hand each one the new status.
    for (const auto provider : allProviderIDs) {
        auto* tool = new RemoteToolSettings(provider, status_, machines_ ? machines_->service : nullptr, timers_, content);
        tools_.push_back(tool);
        layout->addWidget(tool);
    }
    auto* extra = wrapping(content, true);
    extra->setText("Extra arguments are set in Settings \u203a Agents, and apply on every computer.");
    layout->addWidget(extra);

    layout->addWidget(headline("Copy on this computer", content));
    copy_ = wrapping(content);
    layout->addWidget(copy_);

    problem_ = wrapping(content);
    // QLabel draws its text in the WindowText colour, so changing that role tints this label
    // alone.
    QPalette warning = problem_->palette();
    warning.setColor(QPalette::WindowText, QColor(255, 149, 0));
    problem_->setPalette(warning);
    problem_->hide();
    layout->addWidget(problem_);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    remove_ = new QPushButton("Remove Computer\u2026", content);
    bottom->addWidget(remove_);
    layout->addLayout(bottom);
    layout->addStretch(1);
    setWidget(content);

    // Both fields are filled here and not in render(), so a status that arrives while the person
    // is typing does not overwrite the text.
    name_->setText(QString::fromStdString(status_.machine.name));
    destination_->setText(QString::fromStdString(status_.machine.destination));
    connect(name_, &QLineEdit::returnPressed, this, [this] {
        if (auto name = nameToSend(name_->text().toStdString())) {
            change(MachineChange::name(*name));
        } else {
            // An empty name is not sent; the field goes back to the name in the current status.
            name_->setText(QString::fromStdString(status_.machine.name));
        }
    });
    connect(destination_, &QLineEdit::returnPressed, this, [this] {
        // Unlike the name, an empty destination is sent too; an exception from the service ends up
        // in showProblem() by way of change().
        change(MachineChange::destination(AddMachineModel::trimmed(destination_->text().toStdString())));
    });
    // clicked fires for the person's action but not for setChecked(). With toggled, render()
    // ticking the box would send the status back as a new edit.
    connect(autoConnect_, &QCheckBox::clicked, this, [this](bool on) { change(MachineChange::connectsByItself(on)); });
    connect(icon_, &QToolButton::clicked, this, [this] { pickIcon(); });
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (remove_action_) remove_action_();
    });
    // Comes last because it uses the widgets made above.
    render();
}

MachineDetailView::~MachineDetailView() = default;

void MachineDetailView::update(const MachineStatus& status) {
    // render() deletes and remakes the connection buttons, so an equal status is dropped before it
    // gets there.
    if (status == status_) return;
    status_ = status;
    render();
}

void MachineDetailView::render() {
    const QColor text = palette().color(QPalette::WindowText);
    icon_->setIcon(MachineSymbols::icon(status_.machine.icon, 26, text));
    icon_->setAccessibleDescription(QString::fromStdString(MachineWording::iconName(status_.machine.icon)));
    stateLine_->setText(QString::fromStdString(MachineWording::stateLine(status_)));
    autoConnect_->setChecked(status_.machine.autoConnect);

    // Emptied first because it holds plain pointers to the buttons that the loop deletes.
    buttons_.clear();
    // takeAt() gives up ownership of the item, so both it and its widget are deleted here. The
    // stretch has no widget, and deleting null does nothing. The loop ends when takeAt(0) returns
    // null for an empty row.
    while (QLayoutItem* item = connectionRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Connection shown = connection(status_.state);
    for (const auto button : shown.buttons) {
        const char* title = button == Button::connect ? "Connect" : button == Button::disconnect ? "Disconnect" : "Sign In\u2026";
        auto* pressed = new QPushButton(title, widget());
        // button is captured by value, since the loop variable is gone by the time of a click.
        connect(pressed, &QPushButton::clicked, this, [this, button] {
            if (button == Button::connect) connectMachine();
            if (button == Button::disconnect) disconnectMachine();
            if (button == Button::signIn) signIn();
        });
        connectionRow_->addWidget(pressed);
        pressed->show();
        buttons_.push_back(pressed);
    }
    if (shown.progress) {
        auto* busy = new QProgressBar(widget());
        // A range of 0 to 0 makes QProgressBar show a busy animation, as there is no measure of
        // how far a connection has come.
        busy->setRange(0, 0);
        busy->setFixedSize(60, 8);
        busy->setTextVisible(false);
        connectionRow_->addWidget(busy);
    }
    // Added each time, since the loop above took the old one out; it keeps the buttons at the
    // left.
    connectionRow_->addStretch(1);

    checklistSection_->setVisible(!status_.checklist.empty());
    if (!status_.checklist.empty()) {
        // The checklist stores this function with its inputs. The weak pointer keeps it from
        // holding the model alive; once the model is gone the lookup gives nullopt.
        std::weak_ptr<MachinesModel> weak = machines_;
        // The last two inputs are empty, so the reachable row here shows its own result and no
        // Sign In button; that button belongs to the connection row. The home folder is passed
        // only once facts are known.
        checklist_->setInputs({status_.checklist, status_.machine.name,
                          [weak](const MachineID& machine) -> std::optional<std::string> {
                              auto model = weak.lock();
                              return model ? std::optional(model->name(machine)) : std::nullopt;
                          },
                          status_.facts ? std::optional(status_.facts->home) : std::nullopt, std::nullopt, {}});
    }
    for (auto* tool : tools_) tool->update(status_);
    copy_->setText(QString::fromStdString(MachineWording::mirrorSentence(status_.machine.name, status_.mirror.bytesOnDisk)));
}

// nullopt both hides the line and clears its text, so a change that succeeds removes the message
// of an earlier one that failed.
void MachineDetailView::showProblem(const std::optional<std::string>& problem) {
    problem_->setVisible(problem.has_value());
    problem_->setText(problem ? QString::fromStdString(*problem) : QString());
}

// Needs a model with a service; otherwise the edit is dropped. The service, machine id and edit
// are copied into the task when it is made, so the background work never reads the view, even if
// update() replaces status_ meanwhile.
void MachineDetailView::change(MachineChange edit) {
    if (!machines_ || !machines_->service) return;
    QPointer<MachineDetailView> self(this);
    auto changing = [self, service = machines_->service, machine = status_.machine.id, edit](std::stop_token) -> QCoro::Task<> {
        auto applying = [service, machine, edit] { service->update(machine, edit); };
        std::optional<std::string> problem;
        try {
            co_await inBackground(applying);
        } catch (const CancellationError&) {
            // A cancelled change leaves the problem line as it was.
            co_return;
        } catch (const std::exception& error) {
            problem = error.what();
        }
        // The view may have been deleted while the service worked; the QPointer is then null and
        // the outcome is dropped.
        if (self) self->showProblem(problem);
    };
    detachUITask(UITask(std::move(changing), "computer change"));
}

void MachineDetailView::connectMachine() {
    if (!machines_ || !machines_->service) return;
    // Captures nothing of the view and reads no result: the buttons change when update() brings
    // the new state.
    auto connecting = [service = machines_->service, machine = status_.machine.id](std::stop_token) -> QCoro::Task<> {
        auto asking = [service, machine] { service->connect(machine); };
        co_await inBackground(asking);
    };
    detachUITask(UITask(std::move(connecting), "computer connect"));
}

void MachineDetailView::disconnectMachine() {
    if (!machines_ || !machines_->service) return;
    auto disconnecting = [service = machines_->service, machine = status_.machine.id](std::stop_token) -> QCoro::Task<> {
        auto asking = [service, machine] { service->disconnect(machine); };
        co_await inBackground(asking);
    };
    detachUITask(UITask(std::move(disconnecting), "computer disconnect"));
}

// Runs in two steps: the service is asked in the background for the sign-in command, then a sheet
// is opened with it. If asking fails, the message goes to the problem line and no sheet appears.
void MachineDetailView::signIn() {
    if (!machines_ || !machines_->service) return;
    QPointer<MachineDetailView> self(this);
    // Uses the destination of the current status, not text typed in the field but not yet sent.
    auto asking = [self, service = machines_->service, destination = status_.machine.destination](std::stop_token) -> QCoro::Task<> {
        auto command = [service, destination] { return service->signIn(destination); };
        std::optional<SignInCommand> answered;
        try {
            answered = co_await inBackground(command);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            if (self) self->showProblem(std::string(error.what()));
            co_return;
        }
        // Tested again after the wait, because the sheet takes the view as its parent and reads
        // its timers. answered holds a value here, as both handlers return.
        if (!self) co_return;
        auto* sheet = new SignInSheet(*answered, self->timers_, [self] {
            if (!self) return;
            if (self->signIn_) {
                self->signIn_->close();
                // deleteLater() waits for the event loop, so the sheet, which holds this function,
                // is not destroyed while the function runs. Clearing signIn_ at once matters for
                // the same reason: the pointer would stay set until the deletion.
                self->signIn_->deleteLater();
                self->signIn_.clear();
            }
            // Signed in or not, the machine is asked to connect.
            self->connectMachine();
        }, self);
        // Set before the sheet opens, so the function above finds the sheet to close whenever it
        // is called.
        self->signIn_ = sheet;
        // open() returns at once and blocks only the parent window, so the task ends here while
        // the sheet stays up.
        sheet->open();
    };
    detachUITask(UITask(std::move(asking), "sign-in command"));
}

void MachineDetailView::pickIcon() {
    auto* popup = new QMenu(this);
    // The menu is made anew for each press and deletes itself on closing, taking the action and
    // the picker with it.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* action = new QWidgetAction(popup);
    // Without a model there are no other machines to name, so the picker gets no owners.
    const auto owners = othersIcons(machines_ ? machines_->statusList.get() : std::vector<MachineStatus>{}, status_.id());
    auto* picker = new MachineIconPicker(status_.machine.icon, owners,
                                         [this, popup](const std::string& symbol) {
                                             // Qt puts off the deletion that closing causes, so
                                             // this function and the symbol can still be used in
                                             // the next line.
                                             popup->close();
                                             change(MachineChange::icon(symbol));
                                         },
                                         popup);
    action->setDefaultWidget(picker);
    popup->addAction(action);
    // Opens with its corner at the button's lower left: the button is 40 high, so the point (0,
    // 40) is mapped to the screen. popup() does not wait for a choice.
    popup->popup(icon_->mapToGlobal(QPoint(0, icon_->height())));
}

}  // namespace kestrow
