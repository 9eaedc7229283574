/*
 * Gives a format notice its identity, its sentences and its JSON form. The text for each source is
 * spelled in sourceText alone, which serves the id and the JSON, and sourceFrom reads it back by
 * comparing against the same texts. json leaves absent optional fields out, and fromJson gives
 * either a whole notice or none.
 */
#include "KestrowModel/FormatNotice.h"

#include "KestrowModel/ReferenceDate.h"

namespace kestrow {

namespace {

// These texts are part of the JSON and of the id: after a change to one, fromJson refuses notices
// written with the earlier text.
std::string_view sourceText(FormatNotice::Source source) {
    switch (source) {
        case FormatNotice::Source::liveSessionSurvey: return "survey";
        case FormatNotice::Source::transcriptParsing: return "transcripts";
        case FormatNotice::Source::usageCheck: return "usageCheck";
    }
    return "survey";
}

std::optional<FormatNotice::Source> sourceFrom(std::string_view text) {
    // A new source has to join this list as well, or its notices are written but not read back.
    for (auto source : {FormatNotice::Source::liveSessionSurvey, FormatNotice::Source::transcriptParsing,
                        FormatNotice::Source::usageCheck}) {
        if (sourceText(source) == text) return source;
    }
    return std::nullopt;
}

void putOptional(Json& object, const char* name, const std::optional<std::string>& value) {
    if (value) object[name] = *value;
}

}  // namespace

// Made of provider, machine and source only, so notices that differ just in versions, problem or
// date share an id. Without a machine nothing stands between "@" and "/".
std::string FormatNotice::id() const {
    return std::string(toString(provider)) + "@" + machine.value_or("") + "/" + std::string(sourceText(source));
}

std::string FormatNotice::cli() const { return std::string(displayName(provider)); }

std::string FormatNotice::consequence() const {
    switch (source) {
        case Source::liveSessionSurvey:
            return "Moorwick may not tell which of its sessions are running, working or waiting for you.";
        case Source::transcriptParsing:
            return "Some of its conversations may be missing from the list or shown in part.";
        case Source::usageCheck: return "Its plan usage is not shown.";
    }
    return {};
}

ProviderInstance FormatNotice::instance() const {
    // A machine text that fromRawValue refuses gives an instance without a machine, the same as a
    // notice that has none.
    return {machine ? MachineID::fromRawValue(*machine) : std::nullopt, provider};
}

Json FormatNotice::json() const {
    Json object = Json::object();
    object["provider"] = std::string(toString(provider));
    putOptional(object, "machine", machine);
    object["source"] = std::string(sourceText(source));
    putOptional(object, "reportedVersion", reportedVersion);
    putOptional(object, "installedVersion", installedVersion);
    object["problem"] = problem;
    object["raisedAt"] = secondsSinceReferenceDate(raisedAt);
    putOptional(object, "build", build);
    return object;
}

std::optional<FormatNotice> FormatNotice::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto provider = json::optionalString(value, "provider");
    const auto source = json::optionalString(value, "source");
    const auto problem = json::optionalString(value, "problem");
    const auto raisedAt = json::optionalDouble(value, "raisedAt");
    if (!provider || !source || !problem || !raisedAt) return std::nullopt;
    FormatNotice notice;
    const auto providerID = fromString<ProviderID>(*provider);
    const auto sourceCase = sourceFrom(*source);
    const auto date = checkedDateFromReferenceSeconds(*raisedAt);
    // Being present is not enough: an unknown provider or source text, or seconds that give no
    // date, refuses the notice.
    if (!providerID || !sourceCase || !date) return std::nullopt;
    notice.provider = *providerID;
    notice.source = *sourceCase;
    notice.problem = *problem;
    notice.raisedAt = *date;
    notice.machine = json::optionalString(value, "machine");
    // The machine may be absent, but one that is present must be valid. Dropping a bad one instead
    // would give the notice the id of one without a machine.
    if (notice.machine && !MachineID::fromRawValue(*notice.machine)) return std::nullopt;
    notice.reportedVersion = json::optionalString(value, "reportedVersion");
    notice.installedVersion = json::optionalString(value, "installedVersion");
    notice.build = json::optionalString(value, "build");
    return notice;
}

}  // namespace kestrow
