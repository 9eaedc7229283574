/*
 * Draws a search palette from a shared switcher model and turns its keys and clicks into calls on
 * that model or on its host. Helpers in the unnamed namespace turn model entries into row texts,
 * and static members pick messages, hints and lines from the model or host without touching a
 * widget. The constructor builds the lasting widgets once and hands render() to an ObservedRender;
 * render() then refreshes chip, field, rows, notice and footer from current state and sizes the
 * palette last, as its height depends on them. Rows and footer hints are replaced on a render, so
 * a plain pointer to one must not be kept across renders. Keys come in through eventFilter(),
 * which offers them to handleKey() before the line edit gets them.
 */
#include "KestrowUI/Switcher/SessionSwitcherView.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/ArtifactLink.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/ShownText.h"
#include "KestrowUI/Base/DistinguishedNames.h"
#include "KestrowUI/Base/Divider.h"
#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Common/ToolbarIcons.h"
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Sessions/SessionRowFacts.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "KestrowUI/Switcher/SessionSwitcherModel.h"
#include "KestrowUI/Switcher/SwitcherHost.h"
#include "KestrowUI/Switcher/SwitcherRowView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace kestrow {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Told against the window's wall clock.
std::string date(Date when, Date now) { return SessionDate::string(when, now, QTimeZone::systemTimeZone(), QLocale()); }

// A folder's path as a row shows it: "~" for the home folder of its computer where that is known.
std::string shownPath(const std::filesystem::path& folder, const std::optional<MachineID>& machine,
                      const SessionSwitcherModel& switcher) {
    // Left empty for a machine with no entry in machineHomes, so a path on another computer is not
    // shortened by the local home folder.
    std::optional<std::string> home;
    if (!machine) {
        home = FilePaths::key(switcher.home);
    } else if (const auto found = switcher.machineHomes.get().find(*machine); found != switcher.machineHomes.get().end()) {
        home = found->second;
    }
    return MachineWording::abbreviated(FilePaths::key(folder), home);
}

using RowText = SwitcherRowView::Text;

// The separator depends on the text gathered so far, not on the index: {"Folder app", "~/app"}
// gives "Folder app, ~/app", and an empty first part leaves no leading comma. An empty later part
// still adds its ", ".
std::string joinedParts(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    return joined;
}

// A folder's full path for a tooltip, after its computer's name where it has a badge.
std::string folderHelp(const std::filesystem::path& folder, const std::optional<MachineBadge>& machine) {
    return (machine ? machine->name + ": " : std::string()) + FilePaths::key(folder);
}

// The chip speaks as the folder it keeps the switcher to, and the computer it is on.
std::string chipLabel(const std::string& path, const std::optional<MachineBadge>& machine) {
    return "Folder " + path + (machine ? ", on " + machine->name : std::string());
}

// Works in two passes: the switch sets what differs by kind, then the shared tail derives the
// tooltip and the spoken label from those texts. A sessions choice must carry a hit and the other
// two kinds a url, since these are dereferenced without a test.
RowText folderRow(const FolderChoice& choice, const SessionSwitcherModel& switcher, const SessionRowFacts& facts, Date now) {
    RowText row;
    // A folder's name keeps both ends in sight, its path its end.
    row.titleElide = Qt::ElideMiddle;
    row.secondElide = Qt::ElideLeft;
    std::string labelFirst = "Folder ";
    std::optional<std::string> labelLast;
    switch (choice.kind) {
    case FolderChoice::Kind::sessions: {
        const ProjectRef& project = choice.hit->project;
        row.title = project.displayName();
        row.trailing = date(choice.hit->lastActivityAt, now);
        // The second line prefers the choice's own url, while the badge and the tooltip come from
        // the hit's project.
        row.second = shownPath(choice.url.value_or(project.path), project.machine, switcher);
        row.machine = facts.machineBadge(project.machine);
        row.help = folderHelp(project.path, row.machine);
        labelLast = "last used " + row.trailing;
        break;
    }
    case FolderChoice::Kind::noSessions:
        row.title = FilePathText::name(FilePaths::key(*choice.url));
        row.trailing = "No sessions";
        row.second = shownPath(*choice.url, std::nullopt, switcher);
        labelLast = "no sessions";
        break;
    case FolderChoice::Kind::create:
        row.icon = "folder.badge.plus";
        row.title = FilePathText::name(FilePaths::key(*choice.url));
        row.trailing = "New folder";
        row.second = shownPath(*choice.url, std::nullopt, switcher);
        labelFirst = "New folder ";
        break;
    }
    // Only the sessions case sets a help text; the other kinds reuse the shortened path of their
    // second line.
    if (row.help.empty()) row.help = row.second;
    // The order here is the order spoken. A folder with sessions on a machine named "studio" reads
    // "Folder app, ~/app, on studio, last used" and its date; one still to be made reads "New
    // folder app, ~/app".
    std::vector<std::string> label{labelFirst + row.title, row.second};
    if (row.machine) label.push_back("on " + row.machine->name);
    if (labelLast) label.push_back(*labelLast);
    row.accessibilityLabel = joinedParts(label);
    return row;
}

// What tells two projects apart: their computer and their folder.
std::string projectID(const ProjectRef& project) {
    // The newline stays even without a machine, so "\n/srv/app" and "m1\n/srv/app" are two
    // projects though their folders match. The result serves as a set and map key and is not
    // shown.
    return (project.machine ? project.machine->rawValue() : std::string()) + '\n' + FilePaths::key(project.path);
}

using ProjectNames = std::map<std::string, std::string>;

// The project's name as its row shows it; none when the rows name no projects.
std::optional<std::string> projectName(const std::optional<ProjectRef>& project, const ProjectNames& names) {
    if (!project) return std::nullopt;
    const auto found = names.find(projectID(*project));
    return found == names.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// The names the projects of the page and session rows go by, told apart where two share a name;
// none inside an entered folder.
ProjectNames projectNames(const SessionSwitcherModel& switcher) {
    // With an empty map projectName() finds nothing, which is what drops the project from a page's
    // second line inside an entered folder.
    if (switcher.folder.get()) return {};
    // The set drops repeats while the vector keeps the order of first sight, pages before
    // sessions. Looping over the set instead would order the projects by their id text.
    std::vector<ProjectRef> projects;
    std::set<std::string> seen;
    const auto note = [&](const std::optional<ProjectRef>& project) {
        if (project && seen.insert(projectID(*project)).second) projects.push_back(*project);
    };
    for (const auto& page : switcher.artifacts.get()) note(page.session.project);
    for (const auto& hit : switcher.results.get()) note(hit.summary.project);
    // Named as the list names them; two rows' folders that still share a name are told apart.
    std::vector<NamedFolder> named;
    for (const auto& project : projects) {
        // folderName may be unset, in which case the project's own display name stands in. The
        // path goes along because it is what can tell equal names apart.
        named.push_back({switcher.folderName ? switcher.folderName(project) : project.displayName(), FilePaths::key(project.path)});
    }
    const auto shown = distinguishedNames(named);
    ProjectNames names;
    // Names are matched to projects by position, so distinguishedNames() has to give one name per
    // entry in the order it was handed them.
    for (std::size_t index = 0; index < projects.size(); ++index) names.emplace(projectID(projects[index]), shown[index]);
    return names;
}

// A page without a publishing date gets an empty trailing text, and its label then ends at the
// session or the computer. With everything present the label reads like "Artifact Plan, from app ·
// Fix login, on studio, opened" and the date.
RowText pageRow(const ArtifactHit& hit, const ProjectNames& names, const SessionRowFacts& facts, Date now) {
    RowText row;
    row.icon = "globe";
    row.title = hit.artifact.title;
    if (hit.artifact.publishedAt) row.trailing = date(*hit.artifact.publishedAt, now);
    row.second = hit.session.displayName;
    // The project goes in front of the session's name before the label is built, so the spoken
    // "from" part names both.
    if (const auto project = projectName(hit.session.project, names)) row.second = *project + " · " + row.second;
    row.machine = facts.machineBadge(hit.session.machine());
    row.help = hit.artifact.url;
    std::vector<std::string> label{"Artifact " + row.title, "from " + row.second};
    if (row.machine) label.push_back("on " + row.machine->name);
    // Both words go with the same publishedAt date; the opened flag changes the wording alone.
    if (hit.artifact.publishedAt) label.push_back((hit.artifact.opened ? "opened " : "published ") + row.trailing);
    row.accessibilityLabel = joinedParts(label);
    return row;
}

// A session row is the session list's own row, standing alone: selected as the palette's
// selection, with its date, its state caption and the hit's snippet, naming its project outside
// an entered folder.
SessionRow sessionRow(const SearchHit& hit, const SessionSwitcherModel& switcher, const SessionRowFacts& facts,
                      const ProjectNames& names, bool selected, Date now) {
    // The shared inputs come first and the palette's own choices overwrite them, so the
    // assignments below must stay after this call.
    SessionRow::Inputs in = SessionRow::inputs(facts, hit.summary);
    in.isListRow = false;
    in.isSelected = selected;
    in.showsProject = !switcher.folder.get();
    in.showsDate = true;
    in.showsStateCaption = true;
    in.projectName = projectName(hit.summary.project, names);
    in.snippet = hit.snippet;
    // Highlights go along only with a snippet; without one the field keeps what inputs() put
    // there.
    if (hit.snippet) in.snippetHighlights = hit.highlights;
    return SessionRow::make(in, now);
}

// The entered folder's chip lies on a capsule of the faintest ink, as wide as what it holds.
class FolderChip final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // Replaces QFrame's own painting, so no frame is drawn. A corner radius of half the height
    // makes the ends round: a chip 22 high gets a radius of 11. The ink is read from the palette
    // at each paint, so a palette change shows at the next one.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fadedColour(palette().color(QPalette::WindowText), 0.1));
        const QRectF capsule = rect();
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
};

QLabel* sectionTitle(const std::string& title, QWidget* parent) {
    auto* label = new QLabel(qt(title), parent);
    label->setObjectName("switcherSection");
    label->setContentsMargins(8, 4, 8, 2);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

std::string SessionSwitcherView::placeholder(bool inFolder) {
    return inFolder ? "Search this folder’s sessions" : "Search folders, sessions, projects and prompts";
}

// The order of the tests decides the message: listed rows rule out any, loading hides a failure,
// and a failure hides the wording about the query. The single space still counts as a message, so
// the rows stay hidden while a list is loading. With no rows, no loading and no failure, an empty
// query in a folder gives "No sessions in this folder." and the query "abc" outside one gives
// "Nothing matches."
std::optional<std::string> SessionSwitcherView::emptyMessage(const SessionSwitcherModel& switcher) {
    if (switcher.count() > 0) return std::nullopt;
    if (switcher.isLoadingList.get() || switcher.isResolvingPath.get()) return " ";
    if (const auto& failure = switcher.failure.get()) return failure->message();
    const bool inFolder = switcher.folder.get().has_value();
    if (switcher.query().empty()) return inFolder ? "No sessions in this folder." : "No sessions yet.";
    return inFolder ? "Nothing in this folder matches." : "Nothing matches.";
}

// At most one branch of the chain adds the Return hints, tried as folder, page, then session; the
// rest depend on what the model and host allow at the moment. A live session selected outside a
// folder, with nothing to complete and no folder in view, gives "⏎ Go to Session", "Alt+⏎ Show
// Only" and "esc Close".
std::vector<SessionSwitcherView::Hint> SessionSwitcherView::hints(const SwitcherHost& host) {
    const SessionSwitcherModel& switcher = host.switcher();
    std::vector<Hint> shown;
    if (const auto choice = switcher.selectedChoice()) {
        switch (choice->kind) {
        case FolderChoice::Kind::sessions:
            shown.push_back({"⏎", "Show Sessions"});
            break;
        case FolderChoice::Kind::noSessions:
            shown.push_back({"⏎", "New Session Here"});
            break;
        case FolderChoice::Kind::create:
            shown.push_back({"⏎", "Make Folder and New Session"});
            break;
        }
    } else if (const auto page = switcher.selectedArtifact()) {
        if (ArtifactLink::isClaudePage(page->artifact.url)) {
            shown.push_back({"⏎", "Open in Browser"});
            shown.push_back({"Alt+⏎", "Show Session"});
        } else {
            // Nothing opens such an address: Return shows the session that published it.
            shown.push_back({"⏎", "Show Session"});
        }
    } else if (const auto session = switcher.selectedSession()) {
        const bool live = host.isLive(*session);
        shown.push_back({"⏎", live ? "Go to Session" : "Resume"});
        shown.push_back({"Alt+⏎", "Show Only"});
    }
    if (switcher.completion()) shown.push_back({"⇥", "Complete"});
    if (const auto inView = switcher.folderInView(); inView && !inView->isMissing && host.hasRunner()) {
        if (host.showsMachine(inView->machine)) shown.push_back({"Ctrl+Shift+N", "New Session Here"});
    }
    // Mirrors the state handleKey() asks for before Backspace leaves the folder; change the two
    // together, or the footer promises a key that does something else.
    if (switcher.folder.get() && switcher.query().empty()) shown.push_back({"⌫", "All Folders"});
    // Has to be the last entry: renderFooter() puts its stretch before the final hint and keeps
    // that one whole, whatever it is.
    shown.push_back({"esc", "Close"});
    return shown;
}

std::vector<std::string> SessionSwitcherView::secondLines(const SessionSwitcherModel& switcher) {
    const auto names = projectNames(switcher);
    std::vector<std::string> lines;
    // Empty facts and a default date are enough for the pages, as neither reaches their second
    // line: the badge, the trailing date and the label are separate fields.
    const SessionRowFacts none;
    for (const auto& page : switcher.artifacts.get()) lines.push_back(pageRow(page, names, none, Date{}).second);
    for (const auto& hit : switcher.results.get()) lines.push_back(sessionRow(hit, switcher, none, names, false, Date{}).detailText);
    return lines;
}

// Repeats the group order and title conditions of renderRows(), which builds its widgets
// separately, so a change to one belongs in the other. Two sessions alone give two lines without a
// title; with one folder added there are five: "# Folders", the folder, "# Sessions" and the two
// sessions.
std::vector<std::string> SessionSwitcherView::drawnRows(const SessionSwitcherModel& switcher) {
    std::vector<std::string> drawn;
    const auto& folders = switcher.folders.get();
    const auto& pages = switcher.artifacts.get();
    const auto& hits = switcher.results.get();
    const auto names = projectNames(switcher);
    if (!folders.empty()) {
        drawn.push_back("# Folders");
        const SessionRowFacts none;
        for (const auto& choice : folders) drawn.push_back(folderRow(choice, switcher, none, Date{}).title);
    }
    if (!pages.empty()) {
        drawn.push_back("# Artifacts");
        for (const auto& page : pages) drawn.push_back(page.artifact.title);
    }
    if (!hits.empty() && (!folders.empty() || !pages.empty())) drawn.push_back("# Sessions");
    for (const auto& hit : hits) drawn.push_back(hit.summary.displayName);
    return drawn;
}

// The widget members are plain pointers because Qt's parents own them: each is made under this
// view or one of its children and is destroyed with it. The view shares ownership of the host, so
// host_ stays valid as long as the view does.
SessionSwitcherView::SessionSwitcherView(std::shared_ptr<SwitcherHost> host, QWidget* parent)
    : QFrame(parent), host_(std::move(host)) {
    setObjectName("sessionSwitcher");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* search = new QHBoxLayout();
    search->setContentsMargins(12, 12, 12, 12);
    search->setSpacing(8);
    searchIcon_ = new QLabel(this);
    searchIcon_->setObjectName("switcherSearchSymbol");
    searchIcon_->setPixmap(toolbarIcon("search", SessionRowView::secondaryText(palette())).pixmap(16, 16));
    search->addWidget(searchIcon_);
    chip_ = new FolderChip(this);
    chip_->setObjectName("folderChip");
    auto* chipLayout = new QHBoxLayout(chip_);
    chipLayout->setContentsMargins(7, 3, 7, 3);
    chipLayout->setSpacing(4);
    auto* chipFolder = new QLabel(chip_);
    chipFolder->setObjectName("folderChipSymbol");
    chipFolder->setPixmap(toolbarIcon("folder", palette().color(QPalette::WindowText)).pixmap(14, 14));
    chipLayout->addWidget(chipFolder);
    chipPath_ = new QLabel(chip_);
    chipPath_->setObjectName("folderChipPath");
    chipLayout->addWidget(chipPath_);
    // The computer's shared icon, its help off: the chip's own help names the computer.
    chipMachine_ = new MachineIcon(chipMachineIconSize, false, chip_);
    chipMachine_->setObjectName("folderChipMachine");
    chipLayout->addWidget(chipMachine_);
    auto* leave = new QToolButton(chip_);
    leave->setObjectName("leaveFolder");
    leave->setAutoRaise(true);
    leave->setIcon(MachineSymbols::icon("xmark.circle.fill", 12, fadedColour(palette().color(QPalette::WindowText), 0.55)));
    leave->setIconSize(QSize(12, 12));
    leave->setStyleSheet("QToolButton { border: none; padding: 0; }");
    leave->setToolTip("Back to every folder (⌫)");
    leave->setAccessibleName("Back to every folder");
    // Leaving the folder hides the chip at the next render; giving the keyboard to the field lets
    // typing go on at once.
    connect(leave, &QToolButton::clicked, this, [this] {
        host_->switcher().leaveFolder();
        takeKeyboard();
    });
    chipLayout->addWidget(leave);
    search->addWidget(chip_);
    field_ = new QLineEdit(this);
    field_->setObjectName("switcherField");
    field_->setFrame(false);
    QFont larger = field_->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.25);
    field_->setFont(larger);
    // The one way into handleKey(): a filter sees the field's events before QLineEdit does, so
    // Return, Tab and the arrows can be taken from it.
    field_->installEventFilter(this);
    // textEdited is emitted for the person's edits and not for setText(), so the text render()
    // writes into the field does not come back as a new query.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { host_->switcher().setQuery(text.toStdString()); });
    search->addWidget(field_, 1);
    spinner_ = new QLabel("…", this);
    spinner_->setForegroundRole(QPalette::PlaceholderText);
    search->addWidget(spinner_);
    column->addLayout(search);
    column->addWidget(divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("switcherRows");
    scroll_->setFrameShape(QFrame::NoFrame);
    // The rows take the viewport's width, which matters with the horizontal bar off: nothing could
    // scroll a wider row into view.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_ = new QWidget(scroll_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(6, 6, 6, 6);
    rowsLayout_->setSpacing(1);
    scroll_->setWidget(rows_);
    follow_ = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
    // followGlide counts milliseconds, the unit setDuration() takes, so its count goes in
    // unchanged: 100.
    follow_->setDuration(static_cast<int>(followGlide.count()));
    follow_->setEasingCurve(QEasingCurve::OutCubic);
    column->addWidget(scroll_);
    message_ = new QLabel(this);
    message_->setObjectName("switcherMessage");
    message_->setWordWrap(true);
    // The label's own margin: a QLabel is a QFrame, which puts its contents margins back to its
    // frame's width whenever its style changes.
    message_->setMargin(16);
    message_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(message_);

    noticeDivider_ = divider(this);
    column->addWidget(noticeDivider_);
    notice_ = new QLabel(this);
    notice_->setObjectName("switcherNotice");
    notice_->setContentsMargins(12, 8, 12, 8);
    notice_->setWordWrap(true);
    column->addWidget(notice_);
    footerDivider_ = divider(this);
    column->addWidget(footerDivider_);
    footer_ = new QWidget(this);
    footer_->setObjectName("switcherFooter");
    // In the caption style, so the keys' names, longer here than their symbols, leave the words room.
    footer_->setFont(SessionRowView::captionFont(font()));
    // Not kept in a member: renderFooter() gets it back from footer_ and casts it to QHBoxLayout,
    // so the layout's type must stay the same here and there.
    new QHBoxLayout(footer_);
    footer_->layout()->setContentsMargins(12, 6, 12, 6);
    column->addWidget(footer_);

    // Made last, since render() uses the widgets built above and they must exist by the time it
    // first runs.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

SessionSwitcherView::~SessionSwitcherView() = default;

// The notice is for tracing focus and changes nothing: the field is given the keyboard whether or
// not it is logged, and with no focused widget there is nothing to log. The closing call needs its
// namespace, because this member hides the free function of the same name.
void SessionSwitcherView::takeKeyboard() {
    // Said only when the field had it in this showing and it went elsewhere meanwhile.
    if (QWidget* holder = QApplication::focusWidget(); fieldHadKeyboard_ && holder && holder != field_ && host_->isSwitcherShown()) {
        Log::ui.notice("Ctrl+Shift+K: the keyboard is in {}, not the panel's field; taking it back", holder->metaObject()->className());
    }
    // The window's owner of the keyboard gives it: this field lies in the cover that is up, so
    // neither a terminal asked for meanwhile nor one landing late takes it from under the person.
    kestrow::takeKeyboard(field_);
}

// Reads the whole state afresh each time, so a render may be repeated at any point. The resize
// comes last, since the height depends on the message, rows, notice and footer set before it.
void SessionSwitcherView::render() {
    const SessionSwitcherModel& switcher = host_->switcher();
    const auto& entered = switcher.folder.get();
    chip_->setVisible(entered.has_value());
    if (entered) {
        const std::string path = shownPath(entered->path, entered->machine, switcher);
        chipPath_->setText(chipPath_->fontMetrics().elidedText(qt(path), Qt::ElideLeft, 240));
        // As wide as its text (at most 240 points, cut at its head): the field gives way, not the path.
        chipPath_->setFixedWidth(chipPath_->fontMetrics().horizontalAdvance(chipPath_->text()));
        // Assistive technologies get the path before it is cut to 240, so nothing is lost with the
        // elided head.
        chipPath_->setAccessibleName(qt(path));
        const auto machine = host_->sessionRowFacts().machineBadge(entered->machine);
        chipMachine_->setBadge(machine);
        chip_->setToolTip(qt(folderHelp(entered->path, machine)));
        chip_->setAccessibleName(qt(chipLabel(path, machine)));
    }
    field_->setPlaceholderText(qt(placeholder(entered.has_value())));
    // A field's placeholder is only its description to assistive technologies: it names the field too.
    field_->setAccessibleName(field_->placeholderText());
    // Written only when the model changed the query itself, as a completion may. Setting the same
    // text again would move the cursor to the end and clear the undo history while someone is
    // typing.
    if (field_->text().toStdString() != switcher.query()) field_->setText(qt(switcher.query()));
    spinner_->setVisible(switcher.isSearching.get());

    // Forgotten while hidden, so the first takeKeyboard() of the next showing does not report a
    // focus loss that belongs to an earlier one.
    if (!host_->isSwitcherShown()) fieldHadKeyboard_ = false;
    // renderRows() fills scrolledTo_ only while the palette shows, so this runs once per showing,
    // at the first render after it is hidden.
    if (!host_->isSwitcherShown() && scrolledTo_) {
        // Each showing starts at the top.
        scrolledTo_.reset();
        // Stopped before the bar is set, or a glide still running would move the list away from
        // the top again.
        follow_->stop();
        scroll_->verticalScrollBar()->setValue(0);
    }
    renderRows(switcher);
    const auto& notice = switcher.notice.get();
    noticeDivider_->setVisible(notice.has_value());
    notice_->setVisible(notice.has_value());
    if (notice) notice_->setText(qt("⚠ " + *notice));
    renderFooter();

    // A changed token asks for the keyboard even if the palette is already up. A token seen while
    // hidden is not recorded, so a request made then is met by the first shown render. shownToken_
    // starts at -1, so a first token of 0 counts as new.
    const int token = host_->focusToken();
    if (host_->isSwitcherShown() && token != shownToken_) {
        shownToken_ = token;
        takeKeyboard();
    }
    // Its width is the overlay's to give (the window's, at most `widest`), whatever it shows: fitted
    // to its own hint, the one line saying nothing matches narrowed it to its field's width.
    const int across = width() > 0 ? width() : sizeHint().width();
    resize(across, heightAt(across));
}

// The height varies with the width only while the layout holds something that wraps; otherwise the
// size hint's height serves for any width.
int SessionSwitcherView::heightAt(int width) const {
    return hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
}

void SessionSwitcherView::renderRows(const SessionSwitcherModel& switcher) {
    // deleteLater() keeps a row alive until control is back in the event loop, so a render set off
    // by a row's own click does not destroy the row whose handler is still running. Emptying the
    // layout afterwards deletes its items, the stretch included, but not the widgets.
    for (QWidget* row : rowWidgets_) row->deleteLater();
    rowWidgets_.clear();
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) delete item;

    const auto message = emptyMessage(switcher);
    message_->setVisible(message.has_value());
    scroll_->setVisible(!message.has_value());
    // This early return leaves scrolledTo_ as it was, so rows that come back under the same
    // selection do not set off a glide.
    if (message) {
        message_->setText(qt(*message));
        return;
    }
    const auto& folders = switcher.folders.get();
    const auto& pages = switcher.artifacts.get();
    const auto& hits = switcher.results.get();
    const int selected = switcher.selection.get();
    const auto names = projectNames(switcher);
    const Date now = host_->now();
    const SessionRowFacts& facts = host_->sessionRowFacts();
    // Callbacks hold the host weakly: a row waiting for its deletion does not prolong the host's
    // life, and a click that finds the host gone does nothing.
    const std::weak_ptr<SwitcherHost> weak = host_;
    QWidget* selectedRow = nullptr;
    // Counts rows across all three groups in drawn order, to match the model's single selection
    // index; titles take no number. With two folders, one page and three sessions, selection 2 is
    // the page and 3 the first session. The groups must therefore be added in this order.
    int number = 0;
    // Titles pass through here as well as rows, because rowWidgets_ is the list the next render
    // deletes from. A widget added to the layout directly would outlive its render.
    const auto add = [&](QWidget* widget, bool isSelected) {
        rowsLayout_->addWidget(widget);
        widget->show();  // a child made under a shown parent stays hidden, and out of the layout, until shown
        rowWidgets_.push_back(widget);
        if (isSelected) selectedRow = widget;
    };
    if (!folders.empty()) add(sectionTitle("Folders", rows_), false);
    for (const FolderChoice& choice : folders) {
        const bool isSelected = number++ == selected;
        // The callback keeps its own copy of the choice. The loop's reference points into the
        // model's list, which may have changed by the time of a click.
        add(new SwitcherRowView(folderRow(choice, switcher, facts, now), isSelected,
                            [weak, choice](bool first) {
                                if (auto host = weak.lock()) host->chooseFolder(choice, first);
                            },
                            rows_),
            isSelected);
    }
    if (!pages.empty()) add(sectionTitle("Artifacts", rows_), false);
    for (const ArtifactHit& page : pages) {
        const bool isSelected = number++ == selected;
        add(new SwitcherRowView(pageRow(page, names, facts, now), isSelected,
                            [weak, page](bool first) {
                                if (auto host = weak.lock()) host->chooseArtifact(page, first);
                            },
                            rows_),
            isSelected);
    }
    if (!hits.empty() && (!folders.empty() || !pages.empty())) add(sectionTitle("Sessions", rows_), false);
    for (const SearchHit& hit : hits) {
        const bool isSelected = number++ == selected;
        auto* row = new SessionRowView(hit.summary, sessionRow(hit, switcher, facts, names, isSelected, now),
                                       [weak, summary = hit.summary](bool first) {
                                           if (auto host = weak.lock()) host->choose(summary, first);
                                       },
                                       rows_);
        row->setObjectName(isSelected ? "switcherRowSelected" : "switcherRow");
        add(row, isSelected);
    }
    // Takes up any spare height, so a short list keeps its rows together at the top instead of
    // spreading them.
    rowsLayout_->addStretch(1);
    rows_->adjustSize();
    // Rows that need 120 get a list 120 high; rows that need 900 get tallestRows, 340, and scroll
    // within it.
    scroll_->setFixedHeight(std::min(tallestRows, rows_->sizeHint().height()));
    // The list follows a new selection, not new results under the same one, and not the
    // selection it was first shown with.
    selectedRow_ = selectedRow;
    // A hidden palette notes no selection, which leaves scrolledTo_ empty for the next showing.
    if (!host_->isSwitcherShown()) return;
    // Shown with selection 0, the list only notes it. New results still under 0 leave the scroll
    // position alone, and pressing Down to reach 1 starts a glide.
    if (!scrolledTo_) {
        scrolledTo_ = selected;
    } else if (selectedRow && selected != *scrolledTo_) {
        scrolledTo_ = selected;
        // Once the rows are laid out, to the selected row of that moment (a render meanwhile
        // makes the rows anew).
        QTimer::singleShot(0, this, [this] {
            // A QPointer turns null once its row is deleted, so if the rows have given way to a
            // message by now, nothing is followed.
            if (selectedRow_) followSelection(selectedRow_->geometry());
        });
    }
}

// A row from 300 to 339 has its centre at 319; in a view 340 high that gives 319 - 170 = 149, or
// 100 if the list can scroll no further. A row at the very top gives a negative value and lands on
// 0. Raising highest to at least 0 keeps the bounds in order, which std::clamp requires.
int SessionSwitcherView::centredScroll(const QRect& row, int viewHeight, int highest) {
    return std::clamp(row.center().y() - viewHeight / 2, 0, std::max(highest, 0));
}

// The row's geometry is relative to rows_, the scrolled content, so its y can be compared with the
// bar's value directly. This needs rows that are laid out already, hence the zero timer in
// renderRows().
void SessionSwitcherView::followSelection(const QRect& row) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int target = centredScroll(row, scroll_->viewport()->height(), bar->maximum());
    // Stops a glide in progress before the early return too, so it cannot carry on towards an
    // older row. The new one starts from wherever the bar stands, so quick presses of Down run on
    // without a jump.
    follow_->stop();
    if (target == bar->value()) return;
    follow_->setStartValue(bar->value());
    follow_->setEndValue(target);
    follow_->start();
}

void SessionSwitcherView::renderFooter() {
    const SessionSwitcherModel& switcher = host_->switcher();
    // With nothing selected and no folder entered the whole footer goes, its Close hint included;
    // Escape works all the same.
    const bool shows = switcher.selectedChoice() || switcher.selectedArtifact() || switcher.selectedSession() ||
                       switcher.folder.get();
    footerDivider_->setVisible(shows);
    footer_->setVisible(shows);
    auto* layout = static_cast<QHBoxLayout*>(footer_->layout());
    // The stretch is an item without a widget, for which widget() is null and the delete does
    // nothing. Items are taken from the front until none are left, so hints do not pile up from
    // one render to the next.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!shows) return;
    const std::vector<Hint> all = hints(*host_);
    for (std::size_t index = 0; index < all.size(); ++index) {
        // Placed just before the last hint, the stretch pushes that one to the trailing edge and
        // leaves the others at the leading edge.
        if (index + 1 == all.size()) layout->addStretch(1);
        // What Return does, and Close, stay whole.
        const bool mayShorten = index + 1 < all.size() && all[index].key != "⏎" && all[index].key != "Alt+⏎";
        QWidget* hint = footerHint(all[index], mayShorten, footer_);
        layout->addWidget(hint);
        hint->show();
    }
}

// The key stays whole; where the row is short of room (the keys' names on this system are longer
// than their symbols), the words after it shorten at their end rather than run past the palette.
QWidget* SessionSwitcherView::footerHint(const Hint& shown, bool mayShorten, QWidget* parent) {
    auto* hint = new QWidget(parent);
    hint->setObjectName("switcherHint");
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* key = new QLabel(qt(shown.key), hint);
    // Keeps QLabel from guessing whether the text is rich text.
    key->setTextFormat(Qt::PlainText);
    QFont medium = key->font();
    medium.setWeight(QFont::Medium);
    key->setFont(medium);
    QPalette ink = key->palette();
    ink.setColor(QPalette::WindowText, fadedColour(ink.color(QPalette::WindowText), 0.7));
    key->setPalette(ink);
    key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* label = new ElidedLabel(hint, Qt::ElideRight);
    label->setObjectName("switcherHintLabel");
    label->setForegroundRole(QPalette::PlaceholderText);
    // Preferred lets the layout squeeze the words below their size hint, where they are elided;
    // Fixed holds them to it.
    label->setSizePolicy(mayShorten ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Preferred);
    label->setFullText(qt(shown.label));
    row->addWidget(key);
    row->addWidget(label);
    return hint;
}

// Has to agree with handleKey(): a key claimed here but not acted on there is lost to the window's
// shortcuts and goes to the field instead. Plain Backspace is claimed even when it only deletes a
// character, so a shortcut cannot take it from the field. Ctrl+Return is not claimed.
bool SessionSwitcherView::isPaletteKey(int key, Qt::KeyboardModifiers modifiers) {
    // Masking drops the keypad flag, which the keypad's Enter carries; without it that key would
    // not compare equal to NoModifier.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Escape:
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return held == Qt::NoModifier || held == Qt::AltModifier;
    case Qt::Key_Tab:
    case Qt::Key_Backspace:
        return held == Qt::NoModifier;
    default:
        return false;
    }
}

bool SessionSwitcherView::eventFilter(QObject* watched, QEvent* event) {
    // The palette lies over the window: its own keys win over any shortcut of the views under it
    // (the preview's Return, for one), which would otherwise take the key before the field saw it.
    if (watched == field_ && event->type() == QEvent::ShortcutOverride && host_->isSwitcherShown()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isPaletteKey(key->key(), key->modifiers())) {
            // Accepting a ShortcutOverride tells Qt to deliver the key as an ordinary press rather
            // than match it to a shortcut. The press then comes through this same filter and
            // reaches handleKey().
            event->accept();
            return true;
        }
    }
    // Only noted, not consumed: the event goes on to the field, which needs it to show its cursor.
    // takeKeyboard() uses the flag to tell a lost focus from one not yet given.
    if (watched == field_ && event->type() == QEvent::FocusIn && host_->isSwitcherShown()) fieldHadKeyboard_ = true;
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        return handleKey(static_cast<QKeyEvent*>(event));
    }
    return QFrame::eventFilter(watched, event);
}

// True means the key is used up and the field does not see it; false lets QLineEdit treat it as
// usual, which is how letters and most Backspaces get through.
bool SessionSwitcherView::handleKey(QKeyEvent* key) {
    if (!host_->isSwitcherShown()) return false;
    SessionSwitcherModel& switcher = host_->switcher();
    const Qt::KeyboardModifiers held =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool plain = held == Qt::NoModifier;
    switch (key->key()) {
    case Qt::Key_Down:
        switcher.selectNext();
        return true;
    case Qt::Key_Up:
        switcher.selectPrevious();
        return true;
    case Qt::Key_Escape:
        host_->hideSwitcher();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (plain) {
            host_->openSelection(true);
            return true;
        }
        if (held == Qt::AltModifier) {
            host_->openSelection(false);
            return true;
        }
        return false;
    case Qt::Key_Tab:
        if (!plain) return false;
        // Taken whether or not there is anything to complete, since a Tab let through would move
        // the focus out of the field.
        switcher.complete();
        return true;
    case Qt::Key_Backspace:
        // Auto-repeat is left out so that holding Backspace to clear a query stops at the empty
        // field; leaving the folder takes a fresh press. In the other cases the key goes on to the
        // field and deletes as usual.
        if (plain && !key->isAutoRepeat() && switcher.folder.get() && switcher.query().empty()) {
            switcher.leaveFolder();
            return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace kestrow
