#include "KestrowUI/Sessions/SessionListModel.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/SessionRowDelegate.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "tests/KestrowUI/Sessions/RecordingHost.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace kestrow::testing {
namespace {

SessionSummary session(const std::string& id) {
    SessionSummary s{*SessionKey::fromRawValue("claude:" + id)};
    s.displayName = id;
    return s;
}

ProjectGroup group(const std::string& folder, const std::vector<std::string>& ids) {
    ProjectRef ref;
    ref.path = folder;
    ProjectGroup made{*ProjectKey::fromRawValue(folder), ref, {}, std::nullopt};
    for (const auto& id : ids) made.sessions.push_back(session(id));
    return made;
}

// The rows as text, "web" for a header and "  a" for a session.
std::vector<std::string> drawn(const SessionListModel& model) {
    std::vector<std::string> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (const auto* s = model.sessionAt(row)) {
            rows.push_back("  " + s->key.identifier());
        } else {
            rows.push_back(model.data(model.index(row), Qt::DisplayRole).toString().toStdString());
        }
    }
    return rows;
}

// Every change of the groups reaches the view as removes, moves, inserts and redraws of single
// rows, never as a reset, and leaves the rows a fresh model would draw; Qt's own model tester
// checks every signal on the way. `hash` is how rows' identities are hashed.
void newGroupsMoveInsertAndRemoveRows(SessionListModel::IdentityHash hash) {
    struct Step {
        const char* what;
        std::vector<ProjectGroup> groups;
        bool moves, inserts, removes;
    };
    const std::vector<Step> steps = {
        {"a pin moves a session to the top of its group",
         {group("/web/", {"c", "a", "b"}), group("/api/", {"d", "e"})}, true, false, false},
        {"a group moves above another", {group("/api/", {"d", "e"}), group("/web/", {"c", "a", "b"})}, true, false, false},
        {"a new session and a new group", {group("/api/", {"f", "d", "e"}), group("/web/", {"c", "a", "b"}), group("/new/", {"g"})},
         false, true, false},
        {"an archived session and an emptied group go", {group("/api/", {"f", "e"}), group("/web/", {"c", "a", "b"})}, false,
         false, true},
        {"a session moves down, another changes", {group("/api/", {"e", "f"}), group("/web/", {"c", "a", "b"})}, true, false,
         false},
        // Changes between rows that stay where they were.
        {"a group comes between two others",
         {group("/api/", {"e", "f"}), group("/mid/", {"h", "i"}), group("/web/", {"c", "a", "b"})}, false, true, false},
        {"a session moves within the middle group",
         {group("/api/", {"e", "f"}), group("/mid/", {"i", "h"}), group("/web/", {"c", "a", "b"})}, true, false, false},
        {"a session of the middle group goes",
         {group("/api/", {"e", "f"}), group("/mid/", {"i"}), group("/web/", {"c", "a", "b"})}, false, false, true},
        {"a session comes at the end", {group("/api/", {"e", "f"}), group("/mid/", {"i"}), group("/web/", {"c", "a", "b", "j"})},
         false, true, false},
    };
    RecordingHost host;
    SessionListModel model(host);
    if (hash) model.setIdentityHash(hash);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setGroups({group("/web/", {"a", "b", "c"}), group("/api/", {"d", "e"})});
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    int renames = 0;
    for (auto step : steps) {
        moved.clear();
        inserted.clear();
        removed.clear();
        // Session e gets a new name in every step: only its row is redrawn.
        for (auto& g : step.groups) {
            auto rows = g.sessions.copies();
            for (auto& s : rows) {
                if (s.key == session("e").key) s.displayName = "e, take " + std::to_string(++renames);
            }
            g.sessions = std::move(rows);
        }
        changed.clear();
        const QPersistentModelIndex kept = model.index(*model.rowOf(session("c").key));
        model.setGroups(step.groups);
        SessionListModel fresh(host);
        fresh.setGroups(step.groups);
        EXPECT_EQ(drawn(model), drawn(fresh)) << step.what;
        EXPECT_EQ(!moved.isEmpty(), step.moves) << step.what;
        EXPECT_EQ(!inserted.isEmpty(), step.inserts) << step.what;
        EXPECT_EQ(!removed.isEmpty(), step.removes) << step.what;
        ASSERT_EQ(changed.size(), 1) << step.what;
        EXPECT_EQ(changed[0][0].toModelIndex().row(), *model.rowOf(session("e").key)) << step.what;
        EXPECT_EQ(kept.row(), *model.rowOf(session("c").key)) << step.what << ": a selected row follows its session";
    }
    EXPECT_EQ(resets.size(), 0);
}

TEST(SessionListModel, NewGroupsMoveInsertAndRemoveRowsInPlaceOfAReset) {
    newGroupsMoveInsertAndRemoveRows(nullptr);
}

// Rows whose identities hash alike are still told apart by the identities themselves: with every
// hash the same, the same steps give the same rows and signals.
TEST(SessionListModel, RowsWhoseIdentitiesCollideAreStillToldApart) {
    newGroupsMoveInsertAndRemoveRows([](std::string_view) -> std::size_t { return 7; });
}

// The browser hands its groups over on every render; the same list again, or an equal one made
// anew, moves, inserts, removes and redraws nothing.
TEST(SessionListModel, AnEqualListRedeliveredChangesNoRow) {
    RecordingHost host;
    SessionListModel model(host);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const std::vector<ProjectGroup> groups = {group("/web/", {"a", "b", "c"}), group("/api/", {"d", "e"})};
    const auto shared = std::make_shared<const std::vector<ProjectGroup>>(groups);
    model.setGroups(shared);
    const auto rows = drawn(model);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setGroups(shared);
    model.setGroups(groups);
    EXPECT_EQ(drawn(model), rows);
    EXPECT_EQ(resets.size() + moved.size() + inserted.size() + removed.size() + changed.size() + layouts.size(), 0);
}

// A pin in a long group is still one move; a new sort of most rows may take the cheaper reset,
// but either way the rows end as a fresh model draws them.
TEST(SessionListModel, ALongGroupTakesAPinAsAMoveAndANewSortInTheNewOrder) {
    std::vector<std::string> ids;
    for (int i = 0; i < 80; ++i) ids.push_back("s" + std::to_string(i));
    RecordingHost host;
    SessionListModel model(host);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setGroups({group("/web/", ids), group("/api/", {"d"})});
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    std::rotate(ids.begin(), ids.end() - 1, ids.end());
    const std::vector<ProjectGroup> pinned = {group("/web/", ids), group("/api/", {"d"})};
    model.setGroups(pinned);
    SessionListModel fresh(host);
    fresh.setGroups(pinned);
    EXPECT_EQ(drawn(model), drawn(fresh));
    EXPECT_EQ(resets.size(), 0);

    std::reverse(ids.begin(), ids.end());
    const std::vector<ProjectGroup> resorted = {group("/api/", {"d"}), group("/web/", ids)};
    model.setGroups(resorted);
    fresh.setGroups(resorted);
    EXPECT_EQ(drawn(model), drawn(fresh));
}

// Opening an Earlier fold or folding a group adds or takes away rows, and redraws the row that
// shows the fold (its state lives outside the groups).
TEST(SessionListModel, FoldsAddAndTakeRowsAndRedrawTheirOwnRow) {
    RecordingHost host;
    host.earlier = {session("b").key, session("c").key};
    SessionListModel model(host);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setGroups({group("/web/", {"a", "b", "c"}), group("/api/", {"d"})});
    const auto start = drawn(model);
    ASSERT_EQ(start.size(), 5u);
    const auto& web = start[0];
    const auto& api = start[3];
    const auto webKey = model.groups()[0].id;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> rows;
        int redrawn;
    };
    const std::vector<Step> steps = {
        {"the Earlier fold opens", [&] { model.toggleEarlier(2, false); },
         {web, "  a", "Earlier", "  b", "  c", api, "  d"}, 2},
        {"the group folds", [&] { model.setExpanded(webKey, false); }, {web, api, "  d"}, 0},
        {"the group opens again", [&] { model.setExpanded(webKey, true); },
         {web, "  a", "Earlier", "  b", "  c", api, "  d"}, 0},
        {"the Earlier fold closes", [&] { model.toggleEarlier(2, false); }, start, 2},
    };
    for (const auto& step : steps) {
        changed.clear();
        step.act();
        EXPECT_EQ(drawn(model), step.rows) << step.what;
        const bool redrawn = std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant>& signal) {
            return signal[0].toModelIndex().row() == step.redrawn;
        });
        EXPECT_TRUE(redrawn) << step.what;
    }
}

// A worktree is drawn under its repository's group only where both stand in the same part of
// the list; standing alone it is neither indented nor named as a worktree.
TEST(SessionListModel, AWorktreeStandsUnderItsRepositoryOnlyInTheSamePartOfTheList) {
    auto web = group("/web/", {"a"});
    auto tree = group("/web-tree/", {"b"});
    tree.project->gitDirectory = "/web/.git/worktrees/web-tree";
    tree.project->commonGitDirectory = "/web/.git";
    tree.worktreeOf = web.id;
    const std::vector<ProjectGroup> groups{web, tree, group("/api/", {"c"})};
    // The rows as text, those drawn under their repository marked ">".
    const auto rows = [](const SessionListModel& model) {
        auto lines = drawn(model);
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.item(row)->underParent) lines[static_cast<std::size_t>(row)] = ">" + lines[static_cast<std::size_t>(row)];
        }
        return lines;
    };
    struct Case {
        const char* what;
        std::set<std::string> earlier;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases{
        {"both recent", {}, {"web", "  a", ">web-tree", ">  b", "api", "  c"}},
        {"the repository under Earlier Folders", {"a"}, {"web", "  b", "api", "  c", "Earlier Folders", "web", "  a"}},
        {"the worktree under Earlier Folders", {"b"}, {"web", "  a", "api", "  c", "Earlier Folders", "web", "  b"}},
        {"both under Earlier Folders", {"a", "b"}, {"api", "  c", "Earlier Folders", "web", "  a", ">web-tree", ">  b"}},
        {"both recent again", {}, {"web", "  a", ">web-tree", ">  b", "api", "  c"}},
    };
    RecordingHost host;
    host.earlierFoldersOpen = true;
    SessionListModel model(host);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const auto& each : cases) {
        host.earlier.clear();
        for (const auto& id : each.earlier) host.earlier.insert(session(id).key);
        model.setGroups(groups);
        EXPECT_EQ(rows(model), each.rows) << each.what;
        SessionListModel fresh(host);
        fresh.setGroups(groups);
        EXPECT_EQ(rows(fresh), each.rows) << each.what << ", drawn afresh";
    }
}

TEST(SessionListModel, FoldersWithNothingRecentStandLastUnderEarlierFolders) {
    RecordingHost host;
    host.runner = true;
    host.earlier = {session("b").key, session("d").key, session("e").key};
    SessionListModel model(host);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setGroups({group("/api/", {"d"}), group("/web/", {"a", "b"}), group("/doc/", {"e"})});
    EXPECT_EQ(drawn(model), (std::vector<std::string>{"web", "  a", "Earlier", "Earlier Folders"}))
        << "the folded folders leave their place and the Earlier Folders row stands last";
    const int folders = 3;
    EXPECT_EQ(model.data(model.index(folders), Qt::ToolTipRole).toString().toStdString(),
              "2 folders with nothing used in your last 7 working days");
    EXPECT_EQ(model.data(model.index(folders), Qt::AccessibleDescriptionRole).toString().toStdString(),
              "2 folders with nothing used in your last 7 working days, collapsed");
    EXPECT_FALSE(model.earlierMark(folders)) << "nothing folded runs";
    host.running = {session("e").key};
    EXPECT_EQ(model.earlierMark(folders), ShownState::of(ShownState::Kind::running));

    model.toggleEarlier(folders, false);
    EXPECT_TRUE(host.earlierFoldersOpen);
    EXPECT_EQ(drawn(model), (std::vector<std::string>{"web", "  a", "Earlier", "Earlier Folders", "api", "  d", "doc", "  e"}))
        << "each folded folder with all its sessions, with no Earlier fold of its own";
    EXPECT_FALSE(model.earlierMark(folders)) << "an open fold marks nothing";

    // A folder used again leaves the fold for its place among the recent ones.
    host.earlier.erase(session("d").key);
    model.setGroups({group("/api/", {"d"}), group("/web/", {"a", "b"}), group("/doc/", {"e"})});
    EXPECT_EQ(drawn(model), (std::vector<std::string>{"api", "  d", "web", "  a", "Earlier", "Earlier Folders", "doc", "  e"}));
    host.earlier.erase(session("e").key);
    model.setGroups({group("/api/", {"d"}), group("/web/", {"a", "b"}), group("/doc/", {"e"})});
    EXPECT_EQ(drawn(model), (std::vector<std::string>{"api", "  d", "web", "  a", "Earlier", "doc", "  e"}))
        << "nothing left to fold: no Earlier Folders row";
}

// The header of a folder on another computer names the computer after its title: "·", then the
// computer's icon at size 10 in its badge's look, then its name; this computer's folders carry
// neither.
TEST(SessionRowDelegate, AFolderOnAnotherComputerIsNamedInItsHeader) {
    const MachineID box = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    const MachineBadge badge{box, "build-box", "server.rack", MachineBadge::Look::dimmedWithBadge, "build-box · not connected"};
    struct Host : RecordingHost {
        std::optional<MachineBadge> known;
        std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override {
            return machine ? known : std::nullopt;
        }
    };
    ProjectGroup onBox = group("/srv/app/", {"a"});
    onBox.project->machine = box;
    const auto headerOf = [&](const std::optional<MachineBadge>& known) {
        Host host;
        host.known = known;
        SessionListModel model(host);
        model.setGroups({onBox});
        EXPECT_EQ(model.headerMachine(0), known);
        SessionRowDelegate delegate(model);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 320, SessionRowDelegate::headerHeight);
        option.palette = QApplication::palette();
        option.font = QApplication::font();
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0));
        return image;
    };
    const QImage without = headerOf(std::nullopt);
    const QImage with = headerOf(badge);

    // The icon, exactly as the rows draw it, over the header's ground.
    QImage icon(MachineSymbols::badgeWidth(badge, SessionRowDelegate::headerMachineIconSize),
                SessionRowDelegate::headerMachineIconSize, QImage::Format_ARGB32);
    icon.fill(Qt::white);
    {
        QPainter painter(&icon);
        painter.drawPixmap(0, 0, MachineSymbols::badgePixmap(badge, SessionRowDelegate::headerMachineIconSize,
                                                             markInk(QApplication::palette())));
    }
    std::optional<QPoint> found;
    for (int y = 0; y + icon.height() <= with.height() && !found; ++y) {
        for (int x = 0; x + icon.width() <= with.width() && !found; ++x) {
            if (with.copy(x, y, icon.width(), icon.height()) == icon) found = QPoint(x, y);
        }
    }
    ASSERT_TRUE(found) << "the computer's icon is not in the header";
    const auto changedBetween = [&](int from, int to) {
        for (int x = std::max(0, from); x < std::min(to, with.width()); ++x) {
            for (int y = 0; y < with.height(); ++y) {
                if (with.pixel(x, y) != without.pixel(x, y)) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(changedBetween(found->x() - 14, found->x())) << "no dot before the icon";
    EXPECT_TRUE(changedBetween(found->x() + icon.width() + 2, with.width())) << "no name after the icon";
    EXPECT_FALSE(changedBetween(0, found->x() - 14)) << "the title moved or changed";
    std::filesystem::create_directories("screenshots");
    with.scaled(with.size() * 3).save("screenshots/folder-header-on-a-computer.png");
}

// A folder header on another computer shares its room between the folder's name and the
// computer's label: the label gives way first (its name cut, then the icon alone, then nothing),
// the folder's name last, cut in its middle; in the narrowest sidebar the name still reads.
TEST(SessionRowDelegate, TheComputersLabelGivesWayBeforeTheFoldersName) {
    const MachineBadge walk{*MachineID::fromRawValue("a1b2c3d4e5f60718"), "Walk Box", "server.rack", MachineBadge::Look::plain,
                            "Walk Box"};
    QFont body = QApplication::font();
    QFont title = body;
    title.setWeight(QFont::DemiBold);
    const QFont caption = SessionRowView::captionFont(body);
    const QString name = QStringLiteral("moorwick-website");
    const double whole = std::ceil(QFontMetricsF(title).horizontalAdvance(name));
    const double label = SessionRowDelegate::headerMachineWidth(walk, QStringLiteral("Walk Box"), caption);
    const double iconAlone = SessionRowDelegate::headerMachineWidth(walk, QString(), caption);
    using Fit = SessionRowDelegate::HeaderFit;
    const auto fit = [&](double room) { return SessionRowDelegate::fitHeader(name, title, walk, caption, room); };

    EXPECT_EQ(fit(whole + label), (Fit{name, QStringLiteral("Walk Box")}));
    const Fit cutName = fit(whole + label - 8);
    EXPECT_EQ(cutName.title, name);
    ASSERT_TRUE(cutName.machineName);
    EXPECT_TRUE(cutName.machineName->endsWith(QChar(0x2026)) && cutName.machineName->startsWith("Wa")) << cutName.machineName->toStdString();
    EXPECT_EQ(fit(whole + iconAlone), (Fit{name, QString()})) << "the icon alone, the folder's name whole";
    EXPECT_EQ(fit(whole), (Fit{name, std::nullopt})) << "the label goes before the folder's name is cut";
    const Fit cutTitle = fit(whole - 20);
    EXPECT_EQ(cutTitle.machineName, std::nullopt);
    EXPECT_TRUE(cutTitle.title.contains(QChar(0x2026)) && cutTitle.title.startsWith("moor") && cutTitle.title.endsWith("ite"))
        << cutTitle.title.toStdString();

    // The narrowest sidebar: its width less the header's insets (10 at each side) and its chevron.
    const Fit narrowest = fit(220 - 20 - 16);
    EXPECT_FALSE(narrowest.title.isEmpty());
    EXPECT_TRUE(narrowest.title.startsWith("moor")) << narrowest.title.toStdString();
    // Painted in the narrowest sidebar, the folder's name leads the header.
    struct Host : RecordingHost {
        std::optional<MachineBadge> badge;
        std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override {
            return machine ? badge : std::nullopt;
        }
    } host;
    host.badge = walk;
    ProjectGroup onWalk = group("/home/ann/moorwick-website/", {"a"});
    onWalk.project->machine = walk.machine;
    SessionListModel model(host);
    model.setGroups({onWalk});
    SessionRowDelegate delegate(model);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 220, SessionRowDelegate::headerHeight);
    option.palette = QApplication::palette();
    option.font = body;
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0));
    }
    std::filesystem::create_directories("screenshots");
    image.scaled(image.size() * 3).save("screenshots/folder-header-on-a-computer-narrowest.png");

    // A short name beside the label reads whole, and so does the label.
    EXPECT_EQ(SessionRowDelegate::fitHeader("api", title, walk, caption, 220 - 20 - 16), (Fit{"api", QStringLiteral("Walk Box")}));
}

}  // namespace
}  // namespace kestrow::testing
