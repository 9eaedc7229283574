/*
 * Turns rollout files into sessions, stored prompts and preview turns. readHeader needs just the
 * first line, while readRollout goes through the lines from the start or from a cursor, collects
 * the prompts and the newest record time, and packs them with the session into a chunk. The new
 * cursor's state hands that time to the next read. Both build a session with sessionFromHeader;
 * readRollout falls back to the file name when it met no header. The preview goes its own way
 * through decodedRolloutTurn, which takes "response_item" messages where the prompts come from
 * "event_msg" lines.
 */
#include "KestrowBase/JsonCutStrings.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/PromptRules.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Codex/CodexRolloutState.h"
#include "KestrowProviders/Kit/HeldPrompts.h"
#include "KestrowProviders/Kit/JSONLFile.h"
#include "KestrowProviders/Kit/TolerantDecoder.h"
#include "KestrowProviders/Kit/TranscriptTail.h"

#include <algorithm>
#include <array>

namespace kestrow {

namespace {

// The window doubles from 32 KiB to 1 MiB, so at most six reads are made: 32, 64, 128, 256, 512
// and 1024 KiB.
constexpr std::int64_t firstHeaderWindow = 32 * 1024;
constexpr std::int64_t widestHeaderWindow = 1024 * 1024;
constexpr std::string_view headerMissing = "a rollout does not begin with the session header Moorwick reads";
// What the session header and the prompt records read of a rollout line; the payload, most of
// a rollout's bytes, only of the two kinds of line that read it.
constexpr std::array<std::string_view, 2> rolloutLineMembers{"type", "timestamp"};
// Kept out of the members above because readsPayload must see the line's type before it is known
// whether the payload is wanted.
constexpr std::array<std::string_view, 1> rolloutLinePayload{"payload"};

// Decides from the members already kept, so "type" has to stay in rolloutLineMembers: without it
// no line's payload would be read.
bool readsPayload(const Json& kept) {
    const std::optional<std::string> type = json::optionalString(kept, "type");
    return type == "event_msg" || type == "session_meta";
}

// None for a line that does not parse, for a member of the wrong type, which makes fromJson throw,
// and for a record of another type.
std::optional<CodexSessionMeta> sessionMeta(std::string_view line) {
    const auto json = json::parseMending(line);
    if (!json) return std::nullopt;
    try {
        auto meta = CodexSessionMeta::fromJson(*json);
        if (meta.type != "session_meta") return std::nullopt;
        return meta;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Date> parsedDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return CodexDates::date(*text);
}

// The person's prompt of an "event_msg" line, if it carries one.
std::optional<std::string> promptText(const CodexEventRecord::Payload& payload) {
    if (payload.type == "user_message") return payload.message;
    if (payload.type == "item_completed" && payload.item) return payload.item->text();
    return std::nullopt;
}

}  // namespace

// Each round reads again from the file's first byte with a window twice as wide, until the window
// holds a line feed. An exception from the read is not caught here and reaches the caller.
std::optional<CodexSessionMeta> CodexProvider::readSessionMeta(const std::filesystem::path& url) const {
    for (std::int64_t window = firstHeaderWindow; window <= widestHeaderWindow; window *= 2) {
        const Bytes bytes = context_.fileSystem->read(url, 0, window);
        const auto feed = std::find(bytes.begin(), bytes.end(), std::uint8_t{'\n'});
        if (feed != bytes.end()) {
            return sessionMeta(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::size_t>(feed - bytes.begin())));
        }
        // Fewer bytes than asked for means the file ended: its whole content is one line without a
        // feed and is tried as it stands. A full window without a feed goes on to the next width,
        // and a first line that does not end within 1 MiB gives none.
        if (static_cast<std::int64_t>(bytes.size()) < window) {
            if (bytes.empty()) return std::nullopt;
            return sessionMeta(viewOf(bytes));
        }
    }
    return std::nullopt;
}

std::optional<DiscoveredSession> CodexProvider::sessionFromHeader(const CodexSessionMeta& header, const RolloutFile& file,
                                                                  const ThreadNames& names, Date lastActivityAt) const {
    const auto& payload = header.payload;
    // The header's id wins over the one in the file name. The file name is asked only when the
    // header has no id; an id that is present but empty makes no session.
    const std::optional<ProviderSessionID> id = payload && payload->id ? payload->id : file.idFromFileName();
    if (!id || id->empty()) return std::nullopt;

    DiscoveredSession session{.key = SessionKey::session(ProviderID::codex, *id),
                              .provider = ProviderID::codex,
                              .id = *id,
                              .transcript = file.url,
                              .lastActivityAt = lastActivityAt,
                              .origin = sessionOrigin(payload ? payload->source : std::nullopt)};
    // An empty folder text names no folder (as a path it would be the application's own).
    if (payload && payload->cwd && !payload->cwd->empty()) session.workingDirectory = asFolderPath(*payload->cwd);
    // A thread without a name in the index keeps the session's title unset.
    if (auto title = names.find(*id); title != names.end()) session.title = title->second;
    // The payload's time is preferred to the line's. The choice goes by presence: a payload time
    // that does not parse leaves createdAt empty and does not turn to the line's.
    session.createdAt = parsedDate(payload && payload->timestamp ? payload->timestamp : header.timestamp);
    return session;
}

std::optional<DiscoveredSession> CodexProvider::readHeader(const RolloutFile& file, const ThreadNames& names) const {
    const auto header = readSessionMeta(file.url);
    if (!header || header->isSubagentThread()) return std::nullopt;
    // The header's own time dates the session until a read of its records finds a later one:
    // the file's time says nothing of the conversation after a copy, a restore or a touch, and
    // the store keeps the later of two dates.
    auto session = sessionFromHeader(*header, file, names, file.modifiedAt);
    // The file's time passed in above therefore stands only when the header has no readable time.
    if (session && session->createdAt) session->lastActivityAt = *session->createdAt;
    return session;
}

// With nothing but the file name to go by, the session has no folder, title or creation time, and
// a file name without an id makes no session.
std::optional<DiscoveredSession> CodexProvider::headerlessSession(const RolloutFile& file, Date lastActivityAt) const {
    const auto id = file.idFromFileName();
    if (!id) return std::nullopt;
    return DiscoveredSession{.key = SessionKey::session(ProviderID::codex, *id),
                             .provider = ProviderID::codex,
                             .id = *id,
                             .transcript = file.url,
                             .lastActivityAt = lastActivityAt,
                             .origin = SessionOrigin::unknown};
}

// None when the pass cannot begin, when the header shows a subagent's thread, or when no id can be
// found. The names serve only a read that meets the header.
std::optional<CodexProvider::RolloutRead> CodexProvider::readRollout(const RolloutFile& file, const ThreadNames& names,
                                                                     const std::optional<IngestCursor>& after) const {
    // A rollout known to make no session is read from its start, where its header says why.
    const CodexRolloutState before = CodexRolloutState::from(after);
    const JSONLFile rollout(file.url, *context_.fileSystem);
    auto pass = rollout.begin(before.sessionless ? std::nullopt : after);
    if (!pass) return std::nullopt;
    // Taken from the mode the pass settled on and not from `after`, since a read may start over
    // although a cursor was given. Every test below that needs the whole file relies on this.
    const bool fromStart = pass->mode == QueryChunk::Mode::replaceAll;

    TolerantDecoder decoder;
    std::optional<CodexSessionMeta> header;
    // A continuing read starts from the newest record the earlier reads met.
    std::optional<Date> latest = fromStart ? std::nullopt : before.lastRecordAt;
    std::vector<UserQuery> prompts;
    // The bytes the prompts hold until their chunk is written.
    std::size_t keptBytes = 0;
    std::size_t lines = 0;
    const auto readLine = [&](std::string_view line) {
        // Only the first line of a read from the start can be the header; the first line of a
        // continuing read lies somewhere inside the file. The counter must rise on every line, so
        // it stands first in the condition.
        const bool mayBeHeader = lines++ == 0 && fromStart;
        // Of a text only as much is built as reaches what the store keeps of a prompt.
        constexpr std::size_t mostTextBytes = PromptStoreTunables::mostReadTextBytes;
        // Past the header a line's record is read straight from its members; the parse decides
        // the lines that reading declines.
        std::optional<CodexEventRecord> record =
            mayBeHeader ? std::nullopt : CodexEventRecord::fromMembers(line, mostTextBytes);
        if (!record) {
            const std::optional<Json> json =
                json::parseMendingMembersCut(line, rolloutLineMembers, rolloutLinePayload, readsPayload, mostTextBytes);
            // A first line that proves to be no header falls through, and the same parse is tried
            // as an event record, so its prompt or its date is not lost.
            if (mayBeHeader && json) {
                try {
                    if (auto meta = CodexSessionMeta::fromJson(*json); meta.type == "session_meta") {
                        // The header is a dated record too: a rollout of nothing else is dated by it.
                        latest = parsedDate(meta.timestamp);
                        header = std::move(meta);
                        // The header ends here, so it is neither tallied as a skipped record nor
                        // counted as undecodable.
                        return;
                    }
                } catch (const std::exception&) {
                }
            }
            if (json) {
                try {
                    record = CodexEventRecord::fromJson(*json);
                } catch (const std::exception&) {
                }
            }
        }
        if (!record) {
            ++decoder.health.undecodableLines;
            return;
        }
        const std::optional<Date> date = parsedDate(record->timestamp);
        // Every decoded record's time counts, also that of a line skipped below, and the maximum
        // keeps an older record that comes later from moving the date back.
        if (date) latest = latest ? std::max(*latest, *date) : *date;

        if (record->type != "event_msg") {
            decoder.skip(record->type);
            return;
        }
        if (!record->payload || !record->payload->type) {
            decoder.skip(std::string_view("event_msg:?"));
            return;
        }
        std::optional<std::string> text = promptText(*record->payload);
        if (!text) {
            // Reached by events of other kinds and also by a prompt event that carries no text.
            decoder.skip(std::string_view("event_msg:" + *record->payload->type));
            return;
        }
        if (PromptRules::isExcluded(*text)) {
            decoder.skip(std::string_view("event_msg:not-a-query"));
            return;
        }
        // The number is the count of prompts kept so far in this read, so the first is 0 and
        // skipped lines leave no gap.
        prompts.push_back(HeldPrompts::kept(static_cast<std::int64_t>(prompts.size()), *text, *text, date));
        keptBytes += HeldPrompts::heldBytes(prompts.back());
    };
    HeldPrompts held;
    rollout.readLines(*pass, JSONLFile::LineTaker([&](std::string_view line) {
        const std::size_t before = keptBytes;
        readLine(line);
        // Only the growth is reported: if a line takes keptBytes from 1000 to 1400, keep is asked
        // about 400. A line that added nothing is accepted without asking.
        return keptBytes == before || held.keep(keptBytes - before);
    }));
    // The pass counts oversized lines itself, so they are added once the reading is over.
    decoder.health.undecodableLines += static_cast<int>(pass->oversizedLines);

    // The file's time is the last resort, for when neither this read nor the cursor's state holds
    // a dated record.
    const Date lastActivityAt = latest.value_or(file.modifiedAt);
    std::optional<DiscoveredSession> session;
    if (header) {
        if (header->isSubagentThread()) return std::nullopt;
        session = sessionFromHeader(*header, file, names, lastActivityAt);
    } else {
        // This is also the way of every continuing read, which never meets the header: its session
        // is known by the file name alone.
        session = headerlessSession(file, lastActivityAt);
    }
    if (!session) return std::nullopt;

    // Only a read from the start can judge these two. A continuing read often has no new prompt
    // and never a header, and would otherwise be reported each time.
    if (fromStart) {
        if (prompts.empty()) ++decoder.health.promptlessReads;
        // A read that yielded no line at all is not reported as lacking its header.
        if (lines > 0 && !header) {
            decoder.health += ParseHealth{.unread = {UnreadTranscript{.url = file.url,
                                                                      .modifiedAt = file.modifiedAt,
                                                                      .version = std::nullopt,
                                                                      .problem = std::string(headerMissing)}}};
        }
    }

    QueryChunk chunk{.source = rolloutSource(file.url),
                     .queries = {},
                     .pages = {},
                     .mode = pass->mode,
                     .cursor = std::move(pass->cursor),
                     .health = std::move(decoder.health)};
    // The newest time replaces the state the pass began with. `sessionless` stays false, because a
    // read that makes no session has already returned.
    chunk.cursor.state = CodexRolloutState{.lastRecordAt = latest}.encoded();
    chunk.heldBytes = held.holds();
    // Without prompts the chunk has no entry for the session, rather than an empty list.
    if (!prompts.empty()) chunk.queries.emplace(session->key, std::move(prompts));
    return RolloutRead{std::move(*session), std::move(chunk), pass->endedEarly};
}

namespace {

// One rollout line as a turn of the preview, or none.
std::optional<DecodedTurn> decodedRolloutTurn(const Bytes& line) {
    const auto json = json::parseMending(viewOf(line));
    if (!json) return std::nullopt;
    std::optional<CodexPreviewRecord> record;
    try {
        record = CodexPreviewRecord::fromJson(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto role = record->role();
    if (!role) return std::nullopt;
    auto text = record->text();
    if (!text) return std::nullopt;
    // Only the user's side is filtered: an assistant's text that opens with "<turn_aborted>" stays
    // a turn.
    if (*role == ConversationTurn::Role::user && CodexPreviewRecord::isInjected(*text)) return std::nullopt;
    return DecodedTurn{*role, std::move(*text), parsedDate(record->timestamp)};
}

}  // namespace

// The session id goes unread: the transcript's path alone says what to read, and
// decodedRolloutTurn decides line by line what is a turn.
ConversationTurns CodexProvider::turns(const ProviderSessionID&, const std::filesystem::path& transcript,
                                       std::optional<int> limit) const {
    return TranscriptTail::turns(transcript, *context_.fileSystem, limit, decodedRolloutTurn);
}

TurnsPage CodexProvider::turnsPage(const ProviderSessionID&, const std::filesystem::path& transcript,
                                   std::optional<TurnsPage::Place> from, std::optional<TurnsPage::Place> until,
                                   int limit) const {
    return TranscriptTail::page(transcript, *context_.fileSystem, from, until, limit, decodedRolloutTurn);
}

}  // namespace kestrow
