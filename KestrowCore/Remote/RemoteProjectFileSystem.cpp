/*
 * Carries out file operations on another computer by sending scripts over its link and reading
 * what they print. connected() stores the link; operations then take a copy through admitted(),
 * which throws when the machine's state rules them out. Reads go through answer(), which repeats a
 * refused run, while folder listings are gathered by a queue and joined into one script. Saves,
 * creates, moves and removals are sent once and have their own handling for an answer that gets
 * lost. mutex_ guards the link, the root caches and the list of running saves, and is not held
 * while a script runs.
 */
#include "KestrowCore/Remote/RemoteProjectFileSystem.h"

#include "KestrowBase/Required.h"
#include "KestrowCore/Remote/FolderListingReader.h"
#include "KestrowCore/Remote/MirrorTransfer.h"

#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowCore/Remote/RemoteFileWatcher.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteError.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace kestrow {

namespace {

using namespace std::chrono_literals;

constexpr const char* noDialect = "its find, stat or realpath isn't one Moorwick can use";

}  // namespace

// The admission and the clock go through required(), but mirror may be null and staging may be
// empty: the code below tests both before it calls into them.
RemoteProjectFileSystem::RemoteProjectFileSystem(MachineID machine, std::shared_ptr<MachineMirroring> mirror,
                                                 Tuning tuning, Admission admission,
                                                 std::shared_ptr<const ContinuousClock> clock,
                                                 std::optional<MachineFiles> staging)
    : id_(std::move(machine)),
      mirror_(std::move(mirror)),
      tuning_(tuning),
      admission_(required(std::move(admission), "a machine's file system", "its admission")),
      clock_(required(std::move(clock), "a machine's file system", "its continuous clock")),
      staging_(std::move(staging)) {
    // The queue calls back into this object through the captured pointer, so the object must stay
    // at one address and outlive any batch the queue still runs.
    listings_ = std::make_unique<ListingQueue>(tuning_.listingGather, tuning_.listingBatch, clock_,
                                               [this](const std::vector<ListingAsk>& asks) { return runListings(asks); });
}

// Builds the new link before taking the lock, then swaps it in together with the reset of what
// belonged to the earlier connect. Operations already running keep their own copy of the old link.
// remote is dereferenced here and must not be null.
void RemoteProjectFileSystem::connected(std::shared_ptr<RemoteRunning> remote, const RemoteConnectReport& report,
                                        std::vector<std::string> roots) {
    Link link;
    link.dialect = RemoteFileDialect::of(report);
    // The dialect's home wins over the report's. With neither, home stays an empty string.
    if (link.dialect && link.dialect->home) {
        link.home = FilePathText::trimmed(*link.dialect->home);
    } else if (report.home) {
        link.home = FilePathText::trimmed(*report.home);
    }
    // Without a dialect the system kind decides: darwin counts as case-insensitive and any other
    // system as case-sensitive.
    link.isCaseSensitive = link.dialect ? link.dialect->isCaseSensitive
                                        : report.system.kind != RemoteConnectReport::System::Kind::darwin;
    link.remote = remote->leasing(RemoteChannelKind::file);
    for (std::string& root : roots) root = FilePathText::trimmed(root);
    link.roots = std::move(roots);
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
    // Cached roots hold for one connect only, since the same path may lead elsewhere on the next
    // one. A resolution still running is let go here, not stopped.
    physical_.clear();
    resolvedRoots_.reset();
    resolvingRoots_.reset();
    // The count names the current connect. currentProtectedRoots() compares it before storing a
    // result, so that roots resolved over an older link are not kept for the new one.
    ++connects_;
}

bool RemoteProjectFileSystem::hasConnected() const {
    std::lock_guard lock(mutex_);
    return link_.has_value();
}

// Carries the paths that operations here have changed or may have changed: a save whose answer was
// lost is posted too. With newest(256) buffering, a subscriber that falls behind should not count
// on seeing every path.
Stream<std::string> RemoteProjectFileSystem::writes() const {
    return writes_.subscribe(StreamBuffering::newest(256));
}

// An empty string means that no link was ever stored or that the machine reported no home.
std::string RemoteProjectFileSystem::home() const {
    std::lock_guard lock(mutex_);
    return link_ ? link_->home : std::string();
}

// Before the first connect the answer is true, which keeps names that differ only in case apart.
bool RemoteProjectFileSystem::isCaseSensitive() const {
    std::lock_guard lock(mutex_);
    return link_ ? link_->isCaseSensitive : true;
}

std::vector<std::string> RemoteProjectFileSystem::protectedRoots() const {
    std::lock_guard lock(mutex_);
    return protectedRootsLocked();
}

// The caller must hold mutex_. Declared roots come first in their own order, then the cached ones
// not yet in the list: declared {"/a"} with resolved {"/b", "/a"} gives {"/a", "/b"}.
std::vector<std::string> RemoteProjectFileSystem::protectedRootsLocked() const {
    std::vector<std::string> roots = link_ ? link_->roots : std::vector<std::string>{};
    const auto add = [&](const std::vector<std::string>& more) {
        for (const std::string& root : more) {
            if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
        }
    };
    add(physical_);
    if (resolvedRoots_) add(*resolvedRoots_);
    return roots;
}

// An empty result has several meanings: no link yet, no usable dialect, or a dialect that gives no
// cause. It therefore doesn't prove that files can be written.
std::optional<ReadOnlyCause> RemoteProjectFileSystem::readOnlyCause() const {
    std::lock_guard lock(mutex_);
    if (!link_ || !link_->dialect) return std::nullopt;
    return link_->dialect->readOnlyCause();
}

// The state is asked before mutex_ is taken, so the admission callback never runs under this lock.
// The link is returned by value: an operation keeps one connect's remote, dialect and roots to its
// end, even if connected() replaces them meanwhile.
RemoteProjectFileSystem::Link RemoteProjectFileSystem::admitted() const {
    const std::optional<MachineState> state = admission_();
    if (!state) throw ProjectFileError::notConnected(id_.rawValue());
    switch (state->kind) {
    case MachineState::Kind::off:
    case MachineState::Kind::needsYou: throw ProjectFileError::notConnected(id_.rawValue());
    case MachineState::Kind::unreachable: throw ProjectFileError::noAnswer(id_.rawValue());
    // A machine that is still connecting is let through as well. It then uses the link of an
    // earlier connect, or fails just below when there is none.
    case MachineState::Kind::connecting:
    case MachineState::Kind::connected: break;
    }
    std::lock_guard lock(mutex_);
    if (!link_) throw ProjectFileError::notConnected(id_.rawValue());
    return *link_;
}

// Asks for the state afresh, because it may have changed since the operation was admitted. Only an
// unreachable machine is worded as giving no answer; the rest count as not connected.
ProjectFileError RemoteProjectFileSystem::notAdmitted() const {
    const std::optional<MachineState> state = admission_();
    if (state && state->kind == MachineState::Kind::unreachable) return ProjectFileError::noAnswer(id_.rawValue());
    return ProjectFileError::notConnected(id_.rawValue());
}

// Turns whatever a run threw into an error the callers of this class know. Project file errors and
// cancellations pass through untouched, so that callers can still tell a cancelled operation from
// a failed one. An unreachable machine and any unknown exception both end at the last line as no
// answer.
std::exception_ptr RemoteProjectFileSystem::mapped(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError&) {
        return error;
    } catch (const CancellationError&) {
        return error;
    } catch (const RemoteError& remote) {
        switch (remote.kind()) {
        case RemoteError::Kind::timedOut:
            return std::make_exception_ptr(ProjectFileError::failed(RemoteError::noAnswer(remote.after())));
        case RemoteError::Kind::refused: return std::make_exception_ptr(ProjectFileError::tooManyChannels());
        case RemoteError::Kind::notConnected: return std::make_exception_ptr(notAdmitted());
        // The computer did answer, only not in a form that could be read.
        case RemoteError::Kind::unreadable:
            return std::make_exception_ptr(ProjectFileError::failed("its answer could not be read"));
        case RemoteError::Kind::unreachable: break;
        }
    } catch (...) {
    }
    return std::make_exception_ptr(ProjectFileError::noAnswer(id_.rawValue()));
}

template <class T>
T RemoteProjectFileSystem::answer(const RemoteFileRequest<T>& request, const Link& link,
                                   std::shared_ptr<OutputPace> outputPace) const {
    // Every request answered here only reads, and a refused channel proves it never ran, so a
    // refusal is tried again for a while before it becomes the operation's error.
    const ContinuousClock::Instant giveUp = clock_->now() + tuning_.refusedReadRetryFor;
    Duration pause = tuning_.refusedReadFirstPause;
    for (;;) {
        RemoteRunResult result;
        try {
            result = link.remote->run(request.script, request.timeout, request.outputLimit, outputPace);
        } catch (const RemoteError& error) {
            // Gives up when the next pause would end after the deadline, not when the deadline has
            // passed. With a first pause of 100 ms, a limit of 1 s and instant refusals, it sleeps
            // 100, 200 and 400 ms; at 700 ms the next 800 would reach 1500, so the fourth refusal
            // is thrown.
            if (error.kind() != RemoteError::Kind::refused || clock_->now() + pause > giveUp) {
                std::rethrow_exception(mapped(std::current_exception()));
            }
            clock_->sleep(pause);
            pause *= 2;
            continue;
        } catch (...) {
            std::rethrow_exception(mapped(std::current_exception()));
        }
        // Stands outside the try block, so an error the reader raises about the output leaves as
        // it is, neither mapped nor retried.
        return request.answer(result);
    }
}

// The reference points into the link passed in, so callers keep that Link in a local variable for
// as long as they use the dialect.
const RemoteFileDialect& RemoteProjectFileSystem::usableDialect(const Link& link) const {
    if (!link.dialect) throw ProjectFileError::failed(noDialect);
    return *link.dialect;
}

std::optional<FileStat> RemoteProjectFileSystem::stat(const std::string& path) const {
    const Link link = admitted();
    return answer(RemoteFileScripts::stat(path, usableDialect(link)), link);
}

std::optional<FilePeek> RemoteProjectFileSystem::peek(const std::string& path) const {
    const Link link = admitted();
    return answer(RemoteFileScripts::peek(path, usableDialect(link)), link);
}

std::string RemoteProjectFileSystem::resolve(const std::string& path) const {
    const Link link = admitted();
    return answer(RemoteFileScripts::resolve(path, usableDialect(link)), link);
}

// admitted() is called for its throw alone, so that a machine that is off fails at once instead of
// after the gathering time. The link it returns is dropped, because runListings() takes a fresh
// one when the batch is really sent.
FolderListing RemoteProjectFileSystem::list(const std::string& folder, bool showingHidden) const {
    admitted();
    return listings_->list({folder, showingHidden});
}

// Runs one gathered batch for the queue. Failures are stored per folder as exception pointers
// instead of being thrown, so one bad folder doesn't take the others' answers with it.
ListingQueue::Answer RemoteProjectFileSystem::runListings(const std::vector<ListingAsk>& asks) const {
    ListingQueue::Answer answers;
    const auto answerAll = [&](const std::vector<ListingAsk>& these, const std::exception_ptr& error) {
        for (const ListingAsk& ask : these) answers[ask] = error;
    };
    // Admission is checked again, since the machine may have gone away while the asks were being
    // gathered. A failure here is the answer to all of them.
    std::optional<Link> link;
    try {
        link = admitted();
        usableDialect(*link);
    } catch (...) {
        answerAll(asks, std::current_exception());
        return answers;
    }
    // These three vectors run in parallel: one index means the same folder in each. Later steps
    // rely on that to pair an answer with its ask.
    std::vector<ListingAsk> sent;
    std::vector<std::string> sentinels;
    std::vector<RemoteFileRequest<FolderListing>> requests;
    for (const ListingAsk& ask : asks) {
        try {
            sentinels.push_back(RemoteFileScripts::listingSentinel());
            requests.push_back(RemoteFileScripts::list(ask.folder, ask.showingHidden, *link->dialect, sentinels.back()));
            // Added last, so that sent counts the folders whose sentinel and request both exist.
            // If building the request throws, the sentinel pushed before it is cut off again: for
            // A, a failing B, and C, each vector ends with two entries, for A and C.
            sent.push_back(ask);
        } catch (...) {
            sentinels.resize(sent.size());
            answers[ask] = std::current_exception();
        }
    }
    if (requests.empty()) return answers;
    const auto started = clock_->now();
    // Used when the run itself failed, so no folder that was sent has an answer. They all share
    // one mapped error, while folders refused earlier keep their own.
    const auto unanswered = [&](std::exception_ptr error) {
        const std::exception_ptr worded = mapped(std::move(error));
        Log::files.notice("files on {}: a listing of {} folders got no answer: {}", id_.rawValue(), requests.size(),
                          kind(worded));
        answerAll(sent, worded);
        return answers;
    };
    // Every result counts, the folders refused before anything was sent too.
    const auto listed = [&] {
        const auto refused = std::count_if(answers.begin(), answers.end(), [](const auto& answer) {
            return std::holds_alternative<std::exception_ptr>(answer.second);
        });
        Log::files.info("files on {}: {} folders listed in one script, {} refused, {} ms", id_.rawValue(), requests.size(),
                        refused, std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started).count());
        return answers;
    };
    if (requests.size() == 1) {
        // One folder: its answer is read as it arrives, so that little is left once it has ended.
        const RemoteFileRequest<FolderListing>& request = requests.front();
        FolderListingReader reader(sent.front().folder, sent.front().showingHidden, sentinels.front(), *link->dialect);
        try {
            const RemoteRunResult result = link->remote->runStreaming(
                request.script, request.timeout, request.outputLimit, nullptr, [&](std::span<const std::uint8_t> piece) {
                    reader.feed(piece);
                    return true;
                });
            // The reader is told whether the output was cut at the limit, because the pieces it
            // was fed don't show that by themselves.
            answers[sent.front()] = reader.finish(result.isTruncated);
        } catch (const ProjectFileError&) {
            // The reader refused what came.
            answers[sent.front()] = std::current_exception();
        } catch (...) {
            return unanswered(std::current_exception());
        }
        return listed();
    }
    // Two or more folders share one channel and one run from here on, and their output is split
    // again by the marks that batch() had printed.
    const Batch joined = batch(requests);
    RemoteRunResult result;
    try {
        result = link->remote->run(joined.script, joined.timeout, joined.outputLimit);
    } catch (...) {
        return unanswered(std::current_exception());
    }
    std::vector<std::optional<RemoteRunResult>> cut;
    if (requests.size() == 1) {
        cut.emplace_back(result);
    } else {
        std::vector<std::int64_t> limits;
        for (const auto& request : requests) limits.push_back(request.outputLimit);
        cut = parts(result, joined.marks, limits);
    }
    for (std::size_t index = 0; index < sent.size(); ++index) {
        // A folder whose mark was not found has no output to read. It gets an error of its own, as
        // an empty listing would look like an empty folder.
        if (!cut[index]) {
            answers[sent[index]] =
                std::make_exception_ptr(ProjectFileError::failed("the folder's listing did not come back"));
            continue;
        }
        try {
            answers[sent[index]] = requests[index].answer(*cut[index]);
        } catch (...) {
            answers[sent[index]] = std::current_exception();
        }
    }
    return listed();
}

// Joins several listing scripts into one. Each body is preceded by a mark on its own line, which
// parts() later uses to find where that folder's output begins.
RemoteProjectFileSystem::Batch RemoteProjectFileSystem::batch(const std::vector<RemoteFileRequest<FolderListing>>& requests) {
    if (requests.size() == 1) return {requests[0].script, {}, requests[0].timeout, requests[0].outputLimit};
    const std::string token = RemoteToken::make("KESTROW_FOLDER_");
    Batch joined;
    std::string body;
    Duration longest = 0s;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        // One token serves the whole batch and the index tells the folders apart, as in token_0
        // and token_1.
        const std::string mark = token + "_" + std::to_string(index);
        joined.marks.push_back(mark);
        // The parentheses run each body in a subshell, so an exit, a changed directory or a
        // variable in one doesn't reach the next. The closing one stands on a new line, or a
        // comment at the end of a body would swallow it. The empty input keeps a body from reading
        // what was meant for the rest.
        body += "printf '%s\\n' '" + mark + "'\n(\n" + requests[index].script.body + "\n) </dev/null\n";
        longest = std::max(longest, requests[index].timeout);
        // The limit must have room for the marks too, or the last folder would be cut by them.
        // With a mark of 20 bytes and limits of 1000 and 2000, this adds 1028 and then 2028. The 8
        // spare bytes cover the newline and the longer index of later marks.
        joined.outputLimit += requests[index].outputLimit + static_cast<std::int64_t>(joined.marks.front().size()) + 8;
    }
    if (requests.empty()) longest = 20s;
    // The bodies run one after another, but their timeouts are not added up: the longest one
    // counts, plus 2 seconds for each further folder. Three folders with 20, 20 and 30 seconds get
    // 34.
    joined.timeout = longest + std::chrono::seconds(2 * (static_cast<std::int64_t>(requests.size()) - 1));
    joined.script = RemoteScript::make(std::move(body), RemoteToken::make("KESTROW_"));
    return joined;
}

// Cuts a joined output back into one result per mark, in the order of the marks, with an empty
// entry where a mark is missing. For marks M_0 and M_1 and the output "M_0\nab\nM_1\ncd\n",
// contents start at 4 and 11, so the parts are "ab\n" and "cd\n".
std::vector<std::optional<RemoteRunResult>> RemoteProjectFileSystem::parts(const RemoteRunResult& result,
                                                                          const std::vector<std::string>& marks,
                                                                          const std::vector<std::int64_t>& limits) {
    const std::string_view output = viewOf(result.output);
    struct Found {
        std::size_t lineStart, contentStart;
    };
    std::vector<std::optional<Found>> found;
    std::size_t cursor = 0;
    for (const std::string& mark : marks) {
        // Each search starts after the previous mark, which keeps the order. The newline belongs
        // to the searched text, so that the mark ending in _1 doesn't match the one ending in _10.
        const std::size_t at = cursor >= output.size() && !output.empty() ? std::string_view::npos
                                                                           : output.find(mark + "\n", cursor);
        if (at == std::string_view::npos) {
            found.emplace_back();
            // The bodies run in order, so after a missing mark the later ones are not looked for.
            // Moving the cursor past the end makes them missing as well.
            cursor = output.size() + 1;
            continue;
        }
        found.push_back(Found{at, at + mark.size() + 1});
        cursor = at + mark.size() + 1;
    }
    std::vector<std::optional<RemoteRunResult>> cut;
    for (std::size_t index = 0; index < marks.size(); ++index) {
        if (!found[index]) {
            cut.emplace_back();
            continue;
        }
        const bool hasNext = index + 1 < marks.size() && found[index + 1];
        // A part ends where the next mark begins, so no mark ends up in a folder's listing. The
        // last part found takes all that is left.
        const std::size_t end = hasNext ? found[index + 1]->lineStart : output.size();
        RemoteRunResult part;
        part.output = bytesOf(output.substr(found[index]->contentStart, end - found[index]->contentStart));
        // If the joined output was cut, the cut lies at its end. Parts followed by another mark
        // arrived whole, so only the last one found inherits the flag.
        part.isTruncated = !hasNext && result.isTruncated;
        // Restores each folder's own limit, which the joined run couldn't enforce. A part of 12
        // bytes with a limit of 10 keeps 10 and is marked as truncated; a negative limit counts as
        // 0. There must be a limit for each mark found, or at() throws.
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(limits.at(index), 0));
        if (part.output.size() > limit) {
            part.output.resize(limit);
            part.isTruncated = true;
        }
        // Error text and time exist only for the whole run, so each part carries the same ones. A
        // message in there may come from another folder's body.
        part.errorText = result.errorText;
        part.elapsed = result.elapsed;
        cut.push_back(std::move(part));
    }
    return cut;
}

// Gives a short fixed word for the log, so log lines carry no path and no text from the other
// computer. An exception of no known type becomes "other".
std::string RemoteProjectFileSystem::kind(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& file) {
        switch (file.kind()) {
        case ProjectFileError::Kind::notConnected: return "not connected";
        case ProjectFileError::Kind::noAnswer: return "unreachable";
        case ProjectFileError::Kind::failed: return "failed";
        case ProjectFileError::Kind::readOnly: return "read-only";
        case ProjectFileError::Kind::refused: return "denied";
        case ProjectFileError::Kind::notRegularFile: return "not a regular file";
        case ProjectFileError::Kind::protectedData: return "protected";
        case ProjectFileError::Kind::exists: return "exists";
        case ProjectFileError::Kind::corrupt: return "corrupt";
        case ProjectFileError::Kind::tooManyChannels: return "too many channels";
        }
    } catch (const RemoteError& remote) {
        switch (remote.kind()) {
        case RemoteError::Kind::unreachable: return "unreachable";
        case RemoteError::Kind::timedOut: return "timed out";
        case RemoteError::Kind::refused: return "refused";
        case RemoteError::Kind::unreadable: return "unreadable";
        case RemoteError::Kind::notConnected: return "not connected";
        }
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (...) {
    }
    return "other";
}

// Words a failed listing as a full sentence to be shown in place of the files. Kinds that don't
// fit a listing, and exceptions other than project file errors, get the plain sentence at the end.
std::string RemoteProjectFileSystem::unlisted(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& file) {
        switch (file.kind()) {
        case ProjectFileError::Kind::notConnected: return "The computer is not connected, so its files can't be listed.";
        case ProjectFileError::Kind::noAnswer: return "The computer didn't answer, so its files can't be listed.";
        case ProjectFileError::Kind::failed:
        case ProjectFileError::Kind::refused:
            // The error's text may or may not end in a full stop, and one is added only if it is
            // missing.
            return "Its files can't be listed: " + file.text() + (file.text().ends_with('.') ? "" : ".");
        case ProjectFileError::Kind::tooManyChannels:
            return "The computer has too many open terminals for its files to be listed; close one.";
        default: break;
        }
    } catch (...) {
    }
    return "Its files can't be listed.";
}

// The largest int64 as limit means the whole file, up to wholeFileRead. Any other limit is held
// between 0 and largestRead. A caller must check isComplete, since a file longer than the limit it
// asked for comes back as its first part.
std::optional<FileReading> RemoteProjectFileSystem::read(const std::string& path, std::int64_t limit) const {
    const auto started = clock_->now();
    const Link link = admitted();
    const RemoteFileDialect& dialect = usableDialect(link);
    const std::int64_t effective = limit == std::numeric_limits<std::int64_t>::max()
                                       ? tuning_.wholeFileRead
                                       : std::clamp<std::int64_t>(limit, 0, tuning_.largestRead);
    int scripts = 1;
    std::optional<FileReading> reading;
    // The answer shares the link with the mirror, which paces it while a view there is attached.
    const MirrorTransfer transfer(mirror_, tuning_.unpacedBytes);
    while (true) {
        // Builds a new request for each round, and the loop has at most two rounds.
        const auto request = RemoteFileScripts::read(path, effective, dialect);
        try {
            reading = answer(request, link, transfer.pace());
            break;
        } catch (const ProjectFileError& error) {
            // The script tries twice itself; one more script after a pause, then it is the answer.
            if (scripts == 2 || error != ProjectFileError::failed("changed while being read twice")) throw;
        }
        clock_->sleep(tuning_.rereadPause);
        ++scripts;
    }
    // Fails only if the cap here, and not the caller, cut the file short. With largestRead at 4
    // MB, asking for 5 MB of a 6 MB file throws, while asking for 1 MB returns the first megabyte
    // as incomplete.
    if (reading && !reading->isComplete && limit != std::numeric_limits<std::int64_t>::max() && effective < limit) {
        throw ProjectFileError::failed("it is larger than Moorwick reads from another computer");
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started);
    Log::files.info("files on {}: read {} bytes in {} ms, {} scripts", id_.rawValue(), reading ? reading->data.size() : 0,
                    elapsed.count(), scripts);
    return reading;
}
// Prepares a save in a fixed order: find the protected roots, build the script, mark the save as
// running, record its staging file, and only then send. A failure in any of these steps throws
// before anything of the save has left this computer.
SaveOutcome RemoteProjectFileSystem::save(const Bytes& data, const std::string& path, const SaveExpectation& expecting,
                                          bool splittingHardLinks, bool droppingAccessList) const {
    const auto started = clock_->now();
    const Link link = admitted();
    const RemoteFileDialect& dialect = usableDialect(link);
    const std::vector<std::string> roots = currentProtectedRoots();
    const auto request = RemoteFileScripts::save(data, path, expecting, splittingHardLinks, droppingAccessList, roots,
                                                 tuning_.wholeFileRead, dialect);
    // The steps below identify the save by its staging file: in the running list, in the stored
    // list and when it is forgotten.
    if (!request.stagingFile) throw ProjectFileError::failed("the save had no staging file");
    const RemoteStagingFile entry = *request.stagingFile;
    {
        std::lock_guard lock(mutex_);
        // Entered before the staging list is written. The other way round, a cleanup between the
        // two steps could take this save's file for a leftover.
        inFlight_.push_back(entry);
    }
    // Out of the running saves on every way out, once the staging list says what it must.
    struct Running {
        const RemoteProjectFileSystem& files;
        const RemoteStagingFile& entry;
        // Takes mutex_ itself, so this object must not go out of scope while the lock is held. It
        // removes a single matching entry.
        ~Running() {
            std::lock_guard lock(files.mutex_);
            const auto at = std::find(files.inFlight_.begin(), files.inFlight_.end(), entry);
            if (at != files.inFlight_.end()) files.inFlight_.erase(at);
        }
    } running{*this, entry};
    if (staging_) {
        try {
            // Written before the script is sent, so that a save whose answer never comes still
            // leaves a note of the file it may have left behind.
            staging_->recordStagingFile(entry, id_);
        } catch (...) {
            Log::files.error("files on {}: a save was not sent: its staging file could not be recorded", id_.rawValue());
            throw ProjectFileError::failed("Moorwick could not note the save before sending it, so nothing was sent");
        }
    }
    return sent(request, path, data.size(), link, started);
}

// Sends the save once, directly and not through answer(), and sorts what comes back by whether the
// script can have run. If it can't have, the staging entry is dropped and an error thrown. If it
// may have, the entry stays, the path is published and the outcome is answerLost, or the
// cancellation goes on.
SaveOutcome RemoteProjectFileSystem::sent(const RemoteFileRequest<RemoteFileScripts::RemoteSaveAnswer>& request,
                                          const std::string& path, std::size_t bytes, const Link& link,
                                          ContinuousClock::Instant started) const {
    const RemoteStagingFile& entry = *request.stagingFile;
    const auto milliseconds = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started).count();
    };
    RemoteRunResult result;
    try {
        // The person waits on a save: it goes at the link's speed, never held to the share the
        // mirror's own copying measured and keeps to (a slow first copy would hold it back).
        result = link.remote->run(request.script, request.timeout, request.outputLimit, nullptr, nullptr);
    } catch (const ProjectFileError&) {
        forget(entry);
        Log::files.notice("files on {}: a save was not sent: {}", id_.rawValue(), kind(std::current_exception()));
        throw;
    } catch (const RemoteError& error) {
        // These two kinds mean that no channel took the script. A timeout, a lost machine or an
        // unreadable answer leaves open whether the file was written.
        const bool neverRan =
            error.kind() == RemoteError::Kind::refused || error.kind() == RemoteError::Kind::notConnected;
        if (neverRan) {
            forget(entry);
            const ProjectFileError why =
                error.kind() == RemoteError::Kind::refused ? ProjectFileError::tooManyChannels() : notAdmitted();
            Log::files.notice("files on {}: a save was not sent: {}", id_.rawValue(), kind(std::make_exception_ptr(why)));
            throw why;
        }
        // It may have run: the staging file stays listed for the next connect to clear.
        Log::files.notice("files on {}: a save of {} bytes got no answer ({}) after {} ms", id_.rawValue(), bytes,
                          kind(mapped(std::current_exception())), milliseconds());
        publish(path);
        return SaveOutcome::answerLost();
    } catch (const CancellationError&) {
        Log::files.notice("files on {}: a save of {} bytes got no answer (cancelled) after {} ms", id_.rawValue(), bytes,
                          milliseconds());
        // A cancelled wait doesn't undo a script already sent, so the path is published as
        // possibly changed although the cancellation is passed on.
        publish(path);
        throw;
    } catch (...) {
        Log::files.notice("files on {}: a save of {} bytes got no answer ({}) after {} ms", id_.rawValue(), bytes,
                          kind(mapped(std::current_exception())), milliseconds());
        publish(path);
        return SaveOutcome::answerLost();
    }
    RemoteFileScripts::RemoteSaveAnswer answer;
    try {
        answer = request.answer(result);
    } catch (...) {
        // Here an answer did arrive and its reader turned it into an error. That counts as a
        // refusal: the entry is dropped and no change is published.
        forget(entry);
        Log::files.notice("files on {}: a save was refused: {}", id_.rawValue(), kind(std::current_exception()));
        throw;
    }
    const SaveOutcome::Kind outcome = answer.outcome.kind;
    // The reader can itself report answerLost, for which the staging entry has to stay. Other
    // outcomes drop it, and those that are neither saved nor answerLost publish nothing, since the
    // file was not replaced.
    if (outcome != SaveOutcome::Kind::answerLost) forget(entry);
    if (outcome == SaveOutcome::Kind::saved || outcome == SaveOutcome::Kind::answerLost) publish(path);
    Log::files.info("files on {}: a save of {} bytes answered {} in {} ms", id_.rawValue(), bytes,
                    answer.outcome.description(), milliseconds());
    return std::move(answer.outcome);
}

void RemoteProjectFileSystem::forget(const RemoteStagingFile& entry) const {
    if (staging_) staging_->forgetStagingFiles({entry}, id_);
}

// Lists the recorded staging files of this machine without those of saves still running, because
// clearing one of these would pull the file from under its save. Without a staging list the result
// is empty.
std::vector<RemoteStagingFile> RemoteProjectFileSystem::stagingFilesToClean() const {
    if (!staging_) return {};
    std::vector<RemoteStagingFile> listed = staging_->stagingFiles(id_);
    std::lock_guard lock(mutex_);
    std::erase_if(listed, [&](const RemoteStagingFile& file) {
        return std::find(inFlight_.begin(), inFlight_.end(), file) != inFlight_.end();
    });
    return listed;
}

// Gives the declared roots plus the real paths they resolve to, so that a root reached through a
// symbolic link is protected under both names. Resolving takes remote runs, so it is done once per
// connect and shared by callers that arrive meanwhile. If it fails, this throws and the change
// that needed the roots is not sent.
std::vector<std::string> RemoteProjectFileSystem::currentProtectedRoots() const {
    std::vector<std::string> roots = [&]() -> std::vector<std::string> {
        std::shared_future<std::vector<std::string>> job;
        int connect = 0;
        {
            std::lock_guard lock(mutex_);
            if (resolvedRoots_ || !link_ || !link_->dialect) return protectedRootsLocked();
            connect = connects_;
            // A job of an older connect is not joined, as it resolves over a link that has been
            // replaced.
            if (resolvingRoots_ && resolvingRoots_->first == connect) {
                job = resolvingRoots_->second;
            } else {
                // Deferred: the first caller runs it, the others of the same connect wait for it.
                job = std::async(std::launch::deferred, [this, link = *link_] {
                          std::vector<std::string> resolved;
                          for (const std::string& root : link.roots) {
                              const std::string real = FilePathText::trimmed(answer(RemoteFileScripts::resolve(root, *link.dialect), link));
                              // Only names that differ are kept: "/home/logs" leading to
                              // "/data/logs" adds the second, and a root that is its own real path
                              // adds nothing. An empty list is still stored, which tells "nothing
                              // to add" from "not resolved yet".
                              if (real != root) resolved.push_back(real);
                          }
                          return resolved;
                      }).share();
                resolvingRoots_.emplace(connect, job);
            }
        }
        std::optional<std::vector<std::string>> resolved;
        std::exception_ptr failure;
        try {
            // A deferred job runs inside the first get(), so this must stay outside the lock:
            // otherwise anything needing mutex_ would wait for the remote runs and their retry
            // pauses.
            resolved = job.get();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        if (connects_ == connect) {
            // The job is removed whether it worked or failed. A failure is therefore not
            // remembered, and the next call tries again.
            if (resolvingRoots_ && resolvingRoots_->first == connect) resolvingRoots_.reset();
            if (resolved && !resolvedRoots_) resolvedRoots_ = std::move(resolved);
        }
        if (failure) std::rethrow_exception(failure);
        return protectedRootsLocked();
    }();
    // The transcript roots as the machine's kernel names them, from its watch channel.
    if (mirror_) {
        // Asked on every call and not cached, because the mirror may learn these paths after the
        // connect.
        for (const auto& [declared, physical] : mirror_->physicalRoots()) {
            if (std::find(roots.begin(), roots.end(), physical) == roots.end()) roots.push_back(physical);
        }
    }
    return roots;
}

void RemoteProjectFileSystem::publish(const std::string& path) const {
    writes_.post(path);
}

// Sends an act that changes something, and on a lost answer checks whether it took effect instead
// of sending it again. A second create or move could stumble over the result of the first and
// report a failure for an act that worked.
template <class T>
T RemoteProjectFileSystem::answerOrLook(const RemoteFileRequest<T>& act, const RemoteFileRequest<std::optional<T>>& look,
                                        const Link& link) const {
    std::exception_ptr lost;
    try {
        return act.answer(link.remote->run(act.script, act.timeout, act.outputLimit));
    } catch (const ProjectFileError& error) {
        // A refusal is an answer; only an answer cut short may hide an act that landed.
        if (!RemoteFileScripts::isCutAnswer(error)) throw;
        lost = std::current_exception();
    } catch (const RemoteError& error) {
        // A refused channel or a missing connection means the act never ran, so there is nothing
        // to look for.
        if (error.kind() == RemoteError::Kind::refused) throw ProjectFileError::tooManyChannels();
        if (error.kind() == RemoteError::Kind::notConnected) throw notAdmitted();
        lost = mapped(std::current_exception());
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        lost = mapped(std::current_exception());
    }
    std::optional<T> landed;
    try {
        // The look only reads, so it may go through answer() and its retries.
        landed = answer(look, link);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
    // Empty both when the look found nothing and when it failed itself. In either case the caller
    // gets the error of the act, not that of the look.
    if (!landed) std::rethrow_exception(lost);
    Log::files.notice("files on {}: an act with no answer was found to have landed", id_.rawValue());
    return *landed;
}

FileStat RemoteProjectFileSystem::create(const std::string& path, bool folder) const {
    const Link link = admitted();
    const RemoteFileDialect& dialect = usableDialect(link);
    const std::vector<std::string> roots = currentProtectedRoots();
    const auto act = folder ? RemoteFileScripts::createFolder(path, roots, dialect)
                            : RemoteFileScripts::createEmpty(path, roots, dialect);
    // A create that lost its answer is looked at: an entry of the wanted kind there is what it made.
    auto stat = RemoteFileScripts::stat(path, dialect);
    const FileStat::Kind wanted = folder ? FileStat::Kind::folder : FileStat::Kind::file;
    RemoteFileRequest<std::optional<FileStat>> look{stat.script, stat.timeout, stat.outputLimit, std::nullopt,
                                                    [reader = stat.reader, wanted](const RemoteRunResult& result) {
                                                        std::optional<FileStat> found = reader(result);
                                                        if (found && (found->kind != wanted || found->linkTarget)) {
                                                            found.reset();
                                                        }
                                                        return found;
                                                    }};
    try {
        const FileStat made = answerOrLook(act, look, link);
        // Reached after a plain answer or a successful look, so a create that stays unconfirmed
        // publishes no change.
        publish(path);
        if (folder) {
            Log::files.info("files on {}: a folder was created", id_.rawValue());
        } else {
            Log::files.info("files on {}: a file was created", id_.rawValue());
        }
        return made;
    } catch (...) {
        const std::string why = kind(std::current_exception());
        if (folder) {
            Log::files.notice("files on {}: a folder's create was refused: {}", id_.rawValue(), why);
        } else {
            Log::files.notice("files on {}: a create was refused: {}", id_.rawValue(), why);
        }
        throw;
    }
}

FileStat RemoteProjectFileSystem::createEmpty(const std::string& path) const {
    return create(path, false);
}

FileStat RemoteProjectFileSystem::createFolder(const std::string& path) const {
    return create(path, true);
}

FileMove RemoteProjectFileSystem::moveEntry(const std::string& path, const std::string& destination) const {
    const Link link = admitted();
    const RemoteFileDialect& dialect = usableDialect(link);
    const std::vector<std::string> roots = currentProtectedRoots();
    const auto act = RemoteFileScripts::move(path, destination, roots, dialect);
    const auto look = RemoteFileScripts::moveLanded(path, destination, dialect);
    try {
        const FileMove moved = answerOrLook(act, look, link);
        // Both ends are published, since the entry vanishes from one path and appears at the
        // other.
        publish(path);
        publish(destination);
        Log::files.info("files on {}: an entry was moved", id_.rawValue());
        return moved;
    } catch (...) {
        Log::files.notice("files on {}: a move was refused: {}", id_.rawValue(), kind(std::current_exception()));
        throw;
    }
}

FileRemoval RemoteProjectFileSystem::removeEntry(const std::string& path) const {
    const Link link = admitted();
    const RemoteFileDialect& dialect = usableDialect(link);
    const std::vector<std::string> roots = currentProtectedRoots();
    const auto act = RemoteFileScripts::remove(path, roots, dialect);
    // As the entry is gone after a successful removal, this look needs a script of its own where
    // create() can make do with a stat.
    const auto look = RemoteFileScripts::removeLanded(path, dialect);
    try {
        const FileRemoval removed = answerOrLook(act, look, link);
        publish(path);
        Log::files.info("files on {}: an entry was deleted", id_.rawValue());
        return removed;
    } catch (...) {
        Log::files.notice("files on {}: a delete was refused: {}", id_.rawValue(), kind(std::current_exception()));
        throw;
    }
}

// Reports a failure inside the listing, as no files and a sentence to show, instead of throwing.
// Cancellation is the exception. It uses answer() directly and doesn't pass through the listing
// queue.
ProjectFileListing RemoteProjectFileSystem::listProject(const std::string& folder, bool showingHidden) const {
    try {
        const Link link = admitted();
        return answer(RemoteFileScripts::listProject(folder, showingHidden, usableDialect(link)), link);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        Log::files.notice("files on {}: Open File's list got no answer: {}", id_.rawValue(), kind(error));
        return {{}, false, unlisted(error)};
    }
}

// The machine's watcher comes with its transcript mirror: the watch channel reports the changes.
Stream<ProjectFileEvent> RemoteProjectFileSystem::eventsUnder(const std::vector<std::string>& folders) const {
    const std::shared_ptr<RemoteFileWatcher> watcher = mirror_ ? mirror_->fileWatcher() : nullptr;
    // Without a mirror or a watcher the stream has already ended, so a reader finishes at once
    // instead of waiting. The watcher is looked up at the call: a stream handed out ended doesn't
    // come alive when a watcher appears later.
    return watcher ? watcher->eventsUnder(folders) : Stream<ProjectFileEvent>::finished();
}

Stream<ProjectFileEvent> RemoteProjectFileSystem::eventsFiles(const std::vector<std::string>& files) const {
    const std::shared_ptr<RemoteFileWatcher> watcher = mirror_ ? mirror_->fileWatcher() : nullptr;
    return watcher ? watcher->eventsFiles(files) : Stream<ProjectFileEvent>::finished();
}

// Gives no folder for any process id, so callers must be able to do without one.
std::optional<std::string> RemoteProjectFileSystem::folderOfProcess(std::int32_t) const {
    return std::nullopt;
}

}  // namespace kestrow
