/*
 * Builds one dialog for four kinds of project sheet, creating only the widgets that the kind needs
 * and leaving the other pointers null. The constructor lays out the widgets, fills them through
 * prepare(), draws the state with render() and then starts an asynchronous count of existing
 * sessions. Typing and the arriving count both lead back to render(), which derives hints, labels
 * and enabled states from the name field and existing_. commit() and addFolderToTaken() each pass
 * one operation to the model and close the dialog without waiting for a result.
 */
#include "KestrowUI/Projects/ProjectSheetView.h"

#include "KestrowUI/Base/DesktopTitle.h"
#include "KestrowUI/Projects/ProjectsHost.h"
#include "KestrowUI/Projects/UserProjects.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

namespace {

// Gives null when the sheet is of another kind; otherwise the pointer refers into the sheet and
// lives no longer than it.
template <class Kind>
const Kind* kindOf(const ProjectSheet& sheet) {
    return std::get_if<Kind>(&sheet.kind);
}

// For a folder named "api" with a common git directory this reads "New sessions started in api or
// its worktrees will join it."
std::string joinsWording(const ProjectFolderCandidate& folder) {
    return "New sessions started in " + folder.name + (folder.commonGitDirectory ? " or its worktrees" : "") +
           " will join it.";
}

// Starts with a space because it is appended directly to a finished sentence.
constexpr const char* staysUnderFolders = " Sessions stay under their folders too.";

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont caption = label->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    label->setFont(caption);
    return label;
}

}  // namespace

std::string ProjectSheetView::title(const ProjectSheet& sheet, const UserProjects& projects) {
    if (kindOf<ProjectSheet::New>(sheet)) return "New Project";
    if (kindOf<ProjectSheet::Make>(sheet)) return "Make Project";
    if (kindOf<ProjectSheet::Rename>(sheet)) return "Rename Project";
    // The other three kinds have returned by now, so std::get cannot throw. The target project may
    // no longer be found, hence the title without a name.
    const auto target = projects.project(std::get<ProjectSheet::Include>(sheet.kind).into);
    return target ? "Add Folder to " + target->name : "Add Folder to Project";
}

std::optional<std::string> ProjectSheetView::explanation(const ProjectSheet& sheet) {
    if (const auto* made = kindOf<ProjectSheet::New>(sheet)) {
        const auto count = made->sessions.size();
        if (count == 0) return "A project groups sessions from any folder. Sessions stay under their folders too.";
        // One session reads "The session you chose will be in it."; three read "The 3 sessions you
        // chose will be in it."
        const std::string chosen = count == 1 ? "session" : std::to_string(count) + " sessions";
        return "The " + chosen + " you chose will be in it." + staysUnderFolders;
    }
    if (const auto* make = kindOf<ProjectSheet::Make>(sheet)) return joinsWording(make->folder) + staysUnderFolders;
    if (const auto* include = kindOf<ProjectSheet::Include>(sheet)) return joinsWording(include->folder);
    // Only a rename gets here, and the constructor then adds no explanation label.
    return std::nullopt;
}

// No value and 0 are different states: the first still offers the toggle, while the second becomes
// a statement on a toggle that render() disables.
std::string ProjectSheetView::existingTitle(std::optional<std::int64_t> existing) {
    if (!existing) return "Also add the sessions already started there";
    if (*existing == 0) return "No sessions were started there yet";
    if (*existing == 1) return "Also add the 1 session already started there";
    return "Also add the " + std::to_string(*existing) + " sessions already started there";
}

ProjectSheetView::ProjectSheetView(std::shared_ptr<ProjectsHost> model, ProjectSheet sheet, QUndoStack* undo,
                                   QWidget* parent)
    : QDialog(parent), model_(std::move(model)), sheet_(std::move(sheet)), undo_(undo) {
    setObjectName("projectSheet");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    const std::string heading = title(sheet_, model_->userProjectList());
    setWindowTitle(desktopTitle(heading));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // The dialog follows its layout's size hint, so it resizes as render() shows and hides the
    // name-clash row.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* titleLabel = new QLabel(QString::fromStdString(heading), this);
    QFont headline = titleLabel->font();
    headline.setWeight(QFont::DemiBold);
    titleLabel->setFont(headline);
    layout->addWidget(titleLabel);
    if (const auto text = explanation(sheet_)) {
        auto* explaining = new QLabel(QString::fromStdString(*text), this);
        explaining->setObjectName("explanation");
        explaining->setWordWrap(true);
        explaining->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(explaining);
    }

    // A folder added to an existing project needs no name, so name_, takenHint_ and addToTaken_
    // stay null for that kind. Code shared between the kinds must check them first.
    if (!kindOf<ProjectSheet::Include>(sheet_)) {
        auto* naming = new QVBoxLayout;
        naming->setSpacing(4);
        name_ = new QLineEdit(this);
        name_->setPlaceholderText(tr("Name"));
        naming->addWidget(name_);
        auto* takenRow = new QHBoxLayout;
        takenRow->setSpacing(6);
        takenHint_ = captionLabel(QString(), this);
        takenHint_->setStyleSheet("color: #d9730d;");
        takenHint_->setWordWrap(true);
        takenRow->addWidget(takenHint_, 1);
        addToTaken_ = new QPushButton(tr("Add the Folder to It"), this);
        addToTaken_->setFlat(true);
        // Buttons in a dialog are auto-default unless told otherwise, and a focused one would take
        // Return away from the primary button.
        addToTaken_->setAutoDefault(false);
        addToTaken_->setCursor(Qt::PointingHandCursor);
        addToTaken_->setStyleSheet("QPushButton { color: palette(link); border: none; padding: 0; }");
        takenRow->addWidget(addToTaken_);
        naming->addLayout(takenRow);
        layout->addLayout(naming);
        connect(name_, &QLineEdit::textChanged, this, [this] { render(); });
        connect(addToTaken_, &QPushButton::clicked, this, [this] { addFolderToTaken(); });
    }
    // Only the kinds that carry a folder have existing sessions to offer.
    if (folder()) {
        includeExisting_ = new QCheckBox(this);
        layout->addWidget(includeExisting_);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setAutoDefault(false);
    const char* primaryTitle = kindOf<ProjectSheet::Rename>(sheet_)    ? "Rename"
                               : kindOf<ProjectSheet::Include>(sheet_) ? "Add Folder"
                                                                      : "Make Project";
    primary_ = new QPushButton(tr(primaryTitle), this);
    primary_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(primary_);
    layout->addLayout(buttons);
    // Return reaches the default button, which does nothing while it is disabled.
    connect(primary_, &QPushButton::clicked, this, [this] { commit(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // Must follow the creation of the widgets and connections: setText() in prepare() can fire
    // textChanged, which runs render(), and that uses primary_ unconditionally. The explicit
    // render() is still needed, because setting an empty name emits no signal and one kind has no
    // name field.
    prepare();
    render();
    startCounting();
    if (name_) {
        // Selecting the offered name lets the first keystroke replace it.
        name_->selectAll();
        name_->setFocus();
    }
}

ProjectSheetView::~ProjectSheetView() = default;

// Points into sheet_, or is null for a new project or a rename; a null result also means no toggle
// and no count.
const ProjectFolderCandidate* ProjectSheetView::folder() const {
    if (const auto* make = kindOf<ProjectSheet::Make>(sheet_)) return &make->folder;
    if (const auto* include = kindOf<ProjectSheet::Include>(sheet_)) return &include->folder;
    return nullptr;
}

// Each branch touches only widgets that the constructor made for that kind. The toggle starts
// checked when a project is made from a folder and unchecked when a folder is added to an existing
// project.
void ProjectSheetView::prepare() {
    if (const auto* made = kindOf<ProjectSheet::New>(sheet_)) {
        name_->setText(QString::fromStdString(made->name));
    } else if (const auto* make = kindOf<ProjectSheet::Make>(sheet_)) {
        name_->setText(QString::fromStdString(make->folder.name));
        includeExisting_->setChecked(true);
    } else if (const auto* rename = kindOf<ProjectSheet::Rename>(sheet_)) {
        const auto project = model_->userProjectList().project(rename->project);
        name_->setText(project ? QString::fromStdString(project->name) : QString());
    } else {
        includeExisting_->setChecked(false);
    }
}

void ProjectSheetView::startCounting() {
    const ProjectFolderCandidate* candidate = folder();
    if (!candidate) return;
    std::optional<UserProjectID> besides;
    // When adding to a project, the count is asked for relative to that project; when making one
    // there is none to name yet.
    if (const auto* include = kindOf<ProjectSheet::Include>(sheet_)) besides = include->into;
    // The dialog can be destroyed while the count is awaited; the QPointer then turns null, where
    // a captured this would dangle.
    QPointer<ProjectSheetView> self = this;
    auto counting = [self, model = model_, candidate = *candidate, besides](std::stop_token) -> QCoro::Task<> {
        auto counted = model->existingSessionCount(candidate, besides);
        const std::int64_t count = co_await std::move(counted);
        // A count that arrives after the sheet has gone is dropped with it.
        if (!self) co_return;
        // Leaving the no-value state changes the toggle's label, and a count of 0 also disables
        // it.
        self->existing_ = count;
        self->render();
    };
    counting_ = UITask(std::move(counting), "project sheet count");
}

// Looks up the normalized form of the typed text, so a clash is judged on that form and not on the
// raw input. Text that has no normalized form clashes with nothing, but canCommit() rejects it
// separately.
std::optional<UserProject> ProjectSheetView::taken() const {
    if (!name_) return std::nullopt;
    const auto normalized = UserProject::normalizedName(name_->text().toStdString());
    if (!normalized) return std::nullopt;
    // The string_view selects the lookup by name; elsewhere the same function is given an id.
    auto found = model_->userProjectList().project(std::string_view(*normalized));
    if (!found) return std::nullopt;
    // A project keeping its own name during a rename is no clash.
    if (const auto* rename = kindOf<ProjectSheet::Rename>(sheet_); rename && rename->project == found->id) {
        return std::nullopt;
    }
    return found;
}

// Without a name field there is nothing to check; otherwise the name must normalize and belong to
// no other project.
bool ProjectSheetView::canCommit() const {
    if (!name_) return true;
    return UserProject::normalizedName(name_->text().toStdString()) && !taken();
}

bool ProjectSheetView::effectiveIncludeExisting() const {
    // An unfinished count compares unequal to 0, so a checked toggle holds while counting. Checked
    // with no count or with 4 gives true; checked with 0 gives false.
    return includeExisting_ && includeExisting_->isChecked() && existing_ != std::int64_t{0};
}

void ProjectSheetView::commit() {
    // Checked here as well as through the button's enabled state, because commit() is public and
    // can be called directly.
    if (!canCommit()) return;
    const std::string typed = name_ ? name_->text().toStdString() : std::string();
    if (const auto* made = kindOf<ProjectSheet::New>(sheet_)) {
        // The model gets the text as typed; the normalized form serves only the checks here. A new
        // project of chosen sessions has no folder, so there are no existing ones to include.
        model_->createProject(typed, std::nullopt, false, made->sessions, undo_);
    } else if (const auto* make = kindOf<ProjectSheet::Make>(sheet_)) {
        model_->createProject(typed, make->folder, effectiveIncludeExisting(), {}, undo_);
    } else if (const auto* rename = kindOf<ProjectSheet::Rename>(sheet_)) {
        model_->renameProject(rename->project, typed, undo_);
    } else if (const auto* include = kindOf<ProjectSheet::Include>(sheet_)) {
        model_->includeFolder(include->folder, include->into, effectiveIncludeExisting(), undo_);
    }
    accept();
}

void ProjectSheetView::addFolderToTaken() {
    const auto* make = kindOf<ProjectSheet::Make>(sheet_);
    const auto project = taken();
    // Only a sheet that makes a project from a folder has something to move to the clashing
    // project; the clash is looked up afresh, since the list may have changed since the last
    // render.
    if (!make || !project) return;
    // The toggle as it stands, also when the count found nothing.
    model_->includeFolder(make->folder, project->id, includeExisting_->isChecked(), undo_);
    accept();
}

// Recomputes the whole visible state from the current name and count, so it can run repeatedly and
// in any order with the count's arrival.
void ProjectSheetView::render() {
    const auto project = taken();
    if (takenHint_) {
        takenHint_->setVisible(project.has_value());
        if (project) {
            takenHint_->setText(
                tr("There is already a project called \u201C%1\u201D.").arg(QString::fromStdString(project->name)));
        }
    }
    if (addToTaken_) {
        const auto* make = kindOf<ProjectSheet::Make>(sheet_);
        // Folders match by key text. If the clashing project already has this folder, the hint
        // stays but the button that would add it is hidden.
        const bool hasFolder = project && make &&
                               std::any_of(project->folders.begin(), project->folders.end(), [&](const ProjectFolderRule& rule) {
                                   return rule.folder.rawValue() == make->folder.key.rawValue();
                               });
        addToTaken_->setVisible(project && make && !hasFolder);
    }
    if (includeExisting_) {
        includeExisting_->setText(QString::fromStdString(existingTitle(existing_)));
        // Stays enabled while the count is pending. At 0 it is disabled but keeps its check mark,
        // which is why effectiveIncludeExisting() looks at the count too.
        includeExisting_->setEnabled(existing_ != std::int64_t{0});
    }
    // A clash turns the primary button off, leaving the user to change the name, cancel or use the
    // add button where it shows.
    primary_->setEnabled(canCommit());
}

}  // namespace kestrow
