/*
 * Reads the watch state's text items into typed tables. RemoteWatchTables::of goes through the
 * sections and hands structured values to a reader for their shape; a reader returns none for text
 * it does not accept, and that entry is left out while the rest go on. An agent's records are
 * spread over several keys, so they are gathered by pid before one is read. The functions keep no
 * state between calls, and RemoteWatchState also uses the watched stat reader and the parent path
 * directly.
 */
#include "KestrowCore/Remote/RemoteWatchTables.h"

#include "KestrowBase/RecordFields.h"

#include <array>
#include <ctime>
#include <limits>

namespace kestrow {

namespace {

// Split at spaces, dropping empty parts.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further space, find gives npos, which is capped to the text's end; start then
        // moves past the size and the loop stops. The views point into `text`, which must outlive
        // them.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Split at every space, keeping empty parts; the last of `limit` parts takes the rest.
std::vector<std::string_view> fields(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    // Stopping one part short of the limit leaves the remainder unsplit, so with a limit of 5 the
    // fifth part keeps its own spaces.
    while (result.size() + 1 < limit) {
        const std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos) break;
        result.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    result.push_back(text.substr(start));
    return result;
}

// A key "pid rest": the pid and the rest; none when the pid does not read.
std::optional<std::pair<std::int32_t, std::string>> pidKey(std::string_view key) {
    const std::size_t space = key.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto pid = records::decimal<std::int32_t>(key.substr(0, space));
    // Only the spaces before the rest are dropped; those inside it stay, so an open file's path
    // may contain spaces. "42 /tmp/a b" gives 42 and "/tmp/a b".
    std::string_view rest = key.substr(space + 1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (!pid || key.substr(0, space).empty() || rest.empty()) return std::nullopt;
    return std::pair{*pid, std::string(rest)};
}

// The pointer refers into `items` and is valid only as long as that map is; null means the section
// has no entry at all.
const std::map<std::string, std::string>* section(const RemoteWatchTables::Items& items, RemoteWatchSection which) {
    const auto found = items.find(which);
    return found == items.end() ? nullptr : &found->second;
}

// "HH:MM:SS" at its colons.
std::optional<int> indexOf(std::string_view word, const std::array<std::string_view, 12>& names, std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) {
        if (names[index] == word) return static_cast<int>(index);
    }
    return std::nullopt;
}

}  // namespace

std::optional<RemoteFileStat> RemoteFileStat::read(std::string_view text) {
    const auto parts = words(text);
    if (parts.size() != 3) return std::nullopt;
    const auto inode = records::decimal<std::uint64_t>(parts[0]);
    const auto size = records::decimal<std::int64_t>(parts[1]);
    const auto modified = records::decimal<std::int64_t>(parts[2]);
    if (!inode || !size || !modified) return std::nullopt;
    return RemoteFileStat{*inode, *size, *modified};
}

std::optional<FileTime> RemoteWatchedStat::time(std::string_view text) {
    const std::size_t dot = text.find('.');
    // With no dot, npos makes this the whole text. An empty whole part, as in ".5", is refused
    // below.
    const std::string_view whole = text.substr(0, dot);
    const auto seconds = whole.empty() ? std::nullopt : records::decimal<std::int64_t>(whole);
    // Both bounds are checked before a FileTime is built, so its seconds stay within the maximum
    // on either side of zero.
    if (!seconds || *seconds > FileTime::maximumSeconds || *seconds < -FileTime::maximumSeconds) return std::nullopt;
    if (dot == std::string_view::npos) return FileTime{*seconds, 0};
    // Digits past the ninth are cut before the check, so they are not looked at. A dot with
    // nothing after it is refused.
    const std::string_view fraction = text.substr(dot + 1, 9);
    if (fraction.empty()) return std::nullopt;
    std::int32_t nanoseconds = 0;
    for (char digit : fraction) {
        if (digit < '0' || digit > '9') return std::nullopt;
        nanoseconds = nanoseconds * 10 + (digit - '0');
    }
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (std::size_t place = fraction.size(); place < 9; ++place) nanoseconds *= 10;
    return FileTime{*seconds, nanoseconds};
}

std::optional<RemoteWatchedStat> RemoteWatchedStat::read(std::string_view text) {
    const auto parts = words(text);
    if (parts.size() != 4 || parts[0].size() != 1) return std::nullopt;
    const char letter = parts[0][0];
    // An unfamiliar single letter still reads, as Kind::other; a type word of any other length has
    // already been refused.
    const Kind kind = letter == 'f' ? Kind::file : letter == 'd' ? Kind::folder : letter == 'l' ? Kind::symlink : Kind::other;
    const auto inode = records::decimal<std::uint64_t>(parts[1]);
    const auto size = records::decimal<std::int64_t>(parts[2]);
    const auto modified = time(parts[3]);
    if (!inode || !size || !modified) return std::nullopt;
    return RemoteWatchedStat{kind, *inode, *size, *modified};
}

std::optional<RemotePane> RemotePanes::read(std::string session, std::string_view text) {
    // Empty parts must keep their place here. In "41 1  9" the status between the two spaces is
    // empty and 9 is the signal; words() would drop the gap and leave three parts.
    const auto parts = fields(text, std::numeric_limits<std::size_t>::max());
    if (parts.size() != 4 || parts[0].empty()) return std::nullopt;
    const auto pid = records::decimal<std::int32_t>(parts[0]);
    if (!pid) return std::nullopt;
    RemotePane pane{std::move(session), *pid, parts[1] == "1", std::nullopt, std::nullopt};
    // A status that does not read leaves deadStatus unset but keeps the pane, whereas an
    // unreadable pid rejects it.
    if (!parts[2].empty()) pane.deadStatus = records::decimal<std::int32_t>(parts[2]);
    if (!parts[3].empty()) pane.deadSignal = std::string(parts[3]);
    return pane;
}

std::optional<RemotePane> RemotePanes::pane(const std::string& session, std::optional<std::int32_t> pid,
                                            const std::map<std::string, std::vector<RemotePane>>& panes) {
    const auto found = panes.find(session);
    if (found == panes.end()) return std::nullopt;
    for (const RemotePane& pane : found->second) {
        if (!pid || pane.pid == *pid) return pane;
    }
    return std::nullopt;
}

std::optional<Date> RemoteAgent::lstart(std::string_view text) {
    // Twelve slots match indexOf's parameter type; the count of 7 passed below keeps the search to
    // the names filled in.
    static constexpr std::array<std::string_view, 12> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Dropping empty parts lets a day padded with an extra space, as in "Mar  4", still give five
    // words.
    const auto parts = words(text);
    if (parts.size() != 5 || !indexOf(parts[0], days, 7)) return std::nullopt;
    const auto month = indexOf(parts[1], months, 12);
    const auto day = records::decimal<int>(parts[2]);
    const auto year = records::decimal<int>(parts[4]);
    const auto clock = records::splitAt(parts[3], ':');
    // The optionals are tested here so that the range check below can dereference them. The clock
    // accepts a one-digit hour but wants two digits for minutes and seconds.
    if (!month || !day || !year || clock.size() != 3 || clock[0].empty() || clock[0].size() > 2 || clock[1].size() != 2 ||
        clock[2].size() != 2 || parts[2].size() > 2 || parts[4].size() != 4) {
        return std::nullopt;
    }
    const auto hour = records::decimal<int>(clock[0]);
    const auto minute = records::decimal<int>(clock[1]);
    const auto second = records::decimal<int>(clock[2]);
    // A second of 60 is let through for leap seconds; timegm carries it into the next minute.
    if (!hour || !minute || !second || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::tm broken{};
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2; indexOf
    // already counts from 0. timegm reads the fields as UTC, whatever the local time zone.
    broken.tm_year = *year - 1900;
    broken.tm_mon = *month;
    broken.tm_mday = *day;
    broken.tm_hour = *hour;
    broken.tm_min = *minute;
    broken.tm_sec = *second;
    // A year of four digits may lie outside what a date holds (1678 to 2261).
    const std::time_t seconds = timegm(&broken);
    return checkedDateFromSecondsSince1970(static_cast<double>(seconds));
}

std::optional<RemoteAgent> RemoteAgent::read(std::int32_t pid, const std::map<std::string, std::string>& values) {
    const auto proc = values.find("proc");
    if (proc == values.end()) return std::nullopt;
    const std::size_t space = proc->second.find(' ');
    // The value is the parent pid, then optionally a space and the start. Without a space the
    // whole value is the parent; a value that is empty or begins with a space has none, and the
    // agent is refused.
    const auto parentWords = words(std::string_view(proc->second).substr(0, space));
    if (parentWords.empty()) return std::nullopt;
    const auto parent = records::decimal<std::int32_t>(parentWords.front());
    if (!parent) return std::nullopt;
    RemoteAgent agent{pid, *parent};
    if (space != std::string::npos) {
        std::string start = proc->second.substr(space + 1);
        while (start.starts_with(' ')) start.erase(0, 1);
        if (!start.empty()) {
            // A start that is one plain number is taken as ticks; other text, such as "Mon Mar 4
            // 10:00:00 2024", is kept as printed, with a date only if lstart can read it.
            if (const auto ticks = records::decimal<std::uint64_t>(start)) {
                agent.startTicks = *ticks;
            } else {
                // Has to come before the next line, which moves the text out of `start`.
                agent.startedAt = lstart(start);
                agent.startedAtText = std::move(start);
            }
        }
    }
    // A missing kind gives none, while a kind present with empty text gives an empty string, so
    // callers can tell the two apart.
    const auto value = [&](const char* kind) -> std::optional<std::string> {
        const auto found = values.find(kind);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    agent.executable = value("exe");
    agent.workingDirectory = value("cwd");
    agent.arguments = value("args");
    // Held in a named string because words() returns views into it that the loop still uses.
    const std::string chain = value("chain").value_or("");
    for (std::string_view word : words(chain)) {
        // A word that does not read is skipped and the others keep their order, nearest ancestor
        // first.
        if (const auto ancestor = records::decimal<std::int32_t>(word)) agent.ancestors.push_back(*ancestor);
    }
    // This is the "fd" kind among the agent's own records, not the fd section that fills
    // openFiles. Without such a record the flag is false.
    agent.openFilesUnreadable = value("fd") == std::optional<std::string>("unreadable");
    return agent;
}

std::string RemoteFolderPath::parent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

RemoteWatchTables RemoteWatchTables::of(const Items& items) {
    RemoteWatchTables tables;
    if (const auto* files = section(items, RemoteWatchSection::file)) {
        for (const auto& [path, value] : *files) {
            if (const auto stat = RemoteFileStat::read(value)) tables.files.emplace(path, *stat);
        }
    }
    if (const auto* small = section(items, RemoteWatchSection::small)) tables.smallFiles = *small;
    if (const auto* panes = section(items, RemoteWatchSection::pane)) {
        for (const auto& [id, value] : *panes) {
            // The session comes last because the fifth part takes the rest of the value, so a name
            // with spaces stays whole.
            const auto parts = fields(value, 5);
            if (parts.size() != 5 || parts[4].empty()) continue;
            // Single spaces between the four parts preserve empty ones, which RemotePanes::read
            // needs to tell status from signal.
            const std::string joinedFields = std::string(parts[0]) + " " + std::string(parts[1]) + " " +
                                             std::string(parts[2]) + " " + std::string(parts[3]);
            if (auto pane = RemotePanes::read(std::string(parts[4]), joinedFields)) {
                // The session is used as the key before push_back moves the pane. Panes are added
                // in the text order of their ids, where "10" precedes "2", and that order decides
                // which one RemotePanes::pane returns when no pid is given.
                tables.panes[pane->session].push_back(std::move(*pane));
            }
        }
    }
    if (const auto* agents = section(items, RemoteWatchSection::agent)) {
        // Keys such as "42 proc" and "42 exe" become one map for pid 42. Reading waits until every
        // key is sorted in, since an agent needs its "proc" record whichever key comes first.
        std::map<std::int32_t, std::map<std::string, std::string>> byPid;
        for (const auto& [key, value] : *agents) {
            if (const auto parts = pidKey(key)) byPid[parts->first][parts->second] = value;
        }
        for (const auto& [pid, values] : byPid) {
            if (auto agent = RemoteAgent::read(pid, values)) tables.agents.emplace(pid, std::move(*agent));
        }
    }
    if (const auto* open = section(items, RemoteWatchSection::fd)) {
        for (const auto& [key, value] : *open) {
            // The key alone says that the file is open, so the value is not looked at; the set
            // holds each path once per pid.
            if (const auto parts = pidKey(key)) tables.openFiles[parts->first].insert(parts->second);
        }
    }
    if (const auto* pids = section(items, RemoteWatchSection::pid)) {
        for (const auto& [folder, value] : *pids) {
            // A pid value that does not read leaves its folder out of the table instead of storing
            // a zero.
            if (const auto pid = records::decimal<std::int32_t>(value)) tables.pidFiles.emplace(folder, *pid);
        }
    }
    return tables;
}

}  // namespace kestrow
