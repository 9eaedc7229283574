/*
 * Reduces decoded rollout lines to the turn state of one thread, and that state to an activity. A
 * line is first sifted by a byte search, then cut down to a few string fields, then applied.
 * Records must be applied in file order, since each one overwrites or edits what the earlier ones
 * left. The activity also weighs the start time of the process, and is none wherever the records
 * leave the matter open.
 */
#include "KestrowProviders/Codex/CodexTurn.h"

#include "KestrowProviders/Codex/CodexRecords.h"

namespace kestrow {

namespace {

CodexTurnRecord::Payload turnPayload(const Json& value) {
    return {.type = json::strictString(value, "type"),
            .call_id = json::strictString(value, "call_id"),
            .approval_policy = json::strictString(value, "approval_policy"),
            .approvals_reviewer = json::strictString(value, "approvals_reviewer")};
}

}  // namespace

CodexTurnRecord CodexTurnRecord::fromJson(const Json& line) {
    if (!line.is_object()) throw json::JsonError("a rollout line is not an object");
    CodexTurnRecord record{.type = json::strictString(line, "type"),
                           .timestamp = json::strictString(line, "timestamp"),
                           .payload = std::nullopt};
    if (const Json* payload = json::strictObject(line, "payload")) {
        record.payload = turnPayload(*payload);
    }
    return record;
}

bool CodexTurnRecord::isTurnEvent() const {
    if (type != "event_msg" || !payload || !payload->type) return false;
    const std::string& kind = *payload->type;
    return kind == "task_started" || kind == "task_complete" || kind == "turn_aborted";
}

// A plain substring search, so a marker quoted inside other text passes too; that costs a decode
// but moves nothing by itself, as apply() goes by the decoded type.
bool CodexTurn::mentionsMarker(std::string_view line) {
    for (std::string_view marker : markers) {
        if (line.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

void CodexTurn::apply(const CodexTurnRecord& record) {
    if (!record.type) return;
    const std::optional<std::string> payloadType = record.payload ? record.payload->type : std::nullopt;

    if (*record.type == "event_msg") {
        if (payloadType == "task_started") {
            phase = Phase::open(record.timestamp ? CodexDates::date(*record.timestamp) : std::nullopt);
            unansweredCalls.clear();
            // Settings do not carry over from the turn before: until a turn_context record
            // follows, the turn counts as one that may ask.
            personMayBeAsked = true;
        } else if (payloadType == "task_complete" || payloadType == "turn_aborted") {
            phase = Phase::finished(record.timestamp ? CodexDates::date(*record.timestamp) : std::nullopt);
            unansweredCalls.clear();
        }
    } else if (*record.type == "turn_context") {
        // Either setting alone is enough. An absent field equals neither text, so it leaves the
        // person askable.
        const bool neverAsks = record.payload && (record.payload->approval_policy == "never" ||
                                                  record.payload->approvals_reviewer == "auto_review");
        personMayBeAsked = !neverAsks;
    } else if (*record.type == "response_item") {
        // Without an id, a call could not be matched with its output.
        if (!payloadType || !record.payload->call_id) return;
        // Matched by suffix, so the kind of call does not matter: "x_call" with id "a" inserts
        // "a", and "x_call_output" with "a" erases it.
        if (payloadType->ends_with("_call_output")) {
            unansweredCalls.erase(*record.payload->call_id);
        } else if (payloadType->ends_with("_call")) {
            unansweredCalls.insert(*record.payload->call_id);
        }
    }
}

std::optional<ReportedActivity> CodexTurn::activity(std::optional<Date> processStartedAt) const {
    switch (phase.kind) {
    case Phase::Kind::finished:
        return ReportedActivity{SessionState::waitingForInput, std::nullopt, phase.endedAt};
    case Phase::Kind::unknown:
        return std::nullopt;
    case Phase::Kind::open:
        break;
    }
    // A turn that started at the very moment of the process start still counts as its own.
    if (!phase.startedAt || !processStartedAt || *phase.startedAt < *processStartedAt) return std::nullopt;
    // A pending call may be running or waiting for approval, and the records do not tell which.
    if (!unansweredCalls.empty() && personMayBeAsked) return std::nullopt;
    return ReportedActivity{SessionState::working};
}

}  // namespace kestrow
