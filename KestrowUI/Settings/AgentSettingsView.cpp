/*
 * Builds one settings section per agent provider and keeps it in step with the settings, the
 * programs found and the update model. Edits and buttons write to the models, and render() brings
 * the widgets back in line with them, so the widgets hold little state of their own. Two jobs
 * outlast a call: lookAt checks off the main thread whether a chosen program can run, and
 * chooseProgram awaits a file dialog. Both may end after the view has gone, so they test a
 * QPointer before touching it.
 */
#include "KestrowUI/Settings/AgentSettingsView.h"

#include "KestrowModel/ProviderInstance.h"
#include "KestrowUI/Base/DialogAwaiting.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Base/ShownText.h"
#include "KestrowUI/Base/Utf8Text.h"
#include "KestrowUI/Common/FolderChooser.h"
#include "KestrowUI/Common/ProviderMarkView.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/SettingsPaneParts.h"
#include "KestrowUI/Usage/InstallationUpdateModel.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

namespace kestrow {

namespace {

using namespace SettingsPaneParts;

void showLine(QLabel* label, const AgentSettingsView::Line& line) {
    // Versions and reasons are what a program printed, colour sequences and all.
    const QString shown = shownProgramText(line.text);
    if (auto* elided = dynamic_cast<ElidedLabel*>(label)) {
        elided->setFullText(shown);
    } else {
        label->setText(shown);
    }
    // Starting from the parent's palette each time keeps an earlier warning colour from staying on
    // the label, which therefore needs a parent widget.
    QPalette palette = label->parentWidget()->palette();
    palette.setColor(QPalette::WindowText, line.isWarning ? QColor(0xd0, 0x6a, 0x00)
                                                          : palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

std::optional<ProviderAvailability> thisComputersAvailability(const std::optional<AgentAvailability>& table,
                                                              ProviderID provider) {
    // No table yet and a table without this provider give the same empty answer, which inUse words
    // as still checking.
    if (!table) return std::nullopt;
    const auto found = table->find(ProviderInstance{std::nullopt, provider});
    if (found == table->end()) return std::nullopt;
    return found->second;
}

}  // namespace

AgentSettingsView::Line AgentSettingsView::inUse(const std::optional<ProviderAvailability>& availability,
                                                 const std::string& home) {
    // An empty answer means not known yet and is no warning. A usable program shows its path,
    // followed by " · 2.1.0" if its version is 2.1.0; an unusable one shows its reason; whatever
    // else remains counts as not found.
    if (!availability) return {"Checking…", false};
    if (const auto* usable = std::get_if<ProviderAvailability::Usable>(&availability->value)) {
        std::string text = MachineWording::abbreviated(usable->executable.native(), home);
        if (usable->version) text += " · " + *usable->version;
        return {text, false};
    }
    if (const auto* unusable = std::get_if<ProviderAvailability::Unusable>(&availability->value)) {
        return {unusable->reason, true};
    }
    return {"Not found", true};
}

AgentSettingsView::Line AgentSettingsView::searchedPath(const std::optional<ProviderAvailability>& availability) {
    const auto* usable = availability ? availability->usableCase() : nullptr;
    // Only a usable program can claim the application's own PATH; while the answer is unknown, or
    // the program is missing, the login shell's PATH is named.
    if (usable && usable->onApplicationPathOnly) return {"The PATH Moorwick was started with", false};
    return {"The login shell’s PATH", false};
}

AgentSettingsView::Line AgentSettingsView::argumentsNote(const std::string& text) {
    // Text such as --model "opus has no reading as arguments until the quote is closed, and the
    // note then says that nothing is added.
    if (!AppSettings::arguments(text)) {
        return {"The line ends inside a quote or after a backslash, so nothing is added until it is finished.", true};
    }
    return {"Added after Moorwick’s own flags to every session started or resumed from now on. Quoted as in a shell, "
            "except that a line break after a backslash stays (inside double quotes, with its backslash); nothing is "
            "expanded.",
            false};
}

std::string AgentSettingsView::placeholder(ProviderID provider) {
    return provider == ProviderID::claude ? "--model opus" : "--search";
}

bool AgentSettingsView::canRun(const std::filesystem::path& file) {
    std::error_code error;
    // The error_code overload makes an unreachable path answer false instead of throwing. Folders
    // are ruled out here because they usually carry the execute bit that access() tests.
    if (!std::filesystem::is_regular_file(file, error)) return false;
    return ::access(file.c_str(), X_OK) == 0;
}

AgentSettingsView::AgentSettingsView(Models models, QWidget* parent) : QWidget(parent), models_(std::move(models)) {
    setObjectName("agentSettings");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    for (ProviderID provider : allProviderIDs) layout->addWidget(section(provider));
    pending_ = helpText(restartNote, this);
    pending_->setObjectName("restartNote");
    layout->addWidget(pending_);
    layout->addStretch(1);
    // Comes last because render() walks rows_ and uses pending_, which the lines above fill.
    new ObservedRender(this, [this] { render(); });
}

AgentSettingsView::~AgentSettingsView() = default;

QWidget* AgentSettingsView::section(ProviderID provider) {
    auto* box = new QGroupBox(this);
    box->setObjectName(q("agent-" + std::string(toString(provider))));
    auto* form = new QFormLayout(box);
    form->setLabelAlignment(Qt::AlignLeft);
    // Creates the provider's row. render() visits only rows made here, and lookAt finds its row
    // with at(), which throws for a provider without a section.
    Row& row = rows_[provider];

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* mark = new ProviderMarkView(provider, 13, box);
    auto* name = new QLabel(q(std::string(displayName(provider))), box);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    header->addWidget(mark);
    header->addWidget(name, 1);
    form->addRow(header);

    row.inUse = new QLabel(box);
    row.inUse->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row.inUse->setWordWrap(true);
    form->addRow("In use:", row.inUse);

    auto* choice = new QWidget(box);
    auto* choiceLayout = new QVBoxLayout(choice);
    choiceLayout->setContentsMargins(0, 0, 0, 0);
    choiceLayout->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    row.startFrom = new ElidedLabel(choice);
    row.choose = new QPushButton("Choose…", choice);
    row.usePath = new QPushButton("Use PATH", choice);
    row.usePath->setToolTip(q("Find " + std::string(displayName(provider)) + " on the login shell’s PATH again"));
    line->addWidget(row.startFrom, 1);
    line->addWidget(row.choose);
    line->addWidget(row.usePath);
    choiceLayout->addLayout(line);
    row.startFromWarning = warningText(choice);
    // The wording is fixed; renderRow and lookAt only show or hide it.
    row.startFromWarning->setText(cannotRun);
    choiceLayout->addWidget(row.startFromWarning);
    form->addRow("Start from:", choice);
    connect(row.choose, &QPushButton::clicked, this, [this, provider] { chooseProgram(provider); });
    // Passing no path gives up the chosen program; the row changes when render() finds no override
    // for the provider.
    connect(row.usePath, &QPushButton::clicked, this,
            [this, provider] { models_.settings->setExecutable(std::nullopt, provider); });

    auto* arguments = new QWidget(box);
    auto* argumentsLayout = new QVBoxLayout(arguments);
    argumentsLayout->setContentsMargins(0, 0, 0, 0);
    argumentsLayout->setSpacing(4);
    row.arguments = new QLineEdit(arguments);
    row.arguments->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row.arguments->setPlaceholderText(q(placeholder(provider)));
    row.arguments->setAccessibleName(q("Extra arguments for " + std::string(displayName(provider))));
    row.argumentsNote = helpText(QString(), arguments);
    argumentsLayout->addWidget(row.arguments);
    argumentsLayout->addWidget(row.argumentsNote);
    form->addRow("Extra arguments:", arguments);
    // Every keystroke is stored, unfinished quotes included. The signal also fires when code sets
    // the text, which is why renderRow blocks it.
    connect(row.arguments, &QLineEdit::textChanged, this, [this, provider](const QString& text) {
        models_.settings->setExtraArguments(text.toStdString(), provider);
    });
    // The other providers keep a null updateBlock, by which renderUpdate knows to leave them
    // alone.
    if (provider == ProviderID::codex) addUpdateBlock(provider, row, box, form);
    return box;
}

void AgentSettingsView::addUpdateBlock(ProviderID provider, Row& row, QWidget* box, QFormLayout* form) {
    const std::string agent(displayName(provider));
    row.updateBlock = new QWidget(box);
    row.updateBlock->setObjectName("updateBlock");
    auto* block = new QVBoxLayout(row.updateBlock);
    block->setContentsMargins(0, 4, 0, 0);
    block->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    row.update = new QPushButton(q("Update " + agent), row.updateBlock);
    row.updateMessage = new QLabel(row.updateBlock);
    row.updateMessage->setWordWrap(true);
    row.updateMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(row.update);
    line->addWidget(row.updateMessage, 1);
    block->addLayout(line);
    row.updateCommand = helpText(QString(), row.updateBlock);
    block->addWidget(row.updateCommand);
    row.detailsToggle = new QPushButton("Update details", row.updateBlock);
    row.detailsToggle->setCheckable(true);
    row.detailsToggle->setFlat(true);
    row.details = new QPlainTextEdit(row.updateBlock);
    row.details->setReadOnly(true);
    row.details->setMaximumHeight(150);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.9);
    row.details->setFont(mono);
    // Matches the toggle, which starts unchecked.
    row.details->hide();
    block->addWidget(row.detailsToggle, 0, Qt::AlignLeft);
    block->addWidget(row.details);
    form->addRow(row.updateBlock);
    connect(row.update, &QPushButton::clicked, this, [provider] {
        // The shared model is fetched at the click, not captured, since it may be absent or
        // replaced after the section was built.
        if (const auto updates = InstallationUpdateModel::shared().get()) updates->update(provider);
    });
    // Opens and closes the details without a render; renderUpdate reads the same checked state, so
    // the next render agrees.
    connect(row.detailsToggle, &QPushButton::toggled, row.details, &QWidget::setVisible);
}

void AgentSettingsView::renderUpdate(ProviderID provider, Row& row) {
    if (!row.updateBlock) return;
    const auto updates = InstallationUpdateModel::shared().get();
    // Without an update model the whole block is hidden, and the return below skips the rest.
    row.updateBlock->setVisible(updates != nullptr);
    if (!updates) return;
    // Asked for at each render before the command is read; the command line stays hidden while
    // there is none.
    updates->lookUpCommand(provider);
    const auto status = updates->status(provider);
    row.update->setEnabled(updates->canUpdate(provider));
    const auto command = updates->command(provider);
    row.updateCommand->setVisible(command.has_value());
    if (command) {
        row.updateCommand->setText(q(updateCommandText(*command)));
        row.update->setToolTip(q(*command));
    }
    row.updateMessage->setVisible(status.message.has_value());
    row.updateMessage->setText(q(status.message.value_or("")));
    const bool hasDetails = !status.details.empty();
    row.detailsToggle->setVisible(hasDetails);
    // Both conditions count: details that vanish hide the box though the toggle stays checked, and
    // it opens again when new ones come.
    row.details->setVisible(hasDetails && row.detailsToggle->isChecked());
    // Setting the text resets the cursor, selection and scroll position, so unchanged details are
    // left alone for someone reading or copying them.
    if (row.details->toPlainText() != q(status.details)) row.details->setPlainText(q(status.details));
}

void AgentSettingsView::render() {
    // The availability source is optional; without it each row goes on saying that it is checking.
    const std::optional<AgentAvailability> availability = models_.availability ? models_.availability() : std::nullopt;
    for (auto& [provider, row] : rows_) {
        renderRow(provider, row, availability);
        renderUpdate(provider, row);
    }
    pending_->setVisible(models_.settings->executableChangeIsPending());
}

// Fills one row from the models. Without a chosen program it names the PATH that is searched; with
// one it shows that file and starts a look at it. The extra arguments follow in either case.
void AgentSettingsView::renderRow(ProviderID provider, Row& row, const std::optional<AgentAvailability>& availability) {
    const auto available = thisComputersAvailability(availability, provider);
    showLine(row.inUse, inUse(available, models_.home));

    const auto& overrides = models_.settings->executableOverrides();
    const auto chosen = overrides.find(provider);
    if (chosen == overrides.end()) {
        showLine(row.startFrom, searchedPath(available));
        row.usePath->hide();
        row.startFromWarning->hide();
        // Forgetting the file makes a look still in flight drop its answer, and makes choosing the
        // same file again count as a new choice.
        row.looked.reset();
    } else {
        row.startFrom->setFullText(q(MachineWording::abbreviated(chosen->second.native(), models_.home)));
        // Takes off the placeholder grey that showLine gave the label while no program was chosen.
        row.startFrom->setPalette(palette());
        row.startFrom->setToolTip(q(chosen->second.string()));
        row.usePath->show();
        // Looked at again at every render: the file may have gone since.
        lookAt(provider, chosen->second);
        // runs is empty until a look has answered, and empty is not equal to false, so no warning
        // flashes up during the first look.
        row.startFromWarning->setVisible(row.runs == false);
    }

    const auto& texts = models_.settings->extraArgumentsText();
    const auto typed = texts.find(provider);
    const std::string text = typed == texts.end() ? std::string() : typed->second;
    // While someone types, the stored text already equals the field's, so the field is not touched
    // and the cursor stays where it is. Only a change from elsewhere gets past this test.
    if (row.arguments->text().toStdString() != text) {
        // Without the blocker setText would fire textChanged and write the text back to the
        // settings in the middle of a render.
        const QSignalBlocker quiet(row.arguments);
        row.arguments->setText(q(text));
    }
    showLine(row.argumentsNote, argumentsNote(text));
}

// Starts a check of the file unless one for the same file is still out. The answer arrives later
// and goes into row.runs, so a render shows the last known answer and does not wait on a slow
// disk.
void AgentSettingsView::lookAt(ProviderID provider, const std::filesystem::path& file) {
    Row& row = rows_.at(provider);
    const bool same = row.looked == file;
    // The answer for the previous file says nothing of this one; keeping it could show a warning
    // for a program that runs.
    if (!same) row.runs.reset();
    row.looked = file;
    // The deadline needs a clock. Without one no look is made, runs stays empty and the warning
    // stays hidden.
    if (!models_.clock) return;
    // A look at this file still under way answers for this render too, and so does one that
    // overran its deadline and still hangs on its thread: a look at every render would hold one
    // more pool thread each time. A look at another file in flight is dropped by the assignment
    // below.
    const bool hangs = row.lookReturned && !row.lookReturned->load();
    if (same && (!row.look.isFinished() || hangs)) return;
    // Each look has a flag of its own, shared with its thread: a probe that returns long after its
    // deadline can still set it, even when the view has gone, and does not mark a newer look as
    // returned.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    row.lookReturned = returned;
    std::function<bool(const std::filesystem::path&)> probe = models_.programCheck;
    if (!probe) probe = &AgentSettingsView::canRun;
    auto looking = [this, provider, file, probe, returned, guard = QPointer<AgentSettingsView>(this)](std::stop_token) -> QCoro::Task<> {
        auto check = [file, probe, returned] {
            // The destructor sets the flag on every way out, so a probe that throws is not taken
            // for one that hangs.
            struct Returns {
                std::atomic<bool>& flag;
                ~Returns() { flag.store(true); }
            } returns{*returned};
            return probe(file);
        };
        const std::optional<bool> answer = co_await inBackgroundWithin(*models_.clock, folderCheckDeadline, check);
        // The view may have been destroyed during the wait, so this comes before any use of rows_.
        if (!guard) co_return;
        Row& looked = rows_.at(provider);
        // Another file was chosen, or the choice was given up, while this look was out.
        if (looked.looked != file) co_return;
        // A look that did not answer in time counts as a program that cannot be reached.
        const bool runs = answer.value_or(false);
        if (looked.runs != runs) {
            looked.runs = runs;
            // Set here directly: a full render would call lookAt again and start another look.
            looked.startFromWarning->setVisible(!runs);
        }
    };
    row.look = UITask(std::move(looking), "look at a chosen agent program");
}

void AgentSettingsView::chooseProgram(ProviderID provider) {
    // choosing_ is shared by all the providers, so a click in any section does nothing while a
    // dialog is open.
    if (!choosing_.isFinished()) return;
    // The dialog opens beside the chosen program, else beside the one found: for /opt/tools/codex
    // in /opt/tools. With neither, it is given no folder.
    std::optional<std::filesystem::path> near;
    const auto& overrides = models_.settings->executableOverrides();
    if (auto chosen = overrides.find(provider); chosen != overrides.end()) {
        near = chosen->second.parent_path();
    } else if (auto found = thisComputersAvailability(models_.availability ? models_.availability() : std::nullopt, provider)) {
        if (const auto* usable = std::get_if<ProviderAvailability::Usable>(&found->value)) {
            near = usable->executable.parent_path();
        }
    }
    auto choosing = [this, provider, near, guard = QPointer<AgentSettingsView>(this)](std::stop_token) -> QCoro::Task<> {
        const std::string agent(displayName(provider));
        auto* panel = new QFileDialog(window(), q(chooserTitle(agent)), near ? q(near->string()) : QString());
        // The dialog belongs to the window, which may destroy it during the wait; this pointer
        // then turns null.
        QPointer<QFileDialog> kept(panel);
        panel->setFileMode(QFileDialog::ExistingFile);
        panel->setOption(QFileDialog::DontUseNativeDialog);
        // Hidden entries are listed because programs often live below dot folders such as
        // ~/.local/bin.
        panel->setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        panel->setLabelText(QFileDialog::Accept, "Use");
        FolderChooser::showMessage(*panel, q("Choose the " + agent + " executable."));
        const std::optional<int> result = co_await openAndAwait(panel);
        if (!kept) co_return;
        const QStringList files = kept->selectedFiles();
        // Deleted before the view is checked, so the dialog goes away even when the view already
        // has.
        delete kept.data();
        // An empty result differs from Accepted too, so a dialog that ended without an answer
        // changes nothing.
        if (!guard || result != QDialog::Accepted || files.isEmpty()) co_return;
        // The file is stored whether or not it can run; the look started by the next render
        // decides on the warning.
        models_.settings->setExecutable(std::filesystem::path(files.front().toStdString()), provider);
    };
    choosing_ = UITask(std::move(choosing), "choose an agent program");
}

}  // namespace kestrow
