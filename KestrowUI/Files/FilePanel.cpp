/*
 * Builds the column's widgets once in the constructor and afterwards rewrites their content from
 * the files model. ObservedRender calls render(), which sets the title, icon and notice, picks one
 * page of the stack, and hands on to the options menu, the hidden files' setting and the copy
 * rows. shownBadge_, shownHidden_ and copyRows_ remember what the last pass saw, so that a pass
 * can act on differences alone. The model behind environment_.files is used without a null test
 * and must outlive the panel.
 */
#include "KestrowUI/Files/FilePanel.h"
#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Machines/MachineIcon.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/Divider.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Files/CopyingRow.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrow {

FilePanel::FilePanel(FilesEnvironment environment, QWidget* parent) : QWidget(parent), environment_(std::move(environment)) {
    setObjectName("filePanel");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(30);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    title_ = new ElidedLabel(header, Qt::ElideMiddle);
    title_->setObjectName("filePanelTitle");
    QFont semibold = title_->font();
    semibold.setWeight(QFont::DemiBold);
    // Scaled from the size the label already has, so a 10 pt font gives 8.5 pt.
    semibold.setPointSizeF(semibold.pointSizeF() * 0.85);
    title_->setFont(semibold);
    title_->setForegroundRole(QPalette::PlaceholderText);
    // Cut in the middle before anything after it gives way; the computer's icon follows it.
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(title_);
    machineIcon_ = new MachineIcon(machineIconSize, true, header);
    machineIcon_->setObjectName("filePanelMachine");
    row->addWidget(machineIcon_);
    // The stretch takes the spare width, which keeps the icon next to the title and the buttons at
    // the far edge.
    row->addStretch(1);
    newFile_ = new QToolButton(header);
    newFile_->setObjectName("newFileButton");
    newFile_->setAutoRaise(true);
    // A tool button shows only its icon by default; the text appears where the icon theme has no
    // "document-new".
    newFile_->setText("+");
    newFile_->setIcon(QIcon::fromTheme("document-new"));
    newFile_->setToolTip(newFileHelp);
    newFile_->setAccessibleName("New file");
    // The button names no folder itself and leaves that choice to the model.
    connect(newFile_, &QToolButton::clicked, this, [this] { environment_.files->askForNewFile(std::nullopt); });
    row->addWidget(newFile_);
    options_ = new QToolButton(header);
    options_->setObjectName("filePanelOptions");
    options_->setAutoRaise(true);
    options_->setText("…");
    options_->setPopupMode(QToolButton::InstantPopup);
    options_->setToolTip("File panel options");
    options_->setAccessibleName("File panel options");
    options_->setMenu(new QMenu(options_));
    options_->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    row->addWidget(options_);
    layout->addWidget(header);
    notice_ = new QLabel(this);
    notice_->setObjectName("filePanelNotice");
    notice_->setWordWrap(true);
    notice_->setContentsMargins(10, 0, 10, 6);
    notice_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(notice_);
    layout->addWidget(divider(this));
    content_ = new QStackedWidget(this);
    sentence_ = new QLabel(content_);
    sentence_->setObjectName("filePanelSentence");
    sentence_->setWordWrap(true);
    sentence_->setAlignment(Qt::AlignCenter);
    sentence_->setMargin(12);
    sentence_->setForegroundRole(QPalette::PlaceholderText);
    empty_ = new QWidget(content_);
    treeHolder_ = new QWidget(content_);
    auto* holder = new QVBoxLayout(treeHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    // The first page added becomes the current one, so the blank page stands until a render
    // chooses another.
    content_->addWidget(empty_);
    content_->addWidget(sentence_);
    content_->addWidget(treeHolder_);
    layout->addWidget(content_, 1);
    copiesDivider_ = divider(this);
    layout->addWidget(copiesDivider_);
    copies_ = new QVBoxLayout;
    copies_->setSpacing(0);
    layout->addLayout(copies_);
    // Comes last because render() touches all the widgets made above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// The panel owns the tree it hosts and deletes the former one here, so pass a new widget or null,
// not the one already hosted. tree_ is a QPointer: a tree destroyed elsewhere reads as null and
// the delete does nothing.
void FilePanel::setTreeView(QWidget* tree) {
    delete tree_.data();
    tree_ = tree;
    if (tree) treeHolder_->layout()->addWidget(tree);
    renderer_->renderSoon();
}

// The label keeps its last text while another page is in front, so the current page decides, not
// the text.
QString FilePanel::sentence() const { return content_->currentWidget() == sentence_ ? sentence_->text() : QString(); }

// Walks the layout rather than copyRows_, because the map is sorted by id while the layout has the
// model's order.
std::vector<CopyingRow*> FilePanel::copyRows() const {
    std::vector<CopyingRow*> rows;
    for (int index = 0; index < copies_->count(); ++index) {
        if (auto* row = dynamic_cast<CopyingRow*>(copies_->itemAt(index)->widget())) rows.push_back(row);
    }
    return rows;
}

// No badge means a root on this computer or no root, and neither counts as away.
bool FilePanel::isAway(const std::optional<MachineBadge>& badge) {
    return badge && (!badge->state || badge->state->kind != MachineState::Kind::connected);
}

std::string FilePanel::awayClause(const MachineBadge& badge) {
    std::optional<MachineState> state = badge.state;
    // A machine can be connected while its files are still out of reach; saying it is not
    // connected because it is connected would make no sense.
    if (state && state->kind == MachineState::Kind::connected) state = MachineState::connecting();
    return MachineWording::notConnectedClause(badge.name, state);
}

// The first case that applies wins: a gone root has no help, a root with a url gives that, and a
// location gives its path. Only a location with a machine name gets the "name: path" form, with
// the tree's refresh line below it when there is one.
std::string FilePanel::rootHelp(const WorkspaceFiles& files, const std::optional<std::string>& machineName) {
    if (files.isRootGone()) return {};
    if (const auto url = files.root()) return url->string();
    const auto& location = files.rootLocation.get();
    if (!location) return {};
    if (!machineName) return location->path;
    std::string help = *machineName + ": " + FilePathText::trimmed(location->path);
    if (const auto& tree = files.tree.get()) {
        if (const auto line = tree->rootRefreshLine()) help += "\n" + *line;
    }
    return help;
}

QLabel* FilePanel::title() const { return title_; }

void FilePanel::render() {
    WorkspaceFiles& files = *environment_.files;
    const auto& location = files.rootLocation.get();
    const auto badge = location ? environment_.badge(location->machine) : std::nullopt;
    const bool away = isAway(badge);
    // The outer optional is empty until a listener has been told, so the first pass reports even
    // "no badge". While onMachine is unset nothing is recorded, and a listener set later still
    // hears the present badge on the next pass.
    if ((!shownBadge_ || *shownBadge_ != badge) && onMachine) {
        shownBadge_ = badge;
        onMachine(badge);
    }
    const bool hasTree = files.tree.get() != nullptr;
    // A root found gone reads as a root the index already knows has moved: no folder to name or add to.
    const bool gone = files.isRootGone();
    std::string title = "Files";
    if (const auto url = files.root(); url && !gone) {
        title = FilePathText::name(url->string());
    } else if (location && !gone) {
        title = FilePathText::name(location->path);
    }
    title_->setFullText(QString::fromStdString(title));
    title_->setToolTip(QString::fromStdString(rootHelp(files, badge ? std::optional(badge->name) : std::nullopt)));
    machineIcon_->setBadge(badge);
    newFile_->setEnabled(location.has_value() && files.hasRootFileSystem.get() && !gone);
    renderOptions();
    followHiddenSetting();
    // The notice speaks of a kept listing, so it needs a tree; without one the sentence further
    // down can carry the same clause.
    notice_->setVisible(away && hasTree && badge);
    if (away && badge) notice_->setText(QString::fromStdString("⚠ " + awayClause(*badge) + " · files as last seen"));
    // A problem outranks a tree: the tree's page is only covered and can return once the problem
    // is cleared.
    if (const auto problem = files.shownProblem()) {
        sentence_->setText(QString::fromStdString(*problem));
        content_->setCurrentWidget(sentence_);
    } else if (hasTree) {
        // The listing kept from before the machine went away stays browsable, dimmed: the tree
        // dims its own rows when told the machine's badge (onMachine).
        content_->setCurrentWidget(treeHolder_);
    } else if (badge && location && !files.isAskingForFileSystem.get() && !files.hasRootFileSystem.get()) {
        // Reached only when no file system is there and none is being asked for; during the asking
        // the blank page shows instead.
        sentence_->setText(QString::fromStdString("Can't be read while " + awayClause(*badge) + "."));
        content_->setCurrentWidget(sentence_);
    } else {
        content_->setCurrentWidget(empty_);
    }
    renderCopies();
}

// Acts only on a change of the setting: with false recorded, true now set and a tree still hiding
// files, the tree is switched and refreshed. A tree that already agrees, perhaps because the
// change was made here, is left alone. The first pass only records, and a tree that arrives later
// is not corrected here.
void FilePanel::followHiddenSetting() {
    WorkspaceFiles& files = *environment_.files;
    if (!files.services()) return;
    const bool shows = files.services()->showsHiddenFiles.get();
    const auto& tree = files.tree.get();
    // A change made in another window's menu reaches this window's tree here.
    if (tree && shownHidden_ && *shownHidden_ != shows && tree->showsHidden() != shows) {
        // Set before the refresh, so that the refresh runs under the new value.
        tree->setShowsHidden(shows);
        tree->refreshEverything();
    }
    shownHidden_ = shows;
}

std::vector<MenuItem> FilePanel::optionItems() const {
    WorkspaceFiles& files = *environment_.files;
    // The actions capture the model and not the panel, so they depend only on the model's
    // lifetime.
    MenuItem hidden = MenuItem::button("Show Hidden Files", [files = &files] {
        // The setting is read at the click, not when the menu was built; without services it
        // counts as off, so the click asks for on.
        files->setShowsHiddenFiles(!(files->services() && files->services()->showsHiddenFiles.get()));
    });
    hidden.checkable = true;
    hidden.checked = files.services() && files.services()->showsHiddenFiles.get();
    std::vector<MenuItem> items{std::move(hidden)};
    // A root found gone is no folder to reveal or name, as with no root at all.
    if (files.isRootGone()) return items;
    if (const auto url = files.root()) {
        items.push_back(MenuItem::makeSeparator());
        // The url is copied into the action, which therefore reveals the root the menu was built
        // for even if the root has changed since.
        items.push_back(MenuItem::button("Reveal in Files", [files = &files, url = *url] {
            if (files->revealExternally) files->revealExternally(url);
        }));
    } else if (const auto& location = files.rootLocation.get(); location && location->machine) {
        items.push_back(MenuItem::makeSeparator());
        items.push_back(MenuItem::button("Copy Path", [files = &files, path = location->path] {
            if (files->copyToPasteboard) files->copyToPasteboard(FilePathText::trimmed(path));
        }));
    }
    return items;
}

void FilePanel::renderOptions() { renderMenu(*options_->menu(), optionItems()); }

// Matches rows to copies by id, so a copy under way keeps its widget from pass to pass. Each row
// still wanted moves from copyRows_ to kept, and what remains in copyRows_ belongs to copies that
// have ended.
void FilePanel::renderCopies() {
    const auto& copies = environment_.files->copies.get();
    copiesDivider_->setVisible(!copies.empty());
    std::map<Uuid, CopyingRow*> kept;
    for (std::size_t index = 0; index < copies.size(); ++index) {
        const auto& copy = copies[index];
        CopyingRow* row = nullptr;
        if (auto found = copyRows_.find(copy.id); found != copyRows_.end()) {
            row = found->second;
            copyRows_.erase(found);
        } else {
            // Captures the id by value, since the reference to the copy is good only while the
            // model's list stays as it is.
            row = new CopyingRow([this, id = copy.id] { environment_.files->stopCopying(id); }, this);
        }
        // Inserting a row that is already in the layout moves it. With rows A, B, C and A
        // finished, B goes to 0 (B, A, C), C goes to 1 (B, C, A), and deleting A below leaves B,
        // C.
        copies_->insertWidget(static_cast<int>(index), row);
        row->setCopy(copy);
        kept[copy.id] = row;
    }
    // Deleting a widget also takes it out of its layout, so no gap stays behind.
    for (auto& [id, row] : copyRows_) delete row;
    copyRows_ = std::move(kept);
}

}  // namespace kestrow
