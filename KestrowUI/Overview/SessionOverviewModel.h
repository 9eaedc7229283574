#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Overview/OverviewExcerpt.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrow {

class TranscriptReader;

// The latest prompt and reply of every session an overview lists, read in the background while
// at least one window shows the overview and is visible. A pass reads only what may have changed:
// a finished session once, a live one when its transcript file changed, a failing one after a
// back-off that doubles up to a minute. One application-wide instance, shared by the windows;
// main thread only. Made through make(), since its loop holds it weakly.
class SessionOverviewModel : public std::enable_shared_from_this<SessionOverviewModel> {
public:
    static constexpr int turnsRead = 4;

    // What a card's read depends on; any change makes the session due.
    struct Source {
        // The conversation whose transcript the card reads (not always the listed session's).
        SessionKey transcript;
        Date lastActivity{};
        std::optional<ReportedActivity> activity{};
        bool isLive = false;
        bool operator==(const Source&) const = default;
    };
    // A machine's session whose transcript the mirror has not copied yet.
    struct NotCopiedYet {
        MachineID machine;
        bool operator==(const NotCopiedYet&) const = default;
    };
    using Content = std::variant<OverviewExcerpt, NotCopiedYet>;
    using Sources = std::unordered_map<SessionKey, Source>;
    using Contents = std::unordered_map<SessionKey, Content>;

    using ReadTurns = std::function<QCoro::Task<ConversationTurns>(SessionKey, int, std::stop_token)>;
    using Look = std::function<QCoro::Task<std::optional<FileMetadata>>(SessionKey, std::stop_token)>;

    // Reads through the transcript reader off the main thread; without one nothing is read.
    static std::shared_ptr<SessionOverviewModel> make(std::shared_ptr<const TranscriptReader> reader,
                                                      std::shared_ptr<const WallClock> clock,
                                                      std::shared_ptr<AwaitableClock> timers);
    static std::shared_ptr<SessionOverviewModel> make(ReadTurns readTurns, Look look, Duration interval,
                                                      std::shared_ptr<const WallClock> clock,
                                                      std::shared_ptr<AwaitableClock> timers);
    SessionOverviewModel(const SessionOverviewModel&) = delete;
    SessionOverviewModel& operator=(const SessionOverviewModel&) = delete;

    // What each card shows, by the listed session's key.
    Observable<Contents> contents;

    // A window registers while its overview is on screen; registering twice needs two stops.
    // `sources` gives the viewer's sessions, `isListed` whether a key is still among them,
    // `isActive` whether the viewer wants refreshing now (its window is visible).
    void start(const void* viewer, std::function<Sources()> sources, std::function<bool(const SessionKey&)> isListed,
               std::function<bool()> isActive);
    void stop(const void* viewer);
    bool isLooping() const { return !loop_.isFinished(); }

    // One pass over the given sources, with no listing test.
    QCoro::Task<> refresh(Sources sources);

private:
    enum class Due { notDue, readNow, ifFileChanged };
    enum class Outcome { settled, failed, waiting };
    struct Settled {
        Source source;
        Date at{};
        std::optional<FileMetadata> file{};
    };
    struct Failure {
        Source source;
        int count = 0;
        Date at{};
    };
    struct Viewer {
        const void* identity = nullptr;
        int count = 0;
        std::function<Sources()> sources;
        std::function<bool(const SessionKey&)> isListed;
        std::function<bool()> isActive;
    };
    struct Read {
        std::optional<Content> content;
        Outcome outcome = Outcome::settled;
    };

    SessionOverviewModel(ReadTurns readTurns, Look look, Duration interval, std::shared_ptr<const WallClock> clock,
                         std::shared_ptr<AwaitableClock> timers);

    static QCoro::Task<> runLoop(std::weak_ptr<SessionOverviewModel> model, std::shared_ptr<AwaitableClock> timers,
                                 Duration interval, std::stop_token stop);
    QCoro::Task<> pass(std::function<Sources()> sources, std::function<bool(const SessionKey&)> isListed,
                       std::stop_token stop);
    Due due(const SessionKey& key, const Source& source, Date now) const;
    QCoro::Task<Read> read(Source source, std::optional<Content> kept, std::stop_token stop);
    void forgetUnlisted(const Sources& sources);
    const Viewer* firstActiveViewer() const;

    ReadTurns readTurns_;
    Look look_;
    Duration interval_;
    std::shared_ptr<const WallClock> clock_;
    std::shared_ptr<AwaitableClock> timers_;
    std::unordered_map<SessionKey, Settled> lastRead_;
    std::unordered_map<SessionKey, Failure> failures_;
    // In the order they registered: a pass serves the first active one.
    std::vector<Viewer> viewers_;
    UITask loop_;
};

}  // namespace kestrow
