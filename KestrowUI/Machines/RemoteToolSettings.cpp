/*
 * Shows which program a machine uses for one agent and takes a path to start it from instead,
 * which is checked on that machine before it is stored. An edit runs scheduleCheck(), which waits
 * for a pause and then calls check(); Return runs save(), which calls check() itself and stores
 * the path if it was found. The outcome of a check passes through checked_ and the reason for a
 * failed save through notSaved_text_, and render() draws both along with status_. The tasks hold
 * the widget by QPointer and test it again after a wait before using it, since it may be destroyed
 * meanwhile.
 */
#include "KestrowUI/Machines/RemoteToolSettings.h"

#include "KestrowUI/Common/ProviderMarkView.h"

#include "KestrowCore/Remote/MachineService.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Machines/AddMachineModel.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace kestrow {

namespace {

std::string spacesAndTabsTrimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    // A text of nothing but blanks has to leave here, because substr() throws when it starts at
    // npos.
    if (begin == std::string::npos) return {};
    // The last index counts too, hence the 1: in " /opt/a" followed by a tab, begin is 1 and the
    // last kept index 6, so 6 characters remain, "/opt/a".
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

RemoteToolSettings::Checked fromAnswer(const RemoteExecutableCheck& answer) {
    using Kind = RemoteToolSettings::Checked::Kind;
    // No default case, so a compiler can point out a kind that is added later. The notThere case
    // leaves the switch for the return below.
    switch (answer.kind) {
        case RemoteExecutableCheck::Kind::found: return {Kind::found, answer.tool, {}};
        case RemoteExecutableCheck::Kind::unknown: return {Kind::unknown, {}, answer.reason};
        case RemoteExecutableCheck::Kind::notThere: break;
    }
    return {Kind::notThere, {}, {}};
}

QLabel* caption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Paths and reasons from a machine are shown letter for letter, not read as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    return label;
}

const QColor warningOrange(255, 149, 0);

void paint(QLabel* label, bool warning) {
    QPalette palette = label->palette();
    // Changes WindowText alone, so the placeholder colour is still there to go back to once a
    // warning is over.
    palette.setColor(QPalette::WindowText, warning ? warningOrange : label->palette().color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

}  // namespace

// Tells two gaps apart: with no facts, or no entry for this agent, nothing is known yet, while an
// entry without a path means that the program was looked for and not found.
std::string RemoteToolSettings::inUse(const MachineStatus& status, ProviderID provider) {
    if (!status.facts) return "Not known until it connects";
    auto found = status.facts->tools.find(provider);
    if (found == status.facts->tools.end()) return "Not known until it connects";
    if (!found->second.path) return "Not found on the login shell's PATH";
    std::string text = MachineWording::abbreviated(*found->second.path, status.facts->home);
    if (found->second.version) text += " \u00b7 " + *found->second.version;
    return text;
}

RemoteToolSettings::Line RemoteToolSettings::line(const Checked& checked, const std::string& name) {
    // Begins with a period because it closes the sentence before it: a version of "2.1" gives
    // "Found: 2.1. Takes effect at the next connect."
    static const std::string takesEffect = ". Takes effect at the next connect.";
    switch (checked.kind) {
        case Checked::Kind::none: return {"A path on " + name + takesEffect, false};
        case Checked::Kind::checking: return {"Checking on " + name + "\u2026", false};
        case Checked::Kind::found:
            return {checked.tool.version ? "Found: " + *checked.tool.version + takesEffect : "Found" + takesEffect, false};
        case Checked::Kind::unknown: return {name + " didn't answer, so this can't be checked now: " + checked.reason, true};
        case Checked::Kind::notThere: break;
    }
    return {"Not there, or cannot be run, on " + name + ".", true};
}

// Words the two outcomes that keep a path from being stored. The others give no reason, and
// setting that in notSaved_text_ hides the warning row.
std::optional<std::string> RemoteToolSettings::notSavedReason(const Checked& checked, const std::string& name) {
    switch (checked.kind) {
        case Checked::Kind::unknown:
            return "Not saved: " + name + " didn't answer, so the path couldn't be checked. Press Return again once it is connected.";
        case Checked::Kind::notThere: return "Not saved: nothing that can be run is at that path on " + name + ".";
        case Checked::Kind::found:
        case Checked::Kind::none:
        case Checked::Kind::checking: break;
    }
    return std::nullopt;
}

RemoteToolSettings::RemoteToolSettings(ProviderID provider, MachineStatus status, std::shared_ptr<MachineService> service,
                                       std::shared_ptr<AwaitableClock> timers, QWidget* parent)
    : QWidget(parent), provider_(provider), status_(std::move(status)), service_(std::move(service)), timers_(std::move(timers)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The agent's name led by its mark, in the primary ink.
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    auto* mark = new ProviderMarkView(provider, markSize, this);
    mark->setObjectName("remoteToolMark");
    auto* title = new QLabel(QString::fromStdString(std::string(displayName(provider))), this);
    // The callout size, at medium weight.
    title->setFont(scaledFont(title->font(), 0.95, QFont::Medium));
    titleRow->addWidget(mark);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    auto* form = new QFormLayout();
    inUse_ = new QLabel(this);
    // Lets the path be selected and copied.
    inUse_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inUse_->setForegroundRole(QPalette::PlaceholderText);
    form->addRow("In use:", inUse_);
    auto* column = new QVBoxLayout();
    field_ = new QLineEdit(this);
    field_->setAccessibleName("Start from");
    field_->setPlaceholderText("The login shell's PATH");
    field_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    column->addWidget(field_);
    line_ = caption(this);
    column->addWidget(line_);
    // Why the last save stored nothing: a warning, led by its symbol.
    notSavedRow_ = new QWidget(this);
    // Symbol and text share one parent widget, so render() shows or hides both with a single call.
    auto* notSavedLayout = new QHBoxLayout(notSavedRow_);
    notSavedLayout->setContentsMargins(0, 0, 0, 0);
    notSavedLayout->setSpacing(4);
    notSavedSymbol_ = new QLabel(notSavedRow_);
    notSavedSymbol_->setObjectName("notSavedSymbol");
    notSavedSymbol_->setPixmap(
        MachineSymbols::pixmap("exclamationmark.triangle.fill", notSavedSymbolSize, warningOrange, devicePixelRatioF()));
    notSavedLayout->addWidget(notSavedSymbol_, 0, Qt::AlignTop);
    notSaved_ = caption(notSavedRow_);
    paint(notSaved_, true);
    notSavedLayout->addWidget(notSaved_, 1);
    column->addWidget(notSavedRow_);
    form->addRow("Start from:", column);
    layout->addLayout(form);

    auto stored = status_.machine.executables.find(provider_);
    // The text is set before textChanged is connected, so filling the field doesn't start a check
    // by itself. The end of the constructor starts it where there is a path.
    field_->setText(stored == status_.machine.executables.end() ? QString() : QString::fromStdString(stored->second));
    connect(field_, &QLineEdit::textChanged, this, [this] { scheduleCheck(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { save(); });
    // Drawing uses the labels and the warning row, so it is handed over after they exist.
    new ObservedRender(this, [this] { render(); });
    // A stored path is checked as any edit is.
    if (!trimmedField().empty()) scheduleCheck();
}

// A plain member holds the status, so the new one is drawn by an explicit call. The field is left
// alone: what the person is typing survives a status that arrives meanwhile, even one with another
// stored path.
void RemoteToolSettings::update(const MachineStatus& status) {
    status_ = status;
    render();
}

// Both the path sent and the later comparison go through this, so a blank added at either end
// doesn't make an answer stale.
std::string RemoteToolSettings::trimmedField() const { return spacesAndTabsTrimmed(field_->text().toStdString()); }

void RemoteToolSettings::render() {
    const std::string& name = status_.machine.name;
    inUse_->setText(QString::fromStdString(inUse(status_, provider_)));
    const Line shown = line(checked_.get(), name);
    line_->setText(QString::fromStdString(shown.text));
    paint(line_, shown.isWarning);
    const auto& reason = notSaved_text_.get();
    notSavedRow_->setVisible(reason.has_value());
    notSaved_->setText(reason ? QString::fromStdString(*reason) : QString());
}

void RemoteToolSettings::scheduleCheck() {
    pause_.cancel();
    // The old outcome belongs to the old text, so it and the save notice go at once, before the
    // pause. An emptied field stops at that and shows the plain hint.
    checked_.set(Checked{});
    notSaved_text_.set(std::nullopt);
    const std::string path = trimmedField();
    if (path.empty()) return;
    QPointer<RemoteToolSettings> self(this);
    auto pausing = [self, path, timers = timers_](std::stop_token stop) -> QCoro::Task<> {
        co_await timers->sleep(checkPause, stop);
        // The sleep can end because of a cancel, and then a newer edit has its own check pending.
        if (stop.stop_requested() || !self) co_return;
        // The stop token isn't passed on. What keeps a late answer out from here is the comparison
        // with the field in check().
        co_await self->check(path);
    };
    pause_ = UITask(std::move(pausing), "remote tool check");
}

// The path is taken by value because the coroutine goes on after its caller's text may be gone.
QCoro::Task<> RemoteToolSettings::check(std::string path) {
    if (!service_) co_return;
    checked_.set(Checked{Checked::Kind::checking});
    QPointer<RemoteToolSettings> self(this);
    // Holds copies and a share of the service but not the widget, so the request can finish after
    // the widget is destroyed.
    auto asking = [service = service_, path, provider = provider_, machine = status_.machine.id] {
        return service->checkExecutable(path, provider, machine);
    };
    const RemoteExecutableCheck answer = co_await inBackground(asking);
    // An answer for a text no longer in the field is dropped.
    if (!self || self->trimmedField() != path) co_return;
    self->checked_.set(fromAnswer(answer));
}

void RemoteToolSettings::save() {
    if (!service_) return;
    const std::string path = trimmedField();
    QPointer<RemoteToolSettings> self(this);
    auto saving = [self, path, service = service_, provider = provider_, machine = status_.machine.id,
                   name = status_.machine.name](std::stop_token) -> QCoro::Task<> {
        // Captures by reference, so it has to be awaited inside this coroutine and not handed on.
        const auto store = [&](std::optional<std::string> stored) -> QCoro::Task<> {
            auto updating = [service, machine, provider, stored] {
                service->update(machine, MachineChange::executablePath(provider, stored));
            };
            std::optional<std::string> failure;
            try {
                co_await inBackground(updating);
            } catch (const CancellationError&) {
                // A cancel is no failed save, so it goes on to the task without putting a notice
                // in the row.
                throw;
            } catch (const std::exception& error) {
                failure = std::string("Not saved: ") + error.what();
            }
            // Success sets an empty value, which takes away the notice of an earlier attempt.
            if (self) self->notSaved_text_.set(failure);
        };
        if (path.empty()) {
            // An emptied field stores no path, and there is nothing to check on the machine.
            co_await store(std::nullopt);
            co_return;
        }
        if (!self) co_return;
        // Return may come within the typing pause, before any answer, so the path is checked here
        // whatever the line shows.
        co_await self->check(path);
        // If the text changed during the check, nothing is stored and no reason is shown, as the
        // outcome concerns a path the person has left.
        if (!self || self->trimmedField() != path) co_return;
        // The outcome is read from checked_, since check() returns nothing.
        if (self->checked_.get().kind == Checked::Kind::found) {
            co_await store(path);
        } else {
            self->notSaved_text_.set(notSavedReason(self->checked_.get(), name));
        }
    };
    // Neither a later edit nor a later save cancels it.
    detachUITask(UITask(std::move(saving), "remote tool save"));
}

}  // namespace kestrow
