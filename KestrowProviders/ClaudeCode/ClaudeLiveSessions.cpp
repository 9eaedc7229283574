/*
 * Finds the registered sessions whose processes still run. The survey reads a folder of JSON
 * entries, decodes each into a record and keeps those whose stated process start agrees with what
 * the process inspector reports, because a pid alone may have passed to a newer process. On this
 * computer the starts are gathered first and then compared; for another one, a record must also
 * state the expected process domain. Coverage travels along with the records, so entries that
 * could not be read or placed show up as partial or unavailable knowledge instead of as sessions
 * that ended.
 */
#include "KestrowProviders/ClaudeCode/ClaudeLiveSessions.h"

#include "KestrowBase/Json.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProcessDomainText.h"
#include "KestrowProviders/ClaudeCode/ClaudeStorage.h"
#include "KestrowProviders/ClaudeCode/PublishedArtifacts.h"
#include "KestrowProviders/Kit/AgentTimes.h"
#include "KestrowProviders/Kit/FileLookups.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

namespace kestrow {

namespace {

constexpr std::string_view notAnswering = "The computer has not answered recently, so what runs there is not known";
constexpr std::string_view domainUnknown = "The computer has not said yet which processes are its own";
constexpr std::string_view registerUnreadable = "Claude Code's session register could not be read";

// Spaces, tabs and the other Unicode space separators; line ends are not among them.
std::size_t spaceLength(std::string_view text, std::size_t at) {
    // Separators are matched as whole UTF-8 sequences, so the result is a length of one to three
    // bytes, or 0 when none starts at `at`. `at` may equal the text's size but not pass it, where
    // substr throws.
    static constexpr std::array<std::string_view, 18> separators{
        " ", "\t", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
    for (auto separator : separators) {
        if (text.substr(at).starts_with(separator)) return separator.size();
    }
    return 0;
}

std::string_view trimmedSpaces(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = spaceLength(text, 0);
        if (length == 0) break;
        text.remove_prefix(length);
    }
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        // From the end, the length of the last character is not known, so one to three bytes are
        // tried and only a separator filling them exactly is cut. For "x" followed by U+00A0, the
        // last byte alone matches nothing, and the last two are removed together.
        for (std::size_t length = 1; length <= std::min<std::size_t>(3, text.size()); ++length) {
            if (spaceLength(text, text.size() - length) == length) {
                text.remove_suffix(length);
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> number(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
    // The digit limit also keeps the sum below within an int, as long as callers ask for no more
    // than nine digits. "07" gives 7, while a sign or a blank is refused.
    if (!isDigits(text) || text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// Gives the position counted from 0, so "feb" among the months gives 1. `count` must cover only
// filled slots: the weekdays fill seven of the twelve, and the rest are empty views whose
// characters must not be read.
std::optional<int> indexIgnoringCase(std::string_view name, const std::array<std::string_view, 12>& names,
                                     std::size_t count) {
    if (name.size() != 3) return std::nullopt;
    for (std::size_t index = 0; index < count; ++index) {
        bool same = true;
        for (std::size_t i = 0; i < 3; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            char expected = names[index][i];
            if (expected >= 'A' && expected <= 'Z') expected = static_cast<char>(expected - 'A' + 'a');
            if (c != expected) same = false;
        }
        if (same) return static_cast<int>(index);
    }
    return std::nullopt;
}

// Splits at runs of separators, so "Jan  8" with a padded day gives the same two fields as "Jan
// 8". The parts are views into `text` and must not outlive it.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = spaceLength(text, at);
        if (length > 0) {
            at += length;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && spaceLength(text, end) == 0) ++end;
        parts.push_back(text.substr(at, end - at));
        at = end;
    }
    return parts;
}

std::optional<Date> millisecondsSince1970(const std::optional<double>& value) {
    if (!value) return std::nullopt;
    return dateFromAgentMilliseconds(*value);
}

// Makes an empty text count as unstated, so that later code can go by presence alone: a record
// with an empty "pidDomain" is treated as one that names no domain.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// "procStart" is either a date text or a number of ticks; anything else states no start.
std::optional<std::string> processStartText(const Json& entry) {
    auto found = entry.find("procStart");
    if (found == entry.end()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    // Negative and fractional numbers are not unsigned and state no start. The number becomes text
    // so that both forms go through ProcessStart: 1234 turns into "1234" and comes out as ticks.
    if (found->is_number_unsigned()) return std::to_string(found->get<std::uint64_t>());
    return std::nullopt;
}

// The difference is taken without its sign, as either time may be the earlier one. An exact match
// cannot be asked for, because a start read from date text has whole seconds only.
bool closeEnough(Date stated, Date actual) {
    return std::fabs(std::chrono::duration<double>(stated - actual).count()) <= ClaudeSessionRegistry::startTolerance;
}

// Builds a record or throws; the strict readers refuse a member of the wrong type, and decode
// turns that into no record, so one bad member leaves the whole entry unread.
LiveSessionRecord recordFrom(const Json& entry) {
    std::int64_t pid = json::requiredInt(entry, "pid");
    // Checked while still 64 bits wide: narrowing first would turn 4294967297 into pid 1, which is
    // another process.
    if (pid < std::numeric_limits<std::int32_t>::min() || pid > std::numeric_limits<std::int32_t>::max()) {
        throw json::JsonError("pid out of range");
    }
    LiveSessionRecord record;
    record.pid = static_cast<std::int32_t>(pid);
    record.startedAt = millisecondsSince1970(json::strictDouble(entry, "startedAt"));
    record.sessionID = json::strictString(entry, "sessionId");
    if (auto cwd = json::strictString(entry, "cwd")) record.workingDirectory = asFolderPath(*cwd);
    record.name = json::strictString(entry, "name");
    auto nameSource = json::strictString(entry, "nameSource");
    // An absent "nameSource" equals neither text, so both flags stay false.
    record.nameFromUser = nameSource == "user";
    record.nameFromHook = nameSource == "hook";
    record.bridgeSessionID = ClaudeBridgeSession::normalize(json::strictString(entry, "bridgeSessionId"));
    if (auto status = json::strictString(entry, "status")) {
        record.status = fromString<LiveSessionRecord::Status>(*status);
        // A status with no matching enum value is kept as written, while an empty one counts as
        // none stated.
        if (!record.status && !status->empty()) record.unrecognizedStatus = status;
    }
    record.waitingFor = json::strictString(entry, "waitingFor");
    record.updatedAt = millisecondsSince1970(json::strictDouble(entry, "updatedAt"));
    record.tmux = nonEmpty(json::strictString(entry, "tmux"));
    record.version = json::strictString(entry, "version");
    record.pidDomain = nonEmpty(json::strictString(entry, "pidDomain"));
    if (auto text = processStartText(entry)) {
        ClaudeSessionRegistry::ProcessStart start(*text);
        record.processStartedAt = start.date;
        record.processStartTicks = start.ticks;
    }
    return record;
}

}  // namespace

// Sets at most one of the two members: text made of digits alone becomes ticks, anything else is
// tried as a date. Empty text is not digits and gives no date either, so both stay unset.
ClaudeSessionRegistry::ProcessStart::ProcessStart(std::string_view text) {
    std::string_view trimmed = trimmedSpaces(text);
    if (!isDigits(trimmed)) {
        date = processStart(trimmed);
        return;
    }
    std::uint64_t value = 0;
    for (char c : trimmed) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic wraps without notice. At
        // 1844674407370955161 a further digit 5 still fits and gives the largest value; a 6
        // returns here with ticks unset.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return;
        value = value * 10 + digit;
    }
    ticks = value;
}

// Reads five fields such as "Wed Jan  8 14:03:05 2025" and takes them as UTC, since the text names
// no zone. The weekday only has to be a known name; the date is built from the other fields.
std::optional<Date> ClaudeSessionRegistry::processStart(std::string_view text) {
    static constexpr std::array<std::string_view, 12> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto parts = fields(trimmedSpaces(text));
    if (parts.size() != 5 || !indexIgnoringCase(parts[0], weekdays, 7)) return std::nullopt;
    auto month = indexIgnoringCase(parts[1], months, 12);
    auto day = number(parts[2], 1, 2);
    auto year = number(parts[4], 4, 4);
    std::string_view time = parts[3];
    if (!month || !day || !year || time.size() < 5) return std::nullopt;
    auto firstColon = time.find(':');
    auto secondColon = time.find(':', firstColon == std::string_view::npos ? 0 : firstColon + 1);
    if (firstColon == std::string_view::npos || secondColon == std::string_view::npos) return std::nullopt;
    // The hour may have one digit, but minute and second need two: "9:03:05" is read and "14:3:05"
    // is not. Text after a third colon lands in the seconds and fails there as not being digits.
    auto hour = number(time.substr(0, firstColon), 1, 2);
    auto minute = number(time.substr(firstColon + 1, secondColon - firstColon - 1), 2, 2);
    auto second = number(time.substr(secondColon + 1), 2, 2);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    using namespace std::chrono;
    // The month index counts from 0 and chrono from 1, hence the added one. A day such as 30
    // February can be built here; ok() refuses it below.
    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month + 1)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // A Date counts nanoseconds: years outside about 1678 to 2261 do not fit.
    if (!date.ok() || *year < 1678 || *year > 2261) return std::nullopt;
    return Date(duration_cast<Date::duration>(sys_days(date).time_since_epoch() + hours(*hour) + minutes(*minute) +
                                              std::chrono::seconds(*second)));
}

std::optional<LiveSessionRecord> ClaudeSessionRegistry::decode(const Bytes& data) {
    auto entry = json::parse(viewOf(data));
    if (!entry || !entry->is_object()) return std::nullopt;
    try {
        return recordFrom(*entry);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

LiveSessionSurvey ClaudeSessionRegistry::read() const {
    std::vector<std::filesystem::path> entries;
    try {
        entries = fileSystem_.contentsOfDirectory(directory_);
    } catch (const std::exception&) {
        // Claude Code makes its register with its first running conversation: no register
        // registers nothing, a complete answer. One that is there and will not list (a file in
        // its place, no access) stays unknown. Looked up without the trailing separator, which
        // would make a file in its place look absent.
        if (lookup(fileSystem_, FilePathText::trimmed(directory_.native())).isGone()) return LiveSessionSurvey{};
        return LiveSessionSurvey::unavailable(std::string(registerUnreadable));
    }
    LiveSessionSurvey survey;
    int count = 0;
    std::vector<std::string> unread;
    for (const auto& entry : entries) {
        if (isFolderPath(entry) || entry.extension() != ".json") continue;
        // Counted before the read, so the total that partial coverage is measured against includes
        // entries that fail. Folders and files without the ".json" extension were passed over and
        // do not count.
        ++count;
        std::optional<LiveSessionRecord> record;
        try {
            // A file that cannot be read ends like one that does not decode: the record stays
            // empty, the entry is listed as unread, and the survey goes on with the others.
            record = decode(fileSystem_.read(entry));
        } catch (const std::exception&) {
        }
        if (record) {
            survey.records.push_back(std::move(*record));
        } else {
            unread.push_back(entry.string());
        }
    }
    // Sorting both lists keeps the result from depending on the order of the directory listing,
    // except among records that state the same pid.
    std::stable_sort(survey.records.begin(), survey.records.end(),
                     [](const auto& a, const auto& b) { return a.pid < b.pid; });
    std::sort(unread.begin(), unread.end());
    const int missing = static_cast<int>(unread.size());
    // With five entries of which two failed, this is partial coverage with 2 missing of 5.
    survey.coverage = missing == 0 ? LiveSessionSurvey::Coverage::complete()
                                   : LiveSessionSurvey::Coverage::partial(missing, count, std::move(unread));
    return survey;
}

// Takes the pid from the file name, as the content of an unread entry cannot tell it: "1234.json"
// gives 1234.
std::optional<std::int32_t> ClaudeSessionRegistry::entryProcess(const std::filesystem::path& entry) {
    const std::string stem = entry.stem().string();
    // The largest 32-bit pid, 2147483647, has ten digits, so longer names are refused here and
    // std::stoll cannot overflow. A ten-digit number above that limit is refused by the range
    // check below.
    if (!isDigits(stem) || stem.size() > 10) return std::nullopt;
    const long long pid = std::stoll(stem);
    if (pid <= 0 || pid > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

LiveSessionSurvey ClaudeSessionRegistry::withoutEntriesOfEndedProcesses(LiveSessionSurvey survey, const ProcessInspecting& inspector) {
    auto* partial = std::get_if<LiveSessionSurvey::Coverage::Partial>(&survey.coverage.value);
    // Only partial coverage carries unread entries to weigh.
    if (!partial) return survey;
    // Claude Code names each entry after its process: an entry it left torn (killed while
    // writing it, or on a full disk) whose process is gone registers nothing that runs.
    // A machine's process table may state a start in ticks alone.
    std::erase_if(partial->unreadEntries, [&](const std::string& entry) {
        const auto pid = entryProcess(entry);
        // An entry stays unread when its name gives no pid or when the inspector knows either kind
        // of start for it; it is dropped only if neither is reported.
        if (!pid || inspector.startTime(*pid) || inspector.startTicks(*pid)) return false;
        // Both numbers fall together, because a dropped entry no longer counts as part of the
        // register: 2 missing of 5 becomes 1 of 4.
        --partial->missing;
        --partial->of;
        return true;
    });
    // `partial` points into this coverage, so it must not be used after the assignment.
    if (partial->missing == 0) survey.coverage = LiveSessionSurvey::Coverage::complete();
    return survey;
}

// Keeps records whose stated start agrees with the one gathered for their pid, trying the date
// first and then the ticks. The rest are left out without touching the coverage: a start that does
// not agree means the registered process is not shown to run, not that an entry went unread.
LiveSessionSurvey ClaudeSessionRegistry::live(const LiveSessionSurvey& survey, const ProcessStarts& starts) {
    LiveSessionSurvey proven{{}, survey.coverage};
    for (const auto& record : survey.records) {
        auto date = starts.dates.find(record.pid);
        if (record.processStartedAt && date != starts.dates.end() && closeEnough(*record.processStartedAt, date->second)) {
            proven.records.push_back(record);
            continue;
        }
        auto ticks = starts.ticks.find(record.pid);
        if (record.processStartTicks && ticks != starts.ticks.end() && ticks->second == *record.processStartTicks) {
            // Ticks had to match exactly but are no time of day, so the copy takes the date the
            // inspector gave for the process, or none if it gave no date.
            LiveSessionRecord kept = record;
            kept.processStartedAt = date != starts.dates.end() ? std::optional<Date>(date->second) : std::nullopt;
            proven.records.push_back(std::move(kept));
        }
    }
    return proven;
}

std::optional<std::string> ClaudeSessionRegistry::machine(std::string_view domain) {
    return ProcessDomainText::machinePart(domain);
}

// Proves records from another process table, where a pid means something only within its own
// domain. Records that cannot be tied to `domain` are counted as unplaced and lower the coverage;
// those whose start does not match are simply left out.
LiveSessionSurvey ClaudeSessionRegistry::live(const LiveSessionSurvey& survey, const std::string& domain,
                                              const ProcessInspecting& inspector) {
    LiveSessionSurvey proven;
    int unplaced = 0;
    const auto expectedMachine = machine(domain);
    for (const auto& record : survey.records) {
        if (!record.pidDomain) {
            ++unplaced;
            continue;
        }
        if (*record.pidDomain != domain) {
            auto recordMachine = machine(*record.pidDomain);
            // Two known and different machines mean the record belongs elsewhere, so it is passed
            // over without lowering the coverage. Another domain on the same machine, or a machine
            // part that cannot be told, leaves open whether the session runs here, so it counts as
            // unplaced.
            if (!recordMachine || !expectedMachine || recordMachine == expectedMachine) ++unplaced;
            continue;
        }
        // Stated ticks decide alone: when they do not match or cannot be looked up, the record is
        // dropped with no second try by date.
        if (record.processStartTicks) {
            auto ticks = inspector.startTicks(record.pid);
            if (ticks && *ticks == *record.processStartTicks) {
                LiveSessionRecord kept = record;
                kept.processStartedAt = inspector.startTime(record.pid);
                proven.records.push_back(std::move(kept));
            }
            continue;
        }
        auto started = inspector.startTime(record.pid);
        if (record.processStartedAt && started && closeEnough(*record.processStartedAt, *started)) {
            proven.records.push_back(record);
        }
    }
    using Coverage = LiveSessionSurvey::Coverage;
    if (const auto* partial = std::get_if<Coverage::Partial>(&survey.coverage.value)) {
        // Unplaced records were read, so `of` includes them already and only the missing number
        // grows: 1 missing of 5 with two unplaced becomes 3 of 5.
        proven.coverage = Coverage::partial(partial->missing + unplaced, partial->of, partial->unreadEntries);
    } else if (std::holds_alternative<Coverage::Complete>(survey.coverage.value)) {
        // Complete coverage carries no total, but then each entry gave one record, so the number
        // of records serves as the total.
        proven.coverage = unplaced == 0 ? Coverage::complete()
                                        : Coverage::partial(unplaced, static_cast<int>(survey.records.size()));
    } else {
        proven.coverage = survey.coverage;
    }
    return proven;
}

LiveSessionSurvey ClaudeSessionRegistry::survey(const ProviderContext& context) {
    ClaudeSessionRegistry registry(asFolderPath(ClaudeStorage::root(context) / "sessions"), *context.fileSystem);
    const ProcessInspecting& inspector = *context.processInspector;
    if (context.processDomain.isThisComputer()) {
        LiveSessionSurvey read = withoutEntriesOfEndedProcesses(registry.read(), inspector);
        ProcessStarts starts;
        for (const auto& record : read.records) {
            if (auto date = inspector.startTime(record.pid)) starts.dates[record.pid] = *date;
            if (record.processStartTicks) {
                // Ticks are looked up just for records that state them, as no other record could
                // match by them.
                if (auto ticks = inspector.startTicks(record.pid)) starts.ticks[record.pid] = *ticks;
            }
        }
        return live(read, starts);
    }
    // Asked before the register is read: an inspector that does not answer reports no starts, and
    // running sessions would then look ended.
    if (!inspector.isAnswering()) {
        return LiveSessionSurvey::unavailable(std::string(notAnswering));
    }
    const auto& domain = context.processDomain.pidDomain();
    if (!domain) {
        return LiveSessionSurvey::unavailable(std::string(domainUnknown));
    }
    LiveSessionSurvey proven = live(withoutEntriesOfEndedProcesses(registry.read(), inspector), *domain, inspector);
    // Asked again because the inspector may have fallen silent during the lookups. Starts it
    // failed to give would have removed records and unread entries alike, so the whole result is
    // given up.
    if (!inspector.isAnswering()) {
        return LiveSessionSurvey::unavailable(std::string(notAnswering));
    }
    return proven;
}

}  // namespace kestrow
