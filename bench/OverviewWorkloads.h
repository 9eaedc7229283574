#pragma once

// The overview's workloads and the way its figures are taken, shared by its benchmark (release)
// and by the test that prints the same figures in the test build: the cards of 200 open sessions
// whose latest replies are 5,000 characters long, the screen at 1440 by 900 beside a QListView in
// icon mode showing the same texts, a pass of the overview model over unchanged sessions, and the
// project blocks of 100 projects over 10,000 member rows.

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Overview/OverviewCardView.h"
#include "KestrowUI/Overview/OverviewGrid.h"
#include "KestrowUI/Overview/OverviewHost.h"
#include "KestrowUI/Overview/OverviewSizeBar.h"
#include "KestrowUI/Overview/SessionOverviewModel.h"
#include "KestrowUI/Overview/SessionOverviewView.h"
#include "KestrowUI/Projects/ProjectSection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QSlider>
#include <QStandardItemModel>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace kestrow::bench::overview {

inline constexpr int sessionCount = 200;
inline constexpr int screenWidth = 1440;
inline constexpr int screenHeight = 900;

inline double millisecondsOf(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// An agent's reply as cards meet them: prose, a list and a fenced block of code, `length`
// characters long, a little different for every seed.
inline std::string reply(int seed, std::size_t length = 5000) {
    static const std::vector<std::string> lines = {
        "I looked at the failing test and the cause is in how the parser handles a trailing comma.",
        "- `parseList` stops at the first comma and drops what follows it;",
        "- the error message points at the wrong column when the input has tabs.",
        "```cpp",
        "for (std::size_t i = 0; i < items.size(); ++i) {",
        "    if (items[i].empty()) continue;  // a trailing comma leaves one empty item",
        "    out.push_back(parse(items[i]));",
        "}",
        "```",
        "The change keeps the old behaviour for inputs without a trailing comma, so nothing else moves.",
        "I ran the whole suite afterwards: 1,284 tests passed, none skipped.",
        "",
    };
    std::string text = "Session " + std::to_string(seed) + ": here is what I found.\n";
    for (std::size_t line = static_cast<std::size_t>(seed); text.size() < length; ++line) {
        text += lines[line % lines.size()];
        text += '\n';
    }
    text.resize(length);
    return text;
}

inline std::vector<OverviewCard> cards(int count = sessionCount) {
    std::vector<OverviewCard> made;
    made.reserve(static_cast<std::size_t>(count));
    const Date said = Date{} + std::chrono::hours(24 * 365 * 25);
    for (int i = 0; i < count; ++i) {
        SessionSummary session{SessionKey::session(ProviderID::claude, "overview-bench-" + std::to_string(i))};
        session.displayName = "Fix the parser's handling of trailing commas, part " + std::to_string(i);
        ProjectRef project;
        project.path = "/home/someone/src/project-" + std::to_string(i % 12);
        session.project = project;
        const auto state = i % 3 == 0 ? OverviewCard::State::reported(ReportedActivity{SessionState::working}, false)
                                      : OverviewCard::State::of(OverviewCard::State::Kind::notRunning);
        OverviewCard card{session, state};
        card.content = OverviewExcerpt{"Please look at why the parser test fails on inputs that end with a comma, and "
                                       "fix it without changing the error messages of session " +
                                           std::to_string(i) + ".",
                                       said, reply(i), said};
        card.appearance = {QColor(0x1e, 0x1e, 0x1e), QColor(0xdd, 0xdd, 0xdd), QFont()};
        made.push_back(std::move(card));
    }
    return made;
}

// The window as the screen sees it: fixed cards, a size of its own.
class Host final : public OverviewHost {
public:
    std::vector<OverviewCard> shown = overview::cards();
    OverviewCardSize size = OverviewCardSize::medium;

    std::vector<OverviewCard> cards() const override { return shown; }
    OverviewCardSize cardSize() const override { return size; }
    bool overviewAsked() const override { return true; }
    std::optional<KeyboardAsk<>> overviewToFocus() const override { return std::nullopt; }
    void overviewTookFocus() override {}
    void startOverview() override {}
    void stopOverview() override {}
    void open(const SessionSummary&) override {}
    void setCardSize(OverviewCardSize next) override { size = next; }
    void leaveOverview() override {}
    std::optional<std::string> copyWords(const MachineID&) const override { return std::nullopt; }
    Date now() const override { return Date{} + std::chrono::hours(24 * 365 * 25); }
};

// The overview screen filling a 1440 by 900 window.
struct Screen {
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SessionOverviewView* view = nullptr;

    Screen() {
        window->resize(screenWidth, screenHeight);
        view = new SessionOverviewView(host, window.get());
        view->resize(window->size());
        window->show();
        QApplication::processEvents();
    }
    OverviewGrid& grid() const { return *view->grid(); }
};

// A plain QListView in icon mode beside it: one item per card at the card's place and size, its
// text what the card shows (the name, the folder, the prompt and the reply cut to the size).
struct ListBeside {
    std::unique_ptr<QListView> list = std::make_unique<QListView>();
    QStandardItemModel model;

    explicit ListBeside(const std::vector<OverviewCard>& shown, OverviewCardSize size = OverviewCardSize::medium) {
        for (const auto& card : shown) {
            const std::string text = card.session.displayName + "\n" + OverviewCardView::folderLine(card) + "\n" +
                                     card.prompt().value_or("") + "\n" +
                                     OverviewCardView::shownReply(card, size).value_or("");
            model.appendRow(new QStandardItem(QString::fromStdString(text)));
        }
        list->setViewMode(QListView::IconMode);
        list->setMovement(QListView::Static);
        list->setResizeMode(QListView::Adjust);
        list->setWordWrap(true);
        list->setUniformItemSizes(true);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        const QRectF first = OverviewGrid::cardRect(size, screenWidth, 0);
        list->setGridSize(QSize(static_cast<int>(first.width() + OverviewGrid::spacing),
                                static_cast<int>(first.height() + OverviewGrid::spacing)));
        list->setModel(&model);
        list->resize(screenWidth, screenHeight);
        list->move(screenWidth, 0);  // side by side with the overview
        list->show();
        QApplication::processEvents();
    }
};

// Scrolls from the top to the bottom `step` pixels a frame, painting every frame; the time of
// each frame's paint, in milliseconds.
inline std::vector<double> scrollFrames(QAbstractScrollArea& area, int step) {
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(0);
    area.viewport()->repaint();
    std::vector<double> frames;
    for (int value = step; value <= bar->maximum() + step - 1; value += step) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(std::min(value, bar->maximum()));
        area.viewport()->repaint();
        frames.push_back(millisecondsOf(frame));
    }
    return frames;
}

inline double mean(const std::vector<double>& values) {
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// One size step as the size bar makes it: from the move to the first frame of the new layout
// painted; the longest frame of the glide to the new places that follows it (13 frames, the
// scrolling that keeps the top card held still meanwhile), and of the frames after it that
// paint afresh what a frame's budget left drawn from an earlier painting; and from the move to
// every card in sight painted at its new size.
struct StepFigures {
    double relayoutMilliseconds = 0;
    double longestGlideFrame = 0;
    double settledMilliseconds = 0;
    int framesToSettle = 0;
};

inline StepFigures sizeStep(Screen& screen, OverviewCardSize to) {
    StepFigures figures;
    QElapsedTimer step;
    step.start();
    screen.view->sizeBar()->slider()->setValue(static_cast<int>(to));
    screen.grid().viewport()->repaint();
    figures.relayoutMilliseconds = millisecondsOf(step);
    QVariantAnimation* glide = screen.grid().relayout();
    if (glide->state() == QAbstractAnimation::Running) {
        glide->pause();
        const int duration = glide->duration();
        for (int at = 0; at <= duration; at += duration / 12) {
            glide->setCurrentTime(at);
            QElapsedTimer frame;
            frame.start();
            screen.grid().viewport()->repaint();
            figures.longestGlideFrame = std::max(figures.longestGlideFrame, millisecondsOf(frame));
        }
        glide->setCurrentTime(duration);
        glide->stop();
    }
    while (screen.grid().isCatchingUp() && figures.framesToSettle < 1000) {
        QElapsedTimer frame;
        frame.start();
        screen.grid().viewport()->repaint();
        figures.longestGlideFrame = std::max(figures.longestGlideFrame, millisecondsOf(frame));
        ++figures.framesToSettle;
    }
    figures.settledMilliseconds = millisecondsOf(step);
    QApplication::processEvents();
    return figures;
}

// The overview model over 200 sessions: a third of them live and working, a third live and
// waiting for input, the rest finished. Reads go off the main thread and back, as the
// transcript reader's do, and answer the newest turns with a 5,000-character reply.
struct ModelPasses {
    int reads = 0;
    int looks = 0;
    SessionOverviewModel::Sources sources;
    std::shared_ptr<SessionOverviewModel> model;

    ModelPasses(std::shared_ptr<const WallClock> clock, std::shared_ptr<AwaitableClock> timers) {
        const Date start = clock->now();
        for (int i = 0; i < sessionCount; ++i) {
            const SessionKey key = SessionKey::session(ProviderID::claude, "overview-bench-" + std::to_string(i));
            SessionOverviewModel::Source source{key, start, std::nullopt, i % 3 != 2};
            if (i % 3 == 1) source.activity = ReportedActivity{SessionState::waitingForInput};
            sources.emplace(key, source);
        }
        auto read = [this](SessionKey key, int, std::stop_token stop) -> QCoro::Task<ConversationTurns> {
            ++reads;
            auto turns = [key] {
                ConversationTurns made;
                made.turns.push_back({0, ConversationTurn::Role::assistant, reply(static_cast<int>(key.identifier().size())),
                                      std::nullopt, 0});
                made.turns.push_back({1, ConversationTurn::Role::user, "What makes the parser test fail?", std::nullopt, 0});
                return made;
            };
            co_return co_await inBackground(stop, turns);
        };
        auto look = [this](SessionKey, std::stop_token stop) -> QCoro::Task<std::optional<FileMetadata>> {
            ++looks;
            auto metadata = [] { return std::optional<FileMetadata>(FileMetadata{7, 5000, Date{}}); };
            co_return co_await inBackground(stop, metadata);
        };
        model = SessionOverviewModel::make(read, look, std::chrono::seconds(2), std::move(clock), std::move(timers));
    }
};

// 100 projects over 10,000 member rows: a hundred rows each, one row in ten in a second project
// too, one in twenty archived, each project's rows in one of two folders (whose project values
// the rows share, as the store's listing shares them), every row with a start folder of its own.
struct ProjectCorpus {
    std::vector<UserProject> projects;
    SessionList members;

    ProjectCorpus() {
        for (int p = 0; p < 100; ++p) {
            projects.push_back(UserProject{UserProjectID{"3f0c2a1e-0000-4000-8000-" + std::to_string(100000000000 + p)},
                                           "Project " + std::to_string(p)});
        }
        std::vector<std::shared_ptr<const ProjectRef>> folders;
        for (int f = 0; f < 200; ++f) {
            ProjectRef folder;
            folder.path = "/home/someone/src/project-" + std::to_string(f / 2) + (f % 2 ? "/tools" : "");
            folders.push_back(std::make_shared<const ProjectRef>(std::move(folder)));
        }
        std::vector<SessionSummary> rows;
        rows.reserve(10'000);
        for (int i = 0; i < 10'000; ++i) {
            const int p = i % 100;
            SessionSummary row{SessionKey::session(ProviderID::claude, "member-" + std::to_string(i))};
            row.displayName = "Session " + std::to_string(i) + " about the parser";
            row.firstQuery = "Please look at why the parser test fails on inputs that end with a comma";
            row.lastQuery = "And the error message's column, too";
            row.project = folders[static_cast<std::size_t>(2 * p + (i / 100) % 2)];
            row.workingDirectory = row.project->path.string() + "/sub-" + std::to_string(i % 7) + "/";
            row.isArchived = i % 20 == 0;
            row.userProjects.push_back(projects[static_cast<std::size_t>(p)].id);
            if (i % 10 == 0) row.userProjects.push_back(projects[static_cast<std::size_t>((p + 37) % 100)].id);
            rows.push_back(std::move(row));
        }
        members = SessionList(std::move(rows));
    }

    std::vector<ProjectSection> sections() const {
        return ProjectSection::makeAll(projects, members, SessionFilter{}, [](const std::optional<MachineID>& machine) {
            return !machine;
        });
    }
    // The same blocks made one at a time, each by its own pass over the rows.
    std::vector<ProjectSection> sectionsOneByOne() const {
        std::vector<ProjectSection> made;
        for (const auto& project : projects) {
            made.push_back(ProjectSection::make(project, members, SessionFilter{}, [](const std::optional<MachineID>& machine) {
                return !machine;
            }));
        }
        return made;
    }
    // The least a listing of copies does: one pass copying every row once.
    std::size_t plainPass() const {
        std::vector<SessionSummary> copied;
        copied.reserve(members.size());
        for (const auto& row : members) copied.push_back(row);
        return copied.size();
    }
};

// The fastest of `times` runs of `work`, in milliseconds.
template <class Work>
double fastest(int times, Work work) {
    double best = 1e300;
    for (int time = 0; time < times; ++time) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, millisecondsOf(timer));
    }
    return best;
}

}  // namespace kestrow::bench::overview
