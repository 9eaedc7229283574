/*
 * Copies a local file or folder tree to a remote machine through a staging folder there. copyIn
 * records the folder, has the begin step make it, lets send fill it chunk by chunk, and has the
 * finish step put the result in place. These steps all run through copyStep, whose failures say
 * whether the script may have run. That answer decides whether a staging record is dropped or kept
 * for the next connect, and whether copyIn looks if a copy landed although its finish step failed.
 * Records of running copies are shared through inFlight_ under mutex_.
 */
#include "KestrowCore/Remote/RemoteProjectFileSystem.h"

#include "KestrowCore/Remote/MirrorTransfer.h"

#include "KestrowBase/Sha256.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Files/FileCopyPlan.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteError.h"

#include <algorithm>
#include <chrono>

namespace kestrow {

namespace {

// Folders, links and empty files add no bytes, so the byte budget alone would let a chunk of them
// grow without end. The count is checked after a whole item: with 255 steps waiting, a small file
// adds a piece and a seal, and the chunk leaves with 257.
constexpr std::size_t stepsPerChunk = 256;

// An answer to the begin step that could not be read: the staging folder may have been made.
bool isUnreadableBegin(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& file) {
        if (file.kind() != ProjectFileError::Kind::failed) return false;
        // Compared as whole texts, so they must stay the same as the wording of the errors they
        // stand for. On a mismatch copyIn would forget the record of a folder that may exist.
        for (const char* words : {"the copy did not answer", "the copy was done, but its answer was cut off",
                                  "the copy was done, but its answer is not a path", "the copy answered something else"}) {
            if (file.text() == words) return true;
        }
    } catch (...) {
    }
    return false;
}

bool isCut(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& file) {
        return RemoteFileScripts::isCutAnswer(file);
    } catch (...) {
    }
    return false;
}

// True when the machine cannot be reached or gave no answer. copyIn then sends no clean-up, and
// the staging record stays.
bool leavesTheMachine(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& file) {
        return file.kind() == ProjectFileError::Kind::notConnected || file.kind() == ProjectFileError::Kind::noAnswer;
    } catch (...) {
    }
    return false;
}

bool keepsReplacedEntry(const std::exception_ptr& error, bool beside = false) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& file) {
        return beside ? RemoteFileScripts::keepsReplacedEntryBeside(file) : RemoteFileScripts::keepsReplacedEntry(file);
    } catch (...) {
    }
    return false;
}

long long millisecondsSince(const ContinuousClock& clock, ContinuousClock::Instant started) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
}

}  // namespace

// Runs one script and reads its answer. A failure to run becomes a CopyStepFailure: mayHaveRun is
// false where the script was not started, and true for other errors, where nobody can tell.
template <class T>
T RemoteProjectFileSystem::copyStep(const RemoteFileRequest<T>& request, std::shared_ptr<OutputPace> inputPace) const {
    const Link link = admitted();
    RemoteRunResult result;
    try {
        result = link.remote->run(request.script, request.timeout, request.outputLimit, nullptr, std::move(inputPace));
    } catch (const ProjectFileError&) {
        throw CopyStepFailure{std::current_exception(), false};
    } catch (const RemoteError& error) {
        if (error.kind() == RemoteError::Kind::refused) {
            throw CopyStepFailure{std::make_exception_ptr(ProjectFileError::tooManyChannels()), false};
        }
        if (error.kind() == RemoteError::Kind::notConnected) {
            throw CopyStepFailure{std::make_exception_ptr(notAdmitted()), false};
        }
        throw CopyStepFailure{mapped(std::current_exception()), true};
    } catch (...) {
        throw CopyStepFailure{mapped(std::current_exception()), true};
    }
    // Outside the try on purpose: a script that ran and answered with a refusal throws its own
    // error, unwrapped, and callers tell the two cases apart by that.
    return request.answer(result);
}

FileCopy RemoteProjectFileSystem::copyIn(const std::filesystem::path& source, const std::string& destination,
                                         bool replacing, const FileCopyProgressHandler& progress) const {
    return copyIn(nullptr, source, destination, replacing, progress);
}

FileCopy RemoteProjectFileSystem::copyIn(const FileCopyPlan* given, const std::filesystem::path& source,
                                         const std::string& destination, bool replacing,
                                         const FileCopyProgressHandler& progress) const {
    const auto started = clock_->now();
    const Link link = admitted();
    const RemoteFileDialect& dialect = usableDialect(link);
    // Checked before a record is made or a script is sent, so a refusal here leaves nothing to
    // clean up.
    if (const auto why = dialect.readOnlyReason()) throw ProjectFileError::readOnly(*why);
    const std::string target = FilePathText::trimmed(destination);
    const std::string name = FilePathText::name(target);
    const FileCopyPlan plan =
        given ? given->arriving(name) : FileCopyPlan::of(FilePathText::trimmed(source.generic_string()), name);
    const std::string stagingName = ".kestrow-save-" + RemoteToken::make("") + ".part";
    const auto begin =
        RemoteFileScripts::copyBegin(destination, stagingName, replacing, currentProtectedRoots(), dialect);
    const std::string machine = id_.rawValue();

    // Every record this copy put among the running ones leaves them on every way out.
    struct Running {
        const RemoteProjectFileSystem& files;
        std::vector<RemoteStagingFile> records;
        void add(const RemoteStagingFile& record) {
            records.push_back(record);
            std::lock_guard lock(files.mutex_);
            files.inFlight_.push_back(record);
        }
        ~Running() {
            std::lock_guard lock(files.mutex_);
            for (const RemoteStagingFile& record : records) {
                const auto at = std::find(files.inFlight_.begin(), files.inFlight_.end(), record);
                if (at != files.inFlight_.end()) files.inFlight_.erase(at);
            }
        }
    } running{*this, {}};
    const RemoteStagingFile first{FilePathText::joined(FilePathText::parent(target), stagingName), destination};
    running.add(first);
    // The record must be there before the folder can be: if the begin step's answer were lost,
    // nothing would otherwise know of the folder. If recording fails, the copy ends here; without
    // a staging_ it goes on unrecorded.
    if (staging_) {
        try {
            staging_->recordStagingFile(first, id_);
        } catch (...) {
            Log::files.error("files on {}: a copy was not sent: its staging folder could not be recorded", machine);
            throw ProjectFileError::failed("Moorwick could not note the copy before sending it, so nothing was sent");
        }
    }

    std::string inUse;
    try {
        inUse = copyStep(begin);
    } catch (const CopyStepFailure& failure) {
        // A run that may have run may have made the folder: its record stays for the next connect.
        if (!failure.mayHaveRun) forget(first);
        Log::files.notice("files on {}: a copy did not start: {}", machine, kind(failure.error));
        std::rethrow_exception(failure.error);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An answer that could not be read may come from a script that made the folder.
        if (!isUnreadableBegin(error)) forget(first);
        Log::files.notice("files on {}: a copy was refused: {}", machine, kind(error));
        throw;
    }
    RemoteStagingFile used = first;
    // The begin step answers with the folder it really uses, which may differ from the path worked
    // out here from the text of the destination. From then on the finish, the look and the
    // clean-up go by that answer.
    if (inUse != first.path) {
        used = RemoteStagingFile{inUse, destination};
        running.add(used);
        if (staging_) {
            try {
                // The new record is written before the old one is forgotten, so if either call
                // fails at least one of them still stands.
                staging_->recordStagingFile(used, id_);
                staging_->forgetStagingFiles({first}, id_);
            } catch (...) {
                // The first record stays: the next connect looks beside the resolved target too.
            }
        }
    }

    std::int64_t chunks = 0;
    std::exception_ptr failure;
    try {
        chunks = send(plan, inUse, dialect, progress);
        const auto finish = RemoteFileScripts::copyFinish(inUse, destination, replacing, plan.foldersDeepestFirst(),
                                                          currentProtectedRoots(), dialect);
        try {
            return landed(copyStep(finish), used, plan, chunks, started);
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            // Two kinds of failure leave it open whether the finish step did its work: an answer
            // that was cut off, and a run that may have happened. Reporting those as failed
            // without a look could deny a copy that is in place.
            bool mayHaveLanded = isCut(error);
            try {
                // Rethrown only to learn its type. For a CopyStepFailure mayHaveRun decides; for
                // other errors the result of isCut stands.
                std::rethrow_exception(error);
            } catch (const CopyStepFailure& step) {
                mayHaveLanded = step.mayHaveRun;
            } catch (...) {
            }
            if (mayHaveLanded) {
                std::optional<RemoteCopyLanding> found;
                try {
                    const auto look = RemoteFileScripts::copyLanded(inUse, destination, dialect);
                    // Out of reach of the caller's cancellation: the look must happen although the copy was stopped.
                    found = Task::runShielded([this, &look] { return copyStep(look); });
                } catch (...) {
                }
                if (found) return landed(*found, used, plan, chunks, started);
            }
            // Passes on the finish step's own error, also when the look found nothing or failed
            // itself.
            throw;
        }
    } catch (const CopyStepFailure& step) {
        // Unwrapped here, so that the checks below see the inner ProjectFileError; they would
        // answer false for a CopyStepFailure.
        failure = step.error;
    } catch (...) {
        failure = std::current_exception();
    }

    const std::string why = kind(failure);
    if (keepsReplacedEntry(failure)) {
        // The entry it replaced is beside the target, or else in the staging folder: no clean-up
        // may ever remove that folder.
        forget(used);
        Log::files.notice("files on {}: a copy stopped: {}, the entry it replaced was kept", machine, why);
        // Kept beside the target, the error goes out as it is. Otherwise the caller gets a new one
        // naming the staging folder, since that is where the replaced item now lies.
        if (keepsReplacedEntry(failure, true)) std::rethrow_exception(failure);
        throw ProjectFileError::failed("something else was put there meanwhile; the item it replaced is kept in " +
                                       quotedForRefusal(inUse));
    }
    if (!leavesTheMachine(failure)) abandon(used);
    Log::files.notice("files on {}: a copy stopped: {}", machine, why);
    std::rethrow_exception(failure);
}

// Both ways to success end here: the finish step's own answer and the later look. The record is
// forgotten first, so no later clean-up goes after the folder of a copy that has landed.
FileCopy RemoteProjectFileSystem::landed(const RemoteCopyLanding& landing, const RemoteStagingFile& used,
                                         const FileCopyPlan& plan, std::int64_t chunks,
                                         ContinuousClock::Instant started) const {
    forget(used);
    publish(used.target);
    Log::files.info("files on {}: a copy of {} entries, {} bytes, landed in {} chunks and {} ms", id_.rawValue(),
                    plan.items.size(), plan.bytes, chunks, millisecondsSince(*clock_, started));
    FileCopy copy{landing.path, std::nullopt};
    if (landing.replaced) copy.replaced = FileRemoval{FileRemoval::Way::deleted, landing.path};
    return copy;
}

// Turns the plan into steps, in the plan's order, and sends them whenever the byte budget or
// stepsPerChunk is reached. Returns the number of chunks, which is zero for an empty plan.
std::int64_t RemoteProjectFileSystem::send(const FileCopyPlan& plan, const std::string& staging,
                                           const RemoteFileDialect& dialect,
                                           const FileCopyProgressHandler& progress) const {
    std::vector<RemoteCopyStep> steps;
    std::int64_t pending = 0, sent = 0, chunks = 0;
    std::int64_t budget = tuning_.copyChunk;
    // The chunks share the machine's link with its mirror, which paces them while a terminal
    // view there is attached; the transfer ends with the send, however it ends.
    const MirrorTransfer transfer(mirror_, tuning_.unpacedBytes);
    const std::shared_ptr<OutputPace> pace = transfer.pace();
    const auto sendChunk = [&] {
        Task::checkCancellation();
        const auto request = RemoteFileScripts::copyChunk(steps, staging, dialect);
        const auto started = clock_->now();
        copyStep(request, pace);
        const Duration took = clock_->now() - started;
        // Fits the chunk size to the link: a quick chunk doubles the budget up to copyLargest, a
        // slow one halves it down to copySmallest, and times in between leave it alone. From 1000
        // bytes a quick chunk leads to 2000, a slow one to 500.
        if (took < tuning_.copyQuick) budget = std::min(2 * budget, tuning_.copyLargest);
        if (took > tuning_.copySlow) budget = std::max(budget / 2, tuning_.copySmallest);
        sent += pending;
        ++chunks;
        // Reported only once the machine has answered for the chunk. The cap matters when a file
        // has grown since it was planned, as more bytes are then sent than the plan holds.
        if (progress) progress(FileCopyProgress{std::min(sent, plan.bytes), plan.bytes});
        steps.clear();
        pending = 0;
    };
    const auto sendWhenFull = [&] {
        if (steps.size() >= stepsPerChunk) sendChunk();
    };
    for (const FileCopyPlan::Item& item : plan.items) {
        if (const auto* folder = std::get_if<FileCopyPlan::Folder>(&item)) {
            steps.push_back({RemoteCopyStep::Folder{folder->path}});
            sendWhenFull();
            continue;
        }
        if (const auto* link = std::get_if<FileCopyPlan::Link>(&item)) {
            steps.push_back({RemoteCopyStep::Link{link->path, link->target}});
            sendWhenFull();
            continue;
        }
        const auto& file = std::get<FileCopyPlan::File>(item);
        CopySource source(file.source);
        Sha256 digest;
        bool first = true;
        std::int64_t fileBytes = 0;
        while (true) {
            // Sending a full chunk first keeps the size asked for below above zero, so an empty
            // read means the end of the file. With a steady budget of 100 and full reads, a file
            // of 250 bytes goes as 100, 100 and 50, the seal travelling with the last piece; one
            // of 200 has its seal in a later chunk.
            if (pending >= budget && !steps.empty()) sendChunk();
            Bytes bytes = source.read(budget - pending);
            if (bytes.empty()) break;
            digest.update(std::span<const std::uint8_t>(bytes));
            fileBytes += static_cast<std::int64_t>(bytes.size());
            pending += static_cast<std::int64_t>(bytes.size());
            steps.push_back({RemoteCopyStep::Piece{file.path, std::move(bytes), first}});
            first = false;
        }
        // An empty file gets no piece from the loop, so it needs this one to appear in the copy
        // before its seal.
        if (first) steps.push_back({RemoteCopyStep::Piece{file.path, {}, true}});
        const Sha256::Digest sum = digest.finish();
        // The digest and the size cover the bytes read here, not those planned, so they fit what
        // was sent even if the file changed after planning.
        steps.push_back({RemoteCopyStep::Seal{file.path, hexText(sum), file.mode, fileBytes}});
        sendWhenFull();
    }
    if (!steps.empty()) sendChunk();
    return chunks;
}

// Tries once to remove the staging folder and swallows errors, so that copyIn still reports why
// the copy stopped. The record goes only if the machine confirms the removal; otherwise it stays
// for the next connect.
void RemoteProjectFileSystem::abandon(const RemoteStagingFile& staging) const {
    bool removed = false;
    try {
        const auto request = RemoteFileScripts::copyAbandon(staging.path);
        // Out of reach of the caller's cancellation: the clean-up of a stopped copy must still happen.
        removed = Task::runShielded([this, &request] { return copyStep(request); });
    } catch (...) {
    }
    if (removed) forget(staging);
}

}  // namespace kestrow
