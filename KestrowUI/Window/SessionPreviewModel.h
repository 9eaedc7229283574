#pragma once

#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/QueuedPrompt.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class AwaitableClock;
class MachinesModel;
class SessionRunner;
class WallClock;

// The preview of a session that has no terminal in the window: a window of its conversation's
// turns (oldest first), the prompts still queued for it, and the wait for a machine's copy of
// that transcript. The newest page of turns is read first; older ones are read as the person
// scrolls to them, a bounded read each, and the window holds at most `mostHeldTurns` turns (each
// at most 20,000 characters), letting go of the pages farthest from where the person reads and
// reading them again when they come back. One per window, made and wired by the window's model.
// Main thread only; the reads run off it.
class SessionPreviewModel : public std::enable_shared_from_this<SessionPreviewModel> {
public:
    // What the preview needs of its window; each hook may be missing (nothing in front, nothing
    // selected, no resume).
    struct Window {
        // The session in front.
        std::function<std::optional<SessionSummary>()> openSession;
        // Selects the keys in the session list: the front session's, or none.
        std::function<void(std::set<SessionKey>)> selectInList;
        // The window's resume (launch guard, the question about a copy running elsewhere, the
        // tab brought to the front) and its locating of a moved folder.
        std::function<void(const SessionSummary&, std::optional<std::filesystem::path>)> resume;
        std::function<void(const SessionSummary&)> locateFolder;
    };

    // The words about a machine's transcript copy the preview waits for.
    struct PreviewCopy {
        std::string text;
        bool isCopying = false;  // connected and copying; false: the copy cannot proceed now
        bool operator==(const PreviewCopy&) const = default;
    };

    static constexpr std::chrono::seconds copyPollInterval{2};
    static constexpr int pageTurns = TranscriptReader::firstScreen;
    static constexpr std::size_t mostHeldTurns = 4 * pageTurns;

    // Without a transcript reader nothing is read; without a runner no session counts as having
    // a terminal; without machines no copy is waited for.
    SessionPreviewModel(std::shared_ptr<SessionRunner> runner, std::shared_ptr<MachinesModel> machines,
                        std::shared_ptr<const TranscriptReader> transcripts, std::shared_ptr<const WallClock> clock,
                        std::shared_ptr<AwaitableClock> timers);
    SessionPreviewModel(const SessionPreviewModel&) = delete;
    SessionPreviewModel& operator=(const SessionPreviewModel&) = delete;

    Window window;

    Observable<std::vector<ConversationTurn>> preview;
    Observable<std::vector<QueuedPrompt>> queuedPrompts;
    Observable<std::optional<SessionKey>> previewedSession;
    Observable<bool> isLoadingPreview;
    Observable<std::optional<MachineID>> previewAwaitingCopy;
    // Turns lie beyond either end of the window: the conversation goes on there.
    Observable<bool> hasOlder;
    Observable<bool> hasNewer;

    // Whether the session is shown by its terminal rather than by a preview.
    bool hasTerminal(const SessionSummary& summary) const;
    std::optional<PreviewCopy> previewCopy() const;
    std::optional<PreviewCopy> copyWords(const MachineID& machine) const;

    void loadPreview(const SessionSummary& summary);
    void showPreviewForOpenSession();
    // The person has scrolled to the oldest or the newest turn held: the next page there is read
    // and the page farthest away let go. Nothing happens while a page is read or none is there.
    void showOlder();
    void showNewer();
    // The resume bar's buttons, through the window.
    void resume(const SessionSummary& summary, std::optional<std::filesystem::path> folder);
    void locateFolder(const SessionSummary& summary);
    // The window closes: a read under way ends without showing anything.
    void stop();

private:
    // How the preview waits for a machine's copy of its transcript.
    enum class CopyWait { poll, waitForConnection, giveUp };
    std::optional<CopyWait> awaitCopy(const MachineID& machine, const SessionKey& key);
    // What is known of a page read once: where it was read from and where the older one begins.
    struct PageMark {
        TranscriptReader::Cursor from;
        std::optional<TranscriptReader::Cursor> older;
    };
    void clearPages();
    void takeFirstPage(TranscriptReader::Page page);
    // Reads the page at `index` among the marks (one past the last: a new older one), and the
    // next ones on in the same direction while they hold no turns.
    void readPages(std::size_t index, bool older);
    void holdPages(std::vector<TranscriptReader::Page> pages, bool older);
    void publishWindow();

    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<MachinesModel> machines_;
    const std::shared_ptr<const TranscriptReader> transcripts_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<AwaitableClock> timers_;
    UITask previewTask_;
    UITask pageTask_;
    // Every page read of the previewed conversation, newest first, and the turns of the ones held
    // now: those of marks_[heldFrom_] onwards, newest first.
    std::vector<PageMark> marks_;
    std::deque<std::vector<ConversationTurn>> held_;
    std::size_t heldFrom_ = 0;
};

}  // namespace kestrow
