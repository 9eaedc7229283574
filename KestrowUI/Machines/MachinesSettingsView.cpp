/*
 * Shows the remote computers as a list beside a panel for the selected one, and opens the dialogs
 * that go with them. Clicks write to the pane model or start its tasks; render() reads the model
 * back into the widgets, rebuilding the list and bringing the detail view, the removal question
 * and the failure alert in line with it. The add sheet is the exception: the view opens and closes
 * it without any model state. The rendering_ flag keeps signals from a list rebuild from being
 * taken for the user's choice.
 */
#include "KestrowUI/Machines/MachinesSettingsView.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/AddMachineModel.h"
#include "KestrowUI/Machines/AddMachineSheet.h"
#include "KestrowUI/Machines/MachineDetailView.h"
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Machines/MachineWordingChecks.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Machines/MachinesPaneModel.h"
#include "KestrowUI/Machines/RemoveMachineDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

QFrame* line(QFrame::Shape shape, QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(shape);
    divider->setFrameShadow(QFrame::Sunken);
    return divider;
}

}  // namespace

// Used for both the row widget and the list item that render() makes, so the two show the same
// text.
std::string MachineListRow::tooltip(const MachineStatus& status, const std::optional<MachineBadge>& badge) {
    return badge ? badge->tooltip : status.machine.name;
}

MachineListRow::MachineListRow(const MachineStatus& status, const std::optional<MachineBadge>& badge, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(8);
    // Without a badge no icon is made and no space is kept for one, so the name starts at the left
    // margin.
    if (badge) {
        // The row's own tooltip names the computer, so the icon keeps its help to itself.
        auto* icon = new MachineIcon(16, false, this);
        icon->setFixedWidth(22);
        icon->setAlignment(Qt::AlignCenter);
        icon->setBadge(badge);
        layout->addWidget(icon);
    }
    auto* words = new QVBoxLayout();
    words->setSpacing(1);
    auto* name = new QLabel(QString::fromStdString(status.machine.name), this);
    // Plain text, so a name with markup characters in it is shown as it is written. The state line
    // below gets the same treatment.
    name->setTextFormat(Qt::PlainText);
    words->addWidget(name);
    auto* state = new QLabel(this);
    state->setTextFormat(Qt::PlainText);
    state->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = state->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    state->setFont(caption);
    // The smaller font has to be set before this line, because the text is cut to 180 pixels using
    // the label's current font metrics. Measured with the full-size font, it would be cut too
    // early.
    state->setText(state->fontMetrics().elidedText(QString::fromStdString(MachineWording::stateLine(status)), Qt::ElideRight, 180));
    words->addWidget(state);
    layout->addLayout(words, 1);
    setToolTip(QString::fromStdString(tooltip(status, badge)));
}

MachinesSettingsView::MachinesSettingsView(std::shared_ptr<MachinesPaneModel> model, std::shared_ptr<AwaitableClock> timers,
                                           QWidget* parent)
    : QWidget(parent), model_(std::move(model)), timers_(std::move(timers)) {
    setFixedSize(width, height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QLabel(
        "Computers you reach with ssh. Their Claude Code and Codex sessions are listed beside this computer\u2019s.", this);
    header->setWordWrap(true);
    header->setForegroundRole(QPalette::PlaceholderText);
    header->setContentsMargins(16, 10, 16, 10);
    layout->addWidget(header);
    note_ = new QLabel(noService, this);
    note_->setWordWrap(true);
    note_->setContentsMargins(16, 0, 16, 10);
    note_->setVisible(!model_->canChange());
    layout->addWidget(note_);
    layout->addWidget(line(QFrame::HLine, this));

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    // The list column is fixed at 240 of the pane's 760 pixels; the side panel has the stretch and
    // takes the other 520, less the divider.
    auto* column = new QWidget(this);
    column->setFixedWidth(240);
    column->setAutoFillBackground(true);
    column->setBackgroundRole(QPalette::Base);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    list_ = new QListWidget(column);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    columnLayout->addWidget(list_, 1);
    columnLayout->addWidget(line(QFrame::HLine, column));
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(4, 4, 4, 4);
    bar->setSpacing(0);
    const QColor text = palette().color(QPalette::WindowText);
    add_ = new QToolButton(column);
    add_->setAutoRaise(true);
    add_->setFixedSize(24, 20);
    add_->setIcon(MachineSymbols::icon("plus", 14, text));
    add_->setToolTip("Add a remote computer");
    add_->setAccessibleName("Add a remote computer");
    bar->addWidget(add_);
    auto* between = line(QFrame::VLine, column);
    between->setFixedHeight(16);
    bar->addWidget(between);
    remove_ = new QToolButton(column);
    remove_->setAutoRaise(true);
    remove_->setFixedSize(24, 20);
    remove_->setIcon(MachineSymbols::icon("minus", 14, text));
    remove_->setToolTip("Remove the selected computer");
    remove_->setAccessibleName("Remove the selected computer");
    bar->addWidget(remove_);
    bar->addStretch(1);
    columnLayout->addLayout(bar);
    row->addWidget(column);
    row->addWidget(line(QFrame::VLine, this));

    side_ = new QStackedWidget(this);
    emptySide_ = new QWidget(side_);
    auto* emptyLayout = new QVBoxLayout(emptySide_);
    // One part of stretch above and two below: with 300 spare pixels, 100 go above the icon and
    // 200 below the button, so the group sits above the middle.
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(emptySide_);
    emptyIcon->setPixmap(MachineSymbols::pixmap("server.rack", 40, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignHCenter);
    emptyLayout->addWidget(emptyIcon);
    emptyTitle_ = new QLabel(emptySide_);
    QFont big = emptyTitle_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    emptyTitle_->setFont(big);
    emptyTitle_->setAlignment(Qt::AlignHCenter);
    emptyLayout->addWidget(emptyTitle_);
    emptyDescription_ = new QLabel(emptySide_);
    emptyDescription_->setWordWrap(true);
    emptyDescription_->setAlignment(Qt::AlignHCenter);
    emptyDescription_->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyDescription_);
    emptyAdd_ = new QPushButton("Add a Remote Computer\u2026", emptySide_);
    emptyLayout->addWidget(emptyAdd_, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(2);
    side_->addWidget(emptySide_);
    row->addWidget(side_, 1);
    layout->addLayout(row, 1);

    connect(add_, &QToolButton::clicked, this, [this] { openAddSheet(); });
    connect(emptyAdd_, &QPushButton::clicked, this, [this] { openAddSheet(); });
    connect(remove_, &QToolButton::clicked, this, [this] { askToRemoveSelection(); });
    // Row numbers are indexes into statusList, because render() adds the rows in that order.
    // Changes made by render() itself are ignored, as is -1, which means no current row. The upper
    // bound covers a list that has shrunk since the rows were built.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int index) {
        if (rendering_ || index < 0) return;
        const auto& listed = model_->machines->statusList.get();
        if (index < static_cast<int>(listed.size())) model_->selection.set(listed[static_cast<std::size_t>(index)].id());
    });
    // Made last, because render() uses the widgets and the stack set up above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

MachinesSettingsView::~MachinesSettingsView() = default;

// These three come from QPointers, so they give null once Qt has deleted the widget, as well as
// before one is made.
MachineDetailView* MachinesSettingsView::detail() const { return detail_.data(); }
AddMachineSheet* MachinesSettingsView::addSheet() const { return adding_.data(); }
RemoveMachineDialog* MachinesSettingsView::removeDialog() const { return removing_.data(); }

// Runs at each show event, not just the first; the model keeps a selection that is already there.
void MachinesSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->shown();
}

// A selection counts here only while the model still has a status for it, so a selected computer
// that has gone is treated like no selection. The add button is offered just when there are no
// badges and the service runs; with computers present, the text asks for a selection instead.
std::optional<MachinesSettingsView::Empty> MachinesSettingsView::empty() const {
    const auto& selected = model_->selection.get();
    if (selected && model_->machines->status(*selected)) return std::nullopt;
    if (model_->machines->orderedBadges().empty()) {
        return Empty{"No remote computers", "Each one\u2019s sessions carry its icon, and Moorwick installs nothing there.",
                     model_->canChange()};
    }
    return Empty{"No computer selected", "Select a computer to see how it is reached and what runs there.", false};
}

// Builds the list from scratch on each call, then updates the side panel and the dialogs. Nothing
// in the old rows is kept, so state that must survive a render belongs in the model or in the
// detail view.
void MachinesSettingsView::render() {
    rendering_ = true;
    const auto& listed = model_->machines->statusList.get();
    const auto& badges = model_->machines->badges.get();
    const auto& selected = model_->selection.get();
    list_->clear();
    int selectedRow = -1;
    for (std::size_t index = 0; index < listed.size(); ++index) {
        const auto& status = listed[index];
        auto found = badges.find(status.id());
        const std::optional<MachineBadge> badge = found == badges.end() ? std::nullopt : std::optional(found->second);
        // Constructing the item with the list as parent already inserts it, which setItemWidget()
        // below relies on. The list then owns the row widget and deletes it with the item at the
        // next clear().
        auto* item = new QListWidgetItem(list_);
        auto* rowWidget = new MachineListRow(status, badge, list_);
        item->setSizeHint(rowWidget->sizeHint());
        item->setToolTip(QString::fromStdString(MachineListRow::tooltip(status, badge)));
        list_->setItemWidget(item, rowWidget);
        if (selected == status.id()) selectedRow = static_cast<int>(index);
    }
    // Still under rendering_, since this emits currentRowChanged. A value of -1 leaves no row
    // current, which happens when nothing is selected or the selected machine isn't listed.
    list_->setCurrentRow(selectedRow);
    add_->setEnabled(model_->canChange());
    remove_->setEnabled(model_->canChange() && selected.has_value());
    model_->removing.get();
    model_->removeFailure.get();
    rendering_ = false;
    renderDetail();
    presentRemoval();
    presentFailure();
}

// Switches the side panel between the empty page and the detail view. While the empty page shows,
// the last detail view stays in the stack, so returning to the same computer finds it again.
void MachinesSettingsView::renderDetail() {
    const auto shown = empty();
    if (shown) {
        emptyTitle_->setText(QString::fromStdString(shown->title));
        emptyDescription_->setText(QString::fromStdString(shown->description));
        emptyAdd_->setVisible(shown->offersAdd);
        side_->setCurrentWidget(emptySide_);
        return;
    }
    // Both dereferences rely on empty() having returned nothing, which it does only when there is
    // a selection and the model has a status for it.
    const MachineID selected = *model_->selection.get();
    const MachineStatus status = *model_->machines->status(selected);
    // The same computer as before: the view is updated in place, so a status change doesn't throw
    // away what is being typed in it.
    if (detail_ && shownDetail_ == selected) {
        detail_->update(status);
        return;
    }
    // Another computer: a fresh view, so what was typed for the last one goes.
    if (detail_) detail_->deleteLater();
    shownDetail_ = selected;
    // The callback keeps the machine this view was made for, so its remove request doesn't follow
    // a later change of selection. The task holds the model by shared pointer and so doesn't need
    // the view to stay.
    detail_ = new MachineDetailView(status, model_->machines, timers_, [this, selected] {
        auto asking = [model = model_, selected](std::stop_token) -> QCoro::Task<> { co_await model->askToRemove(selected); };
        detachUITask(UITask(std::move(asking), "removal question"));
    }, side_);
    // The page must be in the stack before it can be made current. The previous view may still be
    // there, since deleteLater() waits for the event loop.
    side_->addWidget(detail_);
    side_->setCurrentWidget(detail_);
}

// Does nothing while a sheet is already open, so a second click can't stack another on top.
void MachinesSettingsView::openAddSheet() {
    if (!model_->canChange() || adding_) return;
    auto add = AddMachineModel::make(model_->machines);
    adding_ = new AddMachineSheet(add, model_->machines->iconOwners(), timers_, [this] {
        // Closing the sheet emits its rejection, whose handler below clears `adding_` as well: the
        // sheet is taken out of it first (it used to be cleared there and then used here).
        QPointer<AddMachineSheet> sheet = adding_;
        adding_.clear();
        if (!sheet) return;
        sheet->close();
        sheet->deleteLater();
    }, this);
    // When the user dismisses the sheet, adding_ is still set and the sheet is released here.
    // After the closing callback above it is already empty, so this has nothing left to do.
    // Deletion is deferred because the sheet is still emitting the signal.
    connect(adding_, &QDialog::rejected, this, [this] {
        if (adding_) adding_->deleteLater();
        adding_.clear();
    });
    adding_->open();
}

// Checks again what the button's enabled state expresses, because this can be called without the
// button. The machine is copied into the task, so selecting another one afterwards doesn't change
// which removal is asked about.
void MachinesSettingsView::askToRemoveSelection() {
    const auto selected = model_->selection.get();
    if (!selected || !model_->canChange()) return;
    auto asking = [model = model_, machine = *selected](std::stop_token) -> QCoro::Task<> { co_await model->askToRemove(machine); };
    detachUITask(UITask(std::move(asking), "removal question"));
}

// Matches the dialog to the model's question: no question closes a dialog that is there, a
// question without a dialog opens one, and an open dialog is left alone so that repeated renders
// don't open another.
void MachinesSettingsView::presentRemoval() {
    const auto& asked = model_->removing.get();
    if (!asked) {
        if (removing_) {
            removing_->deleteLater();
            removing_.clear();
        }
        return;
    }
    if (removing_) return;
    // Neither callback touches the dialog. Confirming and cancelling both clear the model's
    // question, and the branch above then deletes the dialog.
    removing_ = new RemoveMachineDialog(asked->dialog, [model = model_] {
        auto confirming = [model](std::stop_token) -> QCoro::Task<> { co_await model->confirmRemoval(); };
        // The removal goes on when the pane closes.
        detachUITask(UITask(std::move(confirming), "computer removal"));
    }, [model = model_] { model->cancelRemoval(); }, this);
    removing_->open();
}

void MachinesSettingsView::presentFailure() {
    const auto& failure = model_->removeFailure.get();
    if (!failure) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, QString::fromStdString(failure->name + " wasn't removed"),
                                  QString::fromStdString(failure->reason), QMessageBox::Ok, this);
    alert->setText(QString::fromStdString(failure->name + " wasn't removed"));
    alert->setInformativeText(QString::fromStdString(failure->reason));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to its window and opened without blocking, so render() can return while the alert is
    // up. It deletes itself when closed.
    alert->setWindowModality(Qt::WindowModal);
    alert->setObjectName("removeFailure");
    // Cleared so that the next render doesn't show the same failure again. The texts above must be
    // taken first, because the failure is a reference into the value being reset.
    model_->removeFailure.set(std::nullopt);
    alert->open();
}

}  // namespace kestrow
