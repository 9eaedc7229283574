/*
 * Draws the tab strip, tip area and two buttons over the editor, and words where a tab's file
 * lies. The string helpers and statics work on path text and the values handed to them, without
 * touching the disk. ObservedRender calls render(), which reads the state of environment_.files
 * and updates the widgets; the buttons change only that state and leave their own look to the next
 * render. tabs_ carries the tab widgets from one render to the next, keyed by tab id, so a tab
 * that stays open keeps its widget.
 */
#include "KestrowUI/Files/EditorHeader.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Common/SymbolicLink.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Files/EditorTab.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace kestrow {

namespace {

// The tabs' scroll area asks for the width of all its tabs, so the header gives it that while
// there is room and it scrolls only when there is not. A plain scroll area keeps the first size
// of its row as its wish.
class TabStrip final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // Reads the row's hint on each call, so tabs added or removed since the last one count. The
    // height stays the scroll area's own.
    QSize sizeHint() const override {
        const QSize plain = QScrollArea::sizeHint();
        return widget() ? QSize(widget()->sizeHint().width(), plain.height()) : plain;
    }
};

namespace fs = std::filesystem;

// Goes through QString so that letters beyond ASCII are lowered too; lowering byte by byte would
// miss them in UTF-8.
std::string lowered(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// Works on the text alone: "/a/b/../c" becomes "/a/c" whether or not those folders exist, and
// links are not followed. A text of one character, such as "/", skips the trimming.
std::string standardized(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    return text.size() > 1 ? FilePathText::trimmed(text) : text;
}

// The file's path below the folder; none for the folder itself or outside it.
std::optional<std::string> below(const fs::path& file, const fs::path& folder) {
    std::string prefix = standardized(folder);
    // The closing slash keeps a sibling with a longer name out: "/work/app/" is no prefix of
    // "/work/apple/x". The root folder already ends in one and must not get a second.
    if (!prefix.ends_with('/')) prefix += '/';
    const std::string path = standardized(file);
    // For the folder itself the path is shorter than the prefix, so the size test returns none
    // before any comparison. With the folder "/work/app", "/work/app/src/a.cpp" loses the 10
    // characters of the prefix and leaves "src/a.cpp".
    if (path.size() <= prefix.size() || !path.starts_with(prefix)) return std::nullopt;
    return path.substr(prefix.size());
}

// "src/ui/a.cpp" gives "src/ui"; "a.cpp" gives an empty string, which the callers read as directly
// in the folder.
std::string folderPart(const std::string& relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string lastName(const fs::path& url) { return FilePathText::name(url.string()); }

// A location on a machine yields none, because its path must not be compared with paths on this
// computer.
std::optional<fs::path> folderURL(const std::optional<FileLocation>& location) {
    if (!location || location->machine) return std::nullopt;
    return fs::path(location->path);
}

}  // namespace

std::set<std::string> EditorHeader::sharedNames(const std::vector<fs::path>& urls) {
    std::set<std::string> seen;
    std::set<std::string> shared;
    for (const auto& url : urls) {
        const std::string name = lowered(lastName(url));
        // The insert fails from the second occurrence on, and that is what marks a name as shared.
        // "/a/Main.cpp" and "/b/main.cpp" give the one entry "main.cpp", so a lookup has to lower
        // its name the same way, as renderTabs() does.
        if (!seen.insert(name).second) shared.insert(name);
    }
    return shared;
}

// Collects the parts that differ from the plain case and joins them, encoding first: little-endian
// UTF-16 with CRLF endings reads "UTF-16 (little-endian) · CRLF".
std::optional<std::string> EditorHeader::formatLabel(const TextFormat& format) {
    std::vector<std::string> parts;
    switch (format.encoding) {
    case TextFormat::Encoding::utf8:
        // The mark is named for UTF-8 alone; the UTF-16 labels do not mention it.
        if (format.hasByteOrderMark) parts.push_back("BOM");
        break;
    case TextFormat::Encoding::utf16BigEndian: parts.push_back("UTF-16 (big-endian)"); break;
    case TextFormat::Encoding::utf16LittleEndian: parts.push_back("UTF-16 (little-endian)"); break;
    case TextFormat::Encoding::unknown: parts.push_back("not UTF-8"); break;
    }
    if (format.lineEnding == TextFormat::LineEnding::crlf) parts.push_back("CRLF");
    if (format.lineEnding == TextFormat::LineEnding::asFound) parts.push_back("Mixed");
    if (parts.empty()) return std::nullopt;
    std::string label = parts.front();
    for (std::size_t index = 1; index < parts.size(); ++index) label += " · " + parts[index];
    return label;
}

// Tries root, project and home in that order and takes the first that holds the file, so a file in
// both root and project is worded by the root. Only places outside the root carry a note.
std::optional<EditorHeader::Place> EditorHeader::place(const fs::path& url, const std::optional<fs::path>& root,
                                                       const std::optional<fs::path>& project, const fs::path& home) {
    if (root) {
        if (const auto relative = below(url, *root)) {
            const std::string folder = folderPart(*relative);
            // An empty folder means the file lies directly in the root, which the header words as
            // no place at all.
            if (folder.empty()) return std::nullopt;
            return Place{folder + "/", std::nullopt};
        }
    }
    if (project) {
        if (const auto relative = below(url, *project)) {
            const std::string name = FilePathText::name(standardized(*project));
            const std::string folder = folderPart(*relative);
            // With the project "/work/lib", "/work/lib/src/a.cpp" reads "lib · src/" and
            // "/work/lib/a.cpp" reads just "lib".
            return Place{folder.empty() ? name : name + " · " + folder + "/",
                         "This file is in " + name + ", not in the project in front."};
        }
    }
    const std::optional<std::string> note = "This file is not in the project in front.";
    // A file in the home folder itself reads "~/", one in its "notes" folder "~/notes/".
    if (const auto relative = below(url, home)) {
        const std::string folder = folderPart(*relative);
        return Place{folder.empty() ? "~/" : "~/" + folder + "/", note};
    }
    return Place{FilePathText::parent(standardized(url)), note};
}

// Splits by where the file lives. A file on this computer goes to the overload above, with the
// project taken from its buffer; without a buffer the project step is skipped. A file on a machine
// is placed by its root or by its full parent path.
std::optional<EditorHeader::Place> EditorHeader::place(const WorkspaceFiles::Editor& editor,
                                                       const std::optional<FileLocation>& root, const fs::path& home) {
    if (!editor.location.machine) {
        std::optional<fs::path> project;
        if (const auto buffer = editor.buffer()) project = buffer->projectURL();
        return place(editor.url, folderURL(root), project, home);
    }
    // The machines must match before the paths are compared, since the same path on two machines
    // names two different files.
    if (root && root->machine == editor.location.machine) {
        const auto relative = FilePathText::relative(editor.location.path, root->path);
        if (relative && !relative->empty()) {
            const std::string parent = FilePathText::parent(*relative);
            // A parent of "." is how a bare file name comes back here, so the file lies directly
            // in the root.
            if (parent == ".") return std::nullopt;
            return Place{parent + "/", std::nullopt};
        }
    }
    const std::string parent = FilePathText::parent(editor.location.path);
    // The parent "/" is kept as it is, since adding a slash would make it "//".
    return Place{parent == "/" ? parent : parent + "/", "This file is not in the project in front."};
}

std::optional<std::string> EditorHeader::linkTarget(const WorkspaceFiles::Editor& editor, const EditorBuffer& buffer,
                                                    const std::optional<FileLocation>& root,
                                                    const std::optional<std::string>& home) {
    if (!buffer.opensThroughLink.get()) return std::nullopt;
    // The tab must have been opened by the buffer's own path, apart from what trimming removes; a
    // tab with another path gets no target.
    if (FilePathText::trimmed(editor.location.path) != FilePathText::trimmed(buffer.location.get().path)) return std::nullopt;
    const std::string target = buffer.resolvedLocation.get().path;
    // A target below the root on the same machine is given relative to it. Any other, the root
    // itself included, falls through to the abbreviated full path.
    if (root && root->machine == buffer.id().machine) {
        const auto relative = FilePathText::relative(target, root->path);
        if (relative && !relative->empty()) return relative;
    }
    return MachineWording::abbreviated(target, home);
}

// Builds the tooltip one line per fact: path, link target, place note, format, read-only reason,
// unsaved changes. Facts that do not apply leave no empty line.
std::string EditorHeader::help(const WorkspaceFiles::Editor& editor, const std::optional<FileLocation>& root,
                               const std::optional<TextFormat>& format, bool isDirty,
                               const std::optional<std::string>& machineName,
                               const std::optional<std::string>& machineHome, const fs::path& home) {
    std::vector<std::string> lines;
    const auto buffer = editor.buffer();
    const bool onMachine = editor.location.machine.has_value();
    if (onMachine) {
        // A machine called "build" gives "build: /srv/a.txt"; without a name the path stands
        // alone.
        lines.push_back(machineName ? *machineName + ": " + editor.location.path : editor.location.path);
    } else {
        lines.push_back(editor.url.string());
    }
    if (buffer) {
        // A file on this computer reached through a link: its buffer's resolved place differs.
        std::optional<std::string> target;
        if (onMachine) {
            target = linkTarget(editor, *buffer, root, machineHome);
        } else if (buffer->opensThroughLink.get()) {
            const std::string resolved = buffer->resolvedLocation.get().path;
            const auto rootURL = folderURL(root);
            // The resolved path is compared as text with a root on this computer. With no such
            // root, or a target outside it, the path is abbreviated by the local home instead.
            const auto relative = rootURL ? below(resolved, *rootURL) : std::nullopt;
            target = relative ? *relative : MachineWording::abbreviated(resolved, home.string());
        }
        if (target) lines.push_back(SymbolicLink::help(lastName(editor.url), *target));
    }
    if (const auto where = place(editor, root, home); where && where->note) lines.push_back(*where->note);
    if (format) {
        if (const auto label = formatLabel(*format)) lines.push_back(*label);
    }
    // The read-only reason is added for files on a machine only.
    if (onMachine && buffer) {
        if (const auto reason = buffer->readOnlyReason()) lines.push_back(*reason);
    }
    if (isDirty) lines.push_back("Unsaved changes — Ctrl+Shift+S saves.");
    // The path line is pushed in both branches above, so front() has something to return.
    std::string text = lines.front();
    for (std::size_t index = 1; index < lines.size(); ++index) text += "\n" + lines[index];
    return text;
}

EditorHeader::EditorHeader(FilesEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
    setObjectName("editorHeader");
    setFixedHeight(height);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    strip_ = new TabStrip(this);
    strip_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    strip_->setObjectName("editorTabStrip");
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setWidgetResizable(true);
    strip_->viewport()->setAutoFillBackground(false);
    row_ = new QWidget(strip_);
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(5, 0, 5, 0);
    rowLayout_->setSpacing(4);
    // This stretch stays the last item: renderTabs() inserts the tabs before it, and it packs them
    // to the left.
    rowLayout_->addStretch(1);
    strip_->setWidget(row_);
    layout->addWidget(strip_, 0);
    tip_ = new QWidget(this);
    tip_->setObjectName("editorTip");
    tip_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The tip area has the only stretch factor in this row, so it takes the room that the tabs and
    // buttons leave.
    layout->addWidget(tip_, 1);
    preview_ = new QToolButton(this);
    preview_->setObjectName("previewSwitch");
    preview_->setAutoRaise(true);
    connect(preview_, &QToolButton::clicked, this, [this] { environment_.files->togglePreview(); });
    layout->addSpacing(8);
    layout->addWidget(preview_);
    placement_ = new QToolButton(this);
    placement_->setObjectName("placementButton");
    placement_->setAutoRaise(true);
    connect(placement_, &QToolButton::clicked, this, [this] { environment_.files->togglePlacement(); });
    layout->addSpacing(8);
    layout->addWidget(placement_);
    layout->addSpacing(8);
    // render() uses the widgets made above, so the renderer comes after them.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// Reads the layout rather than tabs_, because the map is ordered by id and not as the tabs stand.
// The stretch item has no widget and is skipped by the cast.
std::vector<EditorTab*> EditorHeader::tabs() const {
    std::vector<EditorTab*> shown;
    for (int index = 0; index < rowLayout_->count(); ++index) {
        if (auto* tab = dynamic_cast<EditorTab*>(rowLayout_->itemAt(index)->widget())) shown.push_back(tab);
    }
    return shown;
}

void EditorHeader::render() {
    WorkspaceFiles& files = *environment_.files;
    renderTabs();
    // The tip is taken away while the go-to-line field is open, as the field lies over the header.
    tip_->setToolTip(files.isGoToLineVisible.get() ? QString() : QString::fromUtf8(tip));
    const bool canPreview = files.canPreview();
    preview_->setVisible(canPreview);
    if (canPreview) {
        const bool shows = files.showsPreview();
        // The text names the view a click leads to, not the one now shown.
        preview_->setText(shows ? "Source" : "Preview");
        preview_->setIcon(QIcon::fromTheme(shows ? "view-visible" : "view-hidden"));
        preview_->setToolTip(shows ? "Show the Markdown source (Ctrl+Alt+Shift+V)" : "Show the Markdown rendered (Ctrl+Alt+Shift+V)");
        preview_->setAccessibleName(shows ? "Show Markdown source" : "Show Markdown preview");
        preview_->setChecked(shows);
    }
    // As with the preview switch, symbol and wording tell where a click would move the editor.
    const bool below = files.placement.get() == WorkspaceFiles::Placement::below;
    placement_->setText(below ? "◫" : "⬒");
    placement_->setToolTip(below ? "Move the editor beside the terminal" : "Move the editor below the terminal");
    placement_->setAccessibleName(below ? "Move editor beside terminal" : "Move editor below terminal");
}

// Matches the open tabs to the widgets of the last render by id, makes the missing ones, deletes
// those left over and puts all in order.
void EditorHeader::renderTabs() {
    WorkspaceFiles& files = *environment_.files;
    const auto tabs = files.tabs();
    const auto front = files.editor();
    std::vector<fs::path> urls;
    for (const auto& tab : tabs) urls.push_back(tab.url);
    const auto shared = sharedNames(urls);
    std::map<Uuid, EditorTab*> kept;
    for (std::size_t index = 0; index < tabs.size(); ++index) {
        const auto& tab = tabs[index];
        std::optional<std::string> folder;
        if (shared.contains(lowered(lastName(tab.url)))) {
            const auto where = place(tab, files.rootLocation.get(), environment_.home);
            // No place means the file is directly in the root; "./" still sets it apart from a tab
            // of the same name elsewhere.
            folder = where ? where->folder : "./";
        }
        EditorTab* view = nullptr;
        if (auto found = tabs_.find(tab.id); found != tabs_.end()) {
            view = found->second;
            // Taking a reused widget out of tabs_ leaves only closed tabs there for the delete
            // below.
            tabs_.erase(found);
        } else {
            view = new EditorTab(environment_, row_);
        }
        view->setTab(tab, front && front->id == tab.id, folder);
        // Inserting a widget the layout already holds moves it. After each step the first index +
        // 1 items are the tabs in their order, with leftovers and the stretch behind them.
        rowLayout_->insertWidget(static_cast<int>(index), view);
        view->show();
        kept[tab.id] = view;
    }
    for (auto& [id, view] : tabs_) delete view;
    tabs_ = std::move(kept);
    row_->adjustSize();
    // The cap keeps the strip no wider than its tabs. It is taken after the deletes so that closed
    // tabs no longer count, and updateGeometry() makes the header's layout ask again.
    strip_->setMaximumWidth(row_->sizeHint().width());
    strip_->updateGeometry();
    const std::optional<Uuid> frontID = front ? std::optional(front->id) : std::nullopt;
    // Scrolls only when the front tab changes, so other renders leave the strip where the person
    // scrolled it.
    if (frontID != front_) {
        front_ = frontID;
        if (frontID) {
            // Waits a turn of the event loop so that new tabs can be laid out first. The tab is
            // looked up again by id because its widget may be gone by then.
            QTimer::singleShot(0, strip_, [this, id = *frontID] {
                if (auto found = tabs_.find(id); found != tabs_.end()) strip_->ensureWidgetVisible(found->second, 0, 0);
            });
        }
    }
}

}  // namespace kestrow
