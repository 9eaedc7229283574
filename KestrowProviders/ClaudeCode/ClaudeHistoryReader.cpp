/*
 * Turns new lines of the prompt history into facts about each session and prompts ready for
 * search. readHistory starts at the cursor, decodes line by line, folds each line's project and
 * time into its session and keeps the prompt with its pastes expanded. Pastes named by hash go
 * through PasteResolver, which asks pasteURL for the file and charges what it remembers to the
 * shared allowance. The finished pass also carries the new cursor and read mode for the caller.
 * couldBeUnlisted works later on such facts, to tell whether a session's folder may be among those
 * that failed to list.
 */
#include "KestrowProviders/ClaudeCode/ClaudeHistoryReader.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/PromptRules.h"
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"
#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptListing.h"
#include "KestrowProviders/ClaudeCode/PastedText.h"
#include "KestrowProviders/Kit/AgentTimes.h"
#include "KestrowProviders/Kit/HeldPrompts.h"
#include "KestrowProviders/Kit/JSONLFile.h"
#include "KestrowProviders/Kit/TolerantDecoder.h"

#include <algorithm>

namespace kestrow {

namespace {

// Content hashes are hexadecimal digests; anything longer is no hash Claude Code writes.
constexpr std::size_t longestPasteHash = 128;

// Plain ranges keep the answer independent of the locale and work for negative char values too.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}


// Widens the session's time span to take in one line's time, in whatever order lines come: with a
// span of 10 to 20, a time of 5 moves only firstSeen and 25 only lastSeen. lastSeen has no unset
// state, so readHistory sets both ends from a session's first line before calling this.
void note(ClaudeSessionFacts& facts, Date time) {
    if (!facts.firstSeen || time < *facts.firstSeen) facts.firstSeen = time;
    if (time >= facts.lastSeen) facts.lastSeen = time;
}

// Of a paste, what can reach the part of a prompt's searched text that the store keeps: a paste
// of a whole log costs no more than the store keeps of it.
constexpr std::size_t pasteBytesRead = PromptStoreTunables::mostReadTextBytes;

// Paste texts of one history read by content hash, each read only as far as it can be kept. A
// hash is read once while the readers' allowance has room for its text (failures are always
// remembered); a text the allowance has no room for is read again where it is pasted again.
class PasteResolver {
public:
    PasteResolver(const ClaudeHistoryReader& reader, const FileSystemReading& fileSystem, LongLineBudget& allowance)
        : reader_(reader), fileSystem_(fileSystem), allowance_(allowance) {}

    std::optional<std::string> operator()(const std::string& hash) {
        // A hit may hold no text: that is a remembered failure, returned without trying the file
        // again.
        if (const auto cached = cache_.find(hash); cached != cache_.end()) return cached->second.text;
        std::optional<std::string> text;
        if (const auto url = reader_.pasteURL(hash)) {
            try {
                // The byte limit can end the read inside a multi-byte character, so the text goes
                // through validUtf8 before use.
                text = text::validUtf8(viewOf(fileSystem_.read(*url, 0, static_cast<std::int64_t>(pasteBytesRead))));
            } catch (const std::exception&) {
                text.reset();
            }
        }
        if (!text) {
            cache_.emplace(hash, Cached{});
        } else if (auto hold = allowance_.tryHold(text->size())) {
            cache_.emplace(hash, Cached{.text = text, .hold = std::move(*hold)});
        }
        return text;
    }

private:
    // One remembered hash. The lease stays beside the text it was taken for, so the allowance is
    // charged as long as the cache keeps that text; a failure takes none.
    struct Cached {
        std::optional<std::string> text;
        LongLineBudget::Lease hold;
    };

    const ClaudeHistoryReader& reader_;
    const FileSystemReading& fileSystem_;
    LongLineBudget& allowance_;
    std::map<std::string, Cached> cache_;
};

}  // namespace

// The file system and the allowance are kept by reference and must outlive the reader.
ClaudeHistoryReader::ClaudeHistoryReader(const FileSystemReading& fileSystem, std::filesystem::path root,
                                         LongLineBudget& allowance)
    : fileSystem_(fileSystem), root_(std::move(root)), allowance_(allowance) {}

std::filesystem::path ClaudeHistoryReader::historyURL() const {
    return root_ / "history.jsonl";
}

std::optional<std::filesystem::path> ClaudeHistoryReader::pasteURL(std::string_view hash) const {
    // The test runs before a path is built: "../x" fails at its first dot, so no separator or
    // parent step gets into the file name.
    if (hash.empty() || hash.size() > longestPasteHash || !std::all_of(hash.begin(), hash.end(), isHexDigit)) {
        return std::nullopt;
    }
    return root_ / "paste-cache" / (std::string(hash) + ".txt");
}

std::optional<ClaudeHistoryPass> ClaudeHistoryReader::readHistory(const std::optional<IngestCursor>& cursor) const {
    const JSONLFile history(historyURL(), fileSystem_);
    auto read = history.begin(cursor);
    if (!read) return std::nullopt;

    ClaudeHistoryPass pass;
    TolerantDecoder decoder;
    // Numbers each session's prompts from 0 within this pass; the counters start anew with each
    // call, also when a cursor is given.
    std::unordered_map<SessionKey, std::int64_t> nextSequence;
    PasteResolver resolvePaste(*this, fileSystem_, allowance_);

    history.readLines(*read, [&](std::string_view line) {
        auto record = decoder.decode<ClaudeHistoryRecord>(line);
        if (!record) return;
        if (!record->sessionId || record->sessionId->empty()) {
            decoder.skip(std::string_view("«no sessionId»"));
            return;
        }
        const SessionKey key = SessionKey::session(ProviderID::claude, *record->sessionId);
        // A number no clock could mean reads as no time at all.
        const std::optional<Date> stamped = record->timestamp ? dateFromAgentMilliseconds(*record->timestamp) : std::nullopt;
        // The facts need some time, so a line without a usable one counts as of the file's last
        // change. The prompt below is given `stamped` instead and stays without a time.
        const Date lineTime = stamped.value_or(read->metadata.modified);

        auto [entry, isNew] = pass.sessions.try_emplace(*record->sessionId);
        ClaudeSessionFacts& facts = entry->second;
        if (isNew) {
            facts.firstSeen = lineTime;
            facts.lastSeen = lineTime;
        }
        if (record->project && !record->project->empty()) {
            facts.workingDirectory = asFolderPath(*record->project);
            facts.folders.insert(*record->project);
        }
        note(facts, lineTime);

        // The facts are noted by now, so a line with no prompt or an excluded one still counts for
        // the session's span and folders, but uses up no sequence number.
        if (!record->display || PromptRules::isExcluded(*record->display)) return;
        // std::ref hands on the one resolver, so its cache serves all lines of the pass.
        const auto pastes = record->pastes(std::ref(resolvePaste));
        std::int64_t& sequence = nextSequence[key];
        pass.queries[key].push_back(
            HeldPrompts::kept(sequence++, *record->display, QueryRules::expandingPastes(*record->display, pastes, pasteBytesRead), stamped));
    });
    // Oversized lines are counted by the file reader, not by the decoder, so they are added to its
    // health here.
    decoder.health.undecodableLines += static_cast<int>(read->oversizedLines);
    pass.cursor = std::move(read->cursor);
    pass.mode = read->mode;
    pass.health = std::move(decoder.health);
    return pass;
}

bool ClaudeHistoryReader::couldBeUnlisted(const ClaudeSessionFacts& facts, const std::vector<std::filesystem::path>& unlisted) const {
    if (unlisted.empty()) return false;
    const std::string projects = FilePathText::trimmed(ClaudeTranscriptListing::projectsFolder(root_).native());
    std::set<std::string> unlistedNames;
    for (const auto& folder : unlisted) {
        const std::string path = FilePathText::trimmed(folder.native());
        // If the folder holding all project folders did not list, nothing can be ruled out for any
        // session.
        if (path == projects) return true;
        unlistedNames.insert(std::filesystem::path(path).filename().string());
    }
    std::vector<std::string> candidates(facts.folders.begin(), facts.folders.end());
    if (facts.workingDirectory) candidates.push_back(facts.workingDirectory->string());
    return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& candidate) {
        // A project path is compared by the folder name derived from it. Both sides are trimmed
        // first, because filename() of a path ending in "/" is empty and would match nothing.
        return unlistedNames.contains(ClaudeProjectFolder::name(FilePathText::trimmed(candidate)));
    });
}

}  // namespace kestrow
