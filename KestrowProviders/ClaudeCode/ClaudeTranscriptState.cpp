/*
 * Carries what a reader has learnt of a transcript from one read to the next, as JSON bytes in the
 * transcript's cursor. The title rules settle which custom title counts, and the tally pairs
 * publishing calls with their results by id and judges from its counts whether the transcript is
 * still understood. Decoding throws on a bad value, which ClaudeTranscriptState::from turns into a
 * second try and then into none. A call must reach sawPublishCalls before its result reaches
 * sawResult, or the result is not counted.
 */
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptState.h"

#include "KestrowModel/ReferenceDate.h"

#include <fmt/format.h>

#include <limits>

namespace kestrow {

namespace {

std::optional<int> strictCount(const Json& json, std::string_view key) {
    if (!json::strictInt(json, key)) return std::nullopt;
    return json::requiredCount<int>(json, key);
}

std::optional<std::vector<std::string>> strictStrings(const Json& json, std::string_view key) {
    const Json* array = json::strictArray(json, key);
    if (array == nullptr) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const Json& element : *array) {
        // One wrong element fails the whole list instead of being skipped, so a caller never gets
        // a shortened list of ids.
        if (!element.is_string()) throw json::JsonError(fmt::format("\"{}\" holds a value that is not a string", key));
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

}  // namespace

// MARK: title

void ClaudeTranscriptTitle::sawCustomTitle(const std::string& title) {
    if (!isPastOpening) {
        opening = title;
        return;
    }
    // A conversation opened by a clear command sees the title it inherited once more; it stays dropped.
    if (openedByClear && !custom && opening == title) return;
    // With opening "A" after a clear command, another "A" is dropped but "B" lands here; from then
    // on even "A" is taken, as custom is no longer empty.
    custom = title;
}

void to_json(Json& json, const ClaudeTranscriptTitle& title) {
    json = Json{{"isPastOpening", title.isPastOpening}, {"openedByClear", title.openedByClear}};
    if (title.opening) json["opening"] = *title.opening;
    if (title.custom) json["custom"] = *title.custom;
    if (title.generated) json["generated"] = *title.generated;
}

void from_json(const Json& json, ClaudeTranscriptTitle& title) {
    title.isPastOpening = json::requiredBool(json, "isPastOpening");
    title.opening = json::strictString(json, "opening");
    title.openedByClear = json::requiredBool(json, "openedByClear");
    title.custom = json::strictString(json, "custom");
    title.generated = json::strictString(json, "generated");
}

// MARK: tally

void ClaudeTranscriptTally::sawPublishCalls(const std::vector<std::string>& ids) {
    // value_or copies the list before emplace replaces it, so ids already waiting survive. An
    // absent list becomes a present one even when no ids came.
    auto& waiting = artifactCallsWaiting.emplace(artifactCallsWaiting.value_or(std::vector<std::string>{}));
    waiting.insert(waiting.end(), ids.begin(), ids.end());
    if (waiting.size() > waitingCallsKept) {
        // The oldest are at the front: 30 waiting and 5 new ids make 35, so the first 3 go. A
        // later result for one of those is ignored by sawResult.
        waiting.erase(waiting.begin(), waiting.end() - static_cast<std::ptrdiff_t>(waitingCallsKept));
    }
}

void ClaudeTranscriptTally::sawResult(const std::string& id, bool isError) {
    if (!artifactCallsWaiting || artifactCallsWaiting->empty()) return;
    auto& waiting = *artifactCallsWaiting;
    const auto found = std::find(waiting.begin(), waiting.end(), id);
    if (found == waiting.end()) return;
    // The id goes before the error is looked at, so a failed publish stops waiting without being
    // counted, and a repeated result for an id listed once counts nothing more.
    waiting.erase(found);
    if (isError) return;
    artifactPublishes = artifactPublishes.value_or(0) + 1;
}

// The first check that holds gives the text. Each one asks for a minimum count, so that a
// transcript with only a few lines raises no alarm.
std::optional<std::string> ClaudeTranscriptTally::problem() const {
    if (lines >= 20 && userRecords == 0) {
        return fmt::format("none of the {} lines in a transcript is a prompt or a reply Moorwick can find", lines);
    }
    // Failures must outnumber the records that were read: 3 failed lines against 2 records are a
    // problem, 3 against 3 are not.
    if (userLinesFailed >= 3 && userLinesFailed > userRecords) {
        return fmt::format("{} of the prompts and replies in a transcript could not be read", userLinesFailed);
    }
    if (userRecords >= 5 && userRecordsWithContent == 0) {
        return fmt::format("none of the {} prompts and replies in a transcript has content Moorwick can read", userRecords);
    }
    if (artifactPublishes && *artifactPublishes >= 3 && artifactPages.value_or(0) == 0) {
        return fmt::format("none of the {} pages a transcript published with the Artifact tool could be read",
                           *artifactPublishes);
    }
    return std::nullopt;
}

void to_json(Json& json, const ClaudeTranscriptTally& tally) {
    json = Json{{"lines", tally.lines},
                {"userRecords", tally.userRecords},
                {"userRecordsWithContent", tally.userRecordsWithContent},
                {"userLinesFailed", tally.userLinesFailed}};
    if (tally.version) json["version"] = *tally.version;
    if (tally.artifactCallsWaiting) json["artifactCallsWaiting"] = *tally.artifactCallsWaiting;
    if (tally.artifactPublishes) json["artifactPublishes"] = *tally.artifactPublishes;
    if (tally.artifactPages) json["artifactPages"] = *tally.artifactPages;
}

void from_json(const Json& json, ClaudeTranscriptTally& tally) {
    tally.lines = json::requiredCount<int>(json, "lines");
    tally.userRecords = json::requiredCount<int>(json, "userRecords");
    tally.userRecordsWithContent = json::requiredCount<int>(json, "userRecordsWithContent");
    tally.userLinesFailed = json::requiredCount<int>(json, "userLinesFailed");
    tally.version = json::strictString(json, "version");
    tally.artifactCallsWaiting = strictStrings(json, "artifactCallsWaiting");
    tally.artifactPublishes = strictCount(json, "artifactPublishes");
    tally.artifactPages = strictCount(json, "artifactPages");
}

// MARK: state

void to_json(Json& json, const ClaudeTranscriptState& state) {
    json = Json{{"title", state.title}};
    if (state.tally) json["tally"] = *state.tally;
    if (state.lastSeen) json["lastSeen"] = secondsSinceReferenceDate(*state.lastSeen);
}

void from_json(const Json& json, ClaudeTranscriptState& state) {
    state.title = json::requiredObject(json, "title").get<ClaudeTranscriptTitle>();
    if (const Json* tally = json::strictObject(json, "tally")) {
        state.tally = tally->get<ClaudeTranscriptTally>();
    } else {
        // A new state starts with a present, all-zero tally, so a missing key has to clear it;
        // otherwise counting would start partway through a transcript as if from nothing.
        state.tally.reset();
    }
    state.lastSeen = strictReferenceDate(json, "lastSeen");
}

std::optional<ClaudeTranscriptState> ClaudeTranscriptState::from(const std::optional<IngestCursor>& cursor) {
    if (!cursor || !cursor->state) return std::nullopt;
    const auto json = json::parse(viewOf(*cursor->state));
    if (!json) return std::nullopt;
    try {
        // The full form holds the title under its own key, while the earlier form has the title's
        // keys at the top level, so the same parsed JSON can be tried as both.
        return json->get<ClaudeTranscriptState>();
    } catch (const std::exception&) {
    }
    // An earlier form kept the title alone.
    try {
        return ClaudeTranscriptState{.title = json->get<ClaudeTranscriptTitle>(), .tally = std::nullopt, .lastSeen = std::nullopt};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Bytes ClaudeTranscriptState::encoded() const {
    return bytesOf(json::compactText(Json(*this)));
}

}  // namespace kestrow
