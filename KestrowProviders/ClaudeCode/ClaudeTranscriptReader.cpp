/*
 * Reads a transcript from a cursor onward into a session and a chunk of prompts, and separately
 * decodes single lines into conversation turns. Each line goes through TranscriptPass, which
 * writes to two places: ReadValues, which last for this read alone, and ClaudeTranscriptState,
 * which travels in the cursor to the next read. Once the lines are read, the queued prompts are
 * merged among the others, the session is built from both places, and the state is encoded into
 * the chunk's cursor last, after its final change.
 */
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"

#include "KestrowBase/Utf8Prefix.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/PromptRules.h"
#include "KestrowProviders/ClaudeCode/ClaudeCommandPrompt.h"
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"
#include "KestrowProviders/ClaudeCode/ClaudePromptReader.h"
#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptState.h"
#include "KestrowProviders/ClaudeCode/PublishedArtifacts.h"
#include "KestrowProviders/Kit/HeldPrompts.h"
#include "KestrowProviders/Kit/JSONLFile.h"
#include "KestrowProviders/Kit/ProviderContext.h"
#include "KestrowProviders/Kit/TolerantDecoder.h"

#include <set>

namespace kestrow {

namespace {

// Stands for a prompt made of images alone, in the stored prompts as well as in the decoded turns.
constexpr std::string_view imagePrompt = "[image]";

// What one read gathers from the new lines alone; the store adds it to what it holds.
struct ReadValues {
    std::optional<std::filesystem::path> workingDirectory;
    std::string workingDirectoryText;  // what workingDirectory was made of
    std::optional<std::string> gitBranch;
    std::optional<std::string> entrypoint;
    std::optional<std::string> conversationID;
    std::optional<Date> earliest;
    std::optional<Date> latest;
    std::vector<UserQuery> prompts;
    std::vector<ClaudeQueuedMerge> queued;
    std::vector<PublishedArtifact> pages;
    // The bytes the prompts and queued prompts hold until their chunk is written.
    std::size_t keptBytes = 0;

    // Every line names the folder, most often the one before: it is made a path again only when
    // it changes.
    void noteWorkingDirectory(const std::string& cwd) {
        if (workingDirectory && cwd == workingDirectoryText) return;
        workingDirectory = asFolderPath(cwd);
        workingDirectoryText = cwd;
    }

    // Widens the span of times seen, so the lines need not be in time order.
    void noteTime(Date time) {
        if (!earliest || time < *earliest) earliest = time;
        if (!latest || time >= *latest) latest = time;
    }

    // The sequence is the prompt's position in this read, starting at 0; merging numbers the
    // prompts anew when it places queued ones among them. The growth of keptBytes is what
    // readTranscript charges to the allowance after the line.
    void addPrompt(std::string_view text, std::string_view searchText, std::optional<Date> timestamp) {
        prompts.push_back(HeldPrompts::kept(static_cast<std::int64_t>(prompts.size()), text, searchText, timestamp));
        keptBytes += HeldPrompts::heldBytes(prompts.back());
    }
};

bool hasContent(const ClaudeTranscriptRecord& record) {
    if (!record.message || !record.message->content) return false;
    const auto& content = *record.message->content;
    // A text counts as content even when it is empty, a block list only when it has a block. The
    // blocks are looked at only when there is no text.
    return content.text() != nullptr || !content.blocks()->empty();
}

// Reads one transcript's new lines into the read's values and the transcript's running state.
class TranscriptPass {
public:
    // All three are held by reference and must outlive the pass; readTranscript goes on using them
    // after the last line.
    TranscriptPass(ClaudeTranscriptState& state, ReadValues& values, TolerantDecoder& decoder)
        : state_(state), values_(values), decoder_(decoder) {}

    void read(std::string_view line) {
        // Counted before decoding, so a line that fails to decode is in the count too.
        if (state_.tally) ++state_.tally->lines;
        std::optional<Json> json;
        // This first attempt leaves `json` empty and only the fallback below can fill it. Publish
        // calls and failed user lines are therefore looked for only on lines that went through the
        // fallback.
        std::optional<ClaudeTranscriptRecord> record = ClaudeTranscriptRecord::fromMembers(line);
        if (!record) record = decoder_.decode<ClaudeTranscriptRecord>(line, &json);
        if (!record) {
            countFailedUserLine(json);
            return;
        }
        count(*record);
        // An assistant's message is kept only on the lines that may name the artifact tool.
        if (record->type == "assistant" && record->isSidechain != true && json && json->contains("message")) {
            notePublishCalls(*json);
        }
        // Until the transcript has a user record, other lines may name the folder, so a session
        // without a prompt can still have one. From the first user record on, only user records
        // set it. The tally is part of the state, so this holds across reads that append.
        if (record->type != "user" && record->isSidechain != true && state_.tally && state_.tally->userRecords == 0 &&
            record->cwd && !record->cwd->empty()) {
            values_.noteWorkingDirectory(*record->cwd);
        }
        act(*record);
    }

private:
    void countFailedUserLine(const std::optional<Json>& json) {
        if (!json || !state_.tally) return;
        // Reading the kind may throw on a line this malformed; such a line is then not counted as
        // a user line.
        try {
            if (ClaudeRecordKind::fromJson(*json).type == "user") ++state_.tally->userLinesFailed;
        } catch (const std::exception&) {
        }
    }

    // Runs before the sidechain checks, so the user records of a sidechain are counted as well.
    // The last version named wins.
    void count(const ClaudeTranscriptRecord& record) {
        if (!state_.tally) return;
        if (record.type == "user") {
            ++state_.tally->userRecords;
            if (hasContent(record)) ++state_.tally->userRecordsWithContent;
        }
        if (record.version) state_.tally->version = record.version;
    }

    // The calls are handed to the tally, to which noteToolResults later reports results by their
    // ids. A line that cannot be read for calls is passed over here, and its record is still acted
    // on.
    void notePublishCalls(const Json& line) {
        try {
            const auto calls = ClaudeArtifactCalls::fromJson(line);
            if (!calls.publishes.empty() && state_.tally) state_.tally->sawPublishCalls(calls.publishes);
        } catch (const std::exception&) {
        }
    }

    void act(const ClaudeTranscriptRecord& record) {
        if (!record.type) {
            decoder_.skip(std::nullopt);
        } else if (*record.type == "ai-title") {
            // A later title replaces an earlier one, but a record without a title does not clear
            // it.
            if (record.aiTitle) state_.title.generated = record.aiTitle;
        } else if (*record.type == "custom-title") {
            if (record.customTitle) state_.title.sawCustomTitle(*record.customTitle);
        } else if (*record.type == "bridge-session") {
            // An id that does not normalize leaves the one found before in place.
            if (auto id = ClaudeBridgeSession::normalize(record.bridgeSessionId)) values_.conversationID = std::move(id);
        } else if (*record.type == "queue-operation") {
            queueOperation(record);
        } else if (*record.type == "user") {
            user(record);
        } else {
            decoder_.skip(record.type);
        }
    }

    // A prompt typed while the agent was busy never appears as a prompt record; the queue's
    // record of its absorption is all that is left of it.
    void queueOperation(const ClaudeTranscriptRecord& record) {
        if (record.isSidechain == true) {
            decoder_.skip(std::string_view("queue-operation:sidechain"));
            return;
        }
        // Other queue operations, and removals for another reason, are ignored without being
        // reported to the decoder as skipped.
        if (record.operation != "remove" || record.reason != "absorbed_mid_turn" || !record.content) return;
        // Only the searchText of this temporary prompt is used; its sequence 0 and empty text go
        // nowhere. afterQueries fixes the place: with two prompts read so far it is 2, and merging
        // puts the queued one behind both.
        values_.queued.push_back(ClaudeQueuedMerge{.text = HeldPrompts::kept(0, {}, *record.content, {}).searchText,
                                                   .timestamp = record.timestamp,
                                                   .afterQueries = static_cast<int>(values_.prompts.size())});
        // Merged, it becomes a prompt of that text.
        const std::string& text = values_.queued.back().text;
        // Charged in full although merging may still drop the prompt as a duplicate.
        values_.keptBytes += HeldPrompts::heldBytes(UserQuery{.text = HeldPrompts::keptText(text), .searchText = text});
        if (record.timestamp) values_.noteTime(*record.timestamp);
    }

    void user(const ClaudeTranscriptRecord& record) {
        if (record.isSidechain == true) {
            decoder_.skip(std::string_view("user:sidechain"));
            return;
        }
        // Tool results and pages are taken from every user record outside a sidechain, typed or
        // not, so they come before the checks that narrow the record down to a prompt.
        noteToolResults(record);
        notePage(record);
        // A meta record does not count as the opening, so the decision waits for the first record
        // that is not meta.
        if (record.isMeta != true) noteOpening(record);
        if (record.timestamp) values_.noteTime(*record.timestamp);
        if (record.cwd && !record.cwd->empty()) values_.noteWorkingDirectory(*record.cwd);
        if (record.gitBranch) values_.gitBranch = record.gitBranch;
        if (record.entrypoint) values_.entrypoint = record.entrypoint;
        if (record.isTypedUserRecord() && record.message && record.message->content) prompt(record, *record.message->content);
    }

    void noteToolResults(const ClaudeTranscriptRecord& record) {
        auto& tally = state_.tally;
        // With no call waiting there is nothing to match, which spares most transcripts the walk
        // over the blocks.
        if (!tally || !tally->artifactCallsWaiting || tally->artifactCallsWaiting->empty()) return;
        if (!record.message || !record.message->content || !record.message->content->blocks()) return;
        for (const auto& block : *record.message->content->blocks()) {
            if (block.type == "tool_result" && block.toolUseID) tally->sawResult(*block.toolUseID, block.isError == true);
        }
    }

    void notePage(const ClaudeTranscriptRecord& record) {
        if (!record.toolUseResult) return;
        auto page = record.toolUseResult->page(record.timestamp);
        if (!page) return;
        // A page that was merely opened is not added to the tally's count, but it is still kept
        // among the pages below.
        if (!page->opened && state_.tally) state_.tally->artifactPages = state_.tally->artifactPages.value_or(0) + 1;
        values_.pages.push_back(std::move(*page));
    }

    // A conversation opened by a clear command drops the title it inherited.
    void noteOpening(const ClaudeTranscriptRecord& record) {
        auto& title = state_.title;
        // The opening is decided once. The flag lives in the state and not in the read's values,
        // so an append read with a restored state does not decide again.
        if (title.isPastOpening) return;
        const bool clears = record.isClearCommand();
        title.isPastOpening = true;
        title.openedByClear = clears;
        if (!clears && title.opening) title.custom = title.opening;
    }

    void prompt(const ClaudeTranscriptRecord& record, const ClaudeTranscriptRecord::Content& content) {
        if (content.isImageOnly()) {
            // The search text stays empty, as there are no words to find; comparedText then falls
            // back on the shown text.
            values_.addPrompt(imagePrompt, {}, record.timestamp);
            return;
        }
        auto text = content.typedText();
        // A command is stored as typed, never as the markup it is recorded in.
        if (text && ClaudeCommandPrompt::isMarkup(*text)) text = ClaudeCommandPrompt::typed(*text);
        // A prompt can be left without text by the content itself or by the command markup, and
        // both cases are skipped like an excluded text.
        if (!text || PromptRules::isExcluded(*text)) {
            decoder_.skip(std::string_view("user:not-a-query"));
            return;
        }
        values_.addPrompt(*text, *text, record.timestamp);
    }

    ClaudeTranscriptState& state_;
    ReadValues& values_;
    TolerantDecoder& decoder_;
};

}  // namespace

ClaudeTranscriptReader::ClaudeTranscriptReader(const ProviderContext& context, LongLineBudget& allowance)
    : context_(context), allowance_(allowance) {}

std::optional<ClaudeTranscriptRead> ClaudeTranscriptReader::readTranscript(const ClaudeTranscriptFile& file,
                                                                           const std::optional<IngestCursor>& cursor) const {
    const std::optional<ClaudeTranscriptState> restored = ClaudeTranscriptState::from(cursor);
    const JSONLFile transcript(file.url, *context_.fileSystem);
    // Decides whether the read appends or starts over. The restored state may be used only with
    // the first, as the tally would otherwise count the same lines twice.
    auto read = transcript.begin(cursor);
    if (!read) return std::nullopt;

    TolerantDecoder decoder;
    const std::string id = file.sessionID();
    const SessionKey key = SessionKey::session(ProviderID::claude, id);
    // A file read from its first byte always starts from a fresh state.
    ClaudeTranscriptState state =
        read->mode == QueryChunk::Mode::append && restored ? *restored : ClaudeTranscriptState{};
    ReadValues values;
    TranscriptPass pass(state, values, decoder);
    HeldPrompts held(allowance_);
    // A line that kept no prompt bytes asks for no room. Otherwise only the growth is charged: a
    // line that takes keptBytes from 500 to 620 asks for 120. The line's values are already stored
    // when the allowance is asked.
    transcript.readLines(*read, JSONLFile::LineTaker([&](std::string_view line) {
        const std::size_t before = values.keptBytes;
        pass.read(line);
        return values.keptBytes == before || held.keep(values.keptBytes - before);
    }));
    // The file read counts oversized lines itself, so they are added to the decoder's count here.
    decoder.health.undecodableLines += static_cast<int>(read->oversizedLines);

    // Has to wait for the last line, as a queued prompt may equal a prompt that was read after it.
    std::vector<UserQuery> queries = merging(values.queued, std::move(values.prompts));
    // An append read without prompts is ordinary; only a read of the file from its start says that
    // the transcript gave none.
    if (read->mode == QueryChunk::Mode::replaceAll && queries.empty()) ++decoder.health.promptlessReads;
    if (state.tally) {
        if (auto problem = state.tally->problem()) {
            decoder.health += ParseHealth{.unread = {UnreadTranscript{.url = file.url,
                                                                      .modifiedAt = file.modifiedAt,
                                                                      .version = state.tally->version,
                                                                      .problem = std::move(*problem)}}};
        }
    }
    const std::optional<std::filesystem::path> projectDirectory =
        values.workingDirectory ? ClaudeProjectFolder::home(*values.workingDirectory, file.folder().filename().string())
                                : std::nullopt;
    // Moves only forward: if the new lines are older than what an earlier read saw, the earlier
    // time stays. It must precede both the session's last activity and the encoding of the state.
    if (values.latest) state.lastSeen = state.lastSeen ? std::max(*state.lastSeen, *values.latest) : *values.latest;

    // The title and the last activity come from the state and so cover earlier reads too. The
    // folder, branch, creation time and conversation id are those of the new lines alone and may
    // be absent. A custom title wins over a generated one, and the file's modification time serves
    // when no line had a time.
    DiscoveredSession session{
        .key = key,
        .provider = ProviderID::claude,
        .id = id,
        .workingDirectory = values.workingDirectory,
        .projectDirectory = projectDirectory,
        .transcript = file.url,
        .title = state.title.custom ? state.title.custom : state.title.generated,
        .gitBranch = values.gitBranch,
        .createdAt = values.earliest,
        .lastActivityAt = state.lastSeen.value_or(file.modifiedAt),
        .origin = context_.isOwnFolder(projectDirectory) ? SessionOrigin::automated
                                                          : sessionOriginFromClaudeEntrypoint(values.entrypoint),
        .availability = SessionAvailability::ok,
        .conversationID = values.conversationID,
    };

    QueryChunk chunk;
    chunk.source = ClaudeSources::transcript(id, file.url);
    if (!queries.empty()) chunk.queries.emplace(key, std::move(queries));
    // A read from the first byte replaces the pages stored before, also with none.
    if (read->mode == QueryChunk::Mode::replaceAll || !values.pages.empty()) chunk.pages.emplace(key, std::move(values.pages));
    chunk.mode = read->mode;
    chunk.cursor = std::move(read->cursor);
    try {
        // A state that cannot be encoded does not cost the read its prompts: the cursor goes out
        // without it.
        chunk.cursor.state = state.encoded();
    } catch (const std::exception&) {
        chunk.cursor.state.reset();
    }
    chunk.health = std::move(decoder.health);
    chunk.heldBytes = held.holds();
    return ClaudeTranscriptRead{.session = std::move(session), .chunk = std::move(chunk), .isUnfinished = read->endedEarly};
}

namespace {

// What the store keeps of a prompt's searched text, by which a queued prompt is told from the
// prompts: two that differ only beyond it would be stored alike. An image is searched by nothing,
// so its shown text stands for it.
std::string_view comparedText(const UserQuery& query) {
    return query.searchText.empty() ? std::string_view(query.text) : std::string_view(query.searchText);
}

}  // namespace

// Works in two steps: it first drops queued prompts that are excluded or already present, then
// weaves the rest in. With queries A and B and a queued Q whose afterQueries is 1, the result is
// A, Q, B with sequences 0, 1, 2.
std::vector<UserQuery> ClaudeTranscriptReader::merging(const std::vector<ClaudeQueuedMerge>& queued,
                                                       std::vector<UserQuery> queries) {
    if (queued.empty()) return queries;
    // The views borrow the queries' texts, so the set may be used only until the queries are moved
    // from below.
    std::set<std::string_view> texts;
    for (const auto& query : queries) texts.insert(comparedText(query));
    std::vector<const ClaudeQueuedMerge*> retained;
    for (const auto& prompt : queued) {
        const std::string_view kept = text::utf8Prefix(prompt.text, PromptStoreTunables::mostSearchedBytes);
        if (texts.contains(kept) || PromptRules::isExcluded(prompt.text)) continue;
        // Added at once, so that of two queued prompts with the same kept text only the first is
        // retained.
        texts.insert(kept);
        retained.push_back(&prompt);
    }
    if (retained.empty()) return queries;

    std::vector<UserQuery> merged;
    merged.reserve(queries.size() + retained.size());
    std::size_t next = 0;
    // Places the waiting prompts whose afterQueries is at most `position`, a negative one counting
    // as 0. `next` never goes back, so the queued prompts must come in the order they were read;
    // one with a high afterQueries holds back those behind it.
    const auto placeQueuedUpTo = [&](std::size_t position) {
        while (next < retained.size() && static_cast<std::size_t>(std::max(retained[next]->afterQueries, 0)) <= position) {
            const auto& prompt = *retained[next++];
            merged.push_back(HeldPrompts::kept(static_cast<std::int64_t>(merged.size()), prompt.text, prompt.text,
                                               prompt.timestamp));
        }
    };
    for (std::size_t position = 0; position < queries.size(); ++position) {
        placeQueuedUpTo(position);
        UserQuery query = std::move(queries[position]);
        // The number of prompts already placed is the new sequence, so the numbers run without
        // gaps over both kinds.
        query.sequence = static_cast<std::int64_t>(merged.size());
        merged.push_back(std::move(query));
    }
    // Takes the prompts queued after the last query, and all of them when there are no queries.
    placeQueuedUpTo(queries.size());
    return merged;
}

ConversationTurns ClaudeTranscriptReader::turns(const std::filesystem::path& transcript, const FileSystemReading& fileSystem,
                                                std::optional<int> limit) {
    return TranscriptTail::turns(transcript, fileSystem, limit, decodeTurn);
}

// Works on one line without any state from its neighbours, so it can be called on lines in any
// order. A line that does not parse, has no role or has no content gives none.
std::optional<DecodedTurn> ClaudeTranscriptReader::decodeTurn(const Bytes& line) {
    const auto json = json::parseMending(viewOf(line));
    if (!json) return std::nullopt;
    std::optional<ClaudePreviewRecord> record;
    try {
        record = ClaudePreviewRecord::fromJson(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto role = record->role();
    if (!role || !record->message || !record->message->content) return std::nullopt;
    const auto& content = *record->message->content;
    const std::optional<std::string> raw = content.text() ? std::optional(*content.text()) : content.typedText();
    std::optional<std::string> text = raw ? asTurnText(*raw) : std::nullopt;
    if (!text) {
        if (!content.isImageOnly()) return std::nullopt;
        text = std::string(imagePrompt);
    }
    // Only user turns are tested for injected text; an assistant's turn with the same words is
    // kept.
    if (*role == ConversationTurn::Role::user && ClaudePreviewRecord::isInjected(*text)) return std::nullopt;
    return DecodedTurn{.role = *role, .text = std::move(*text), .timestamp = record->timestamp};
}

}  // namespace kestrow
