/*
 * Words the checks made on a remote machine: line() picks a verdict and a sentence by the check's
 * kind and passes the longer cases to tmux(), files() and the local helpers. tmux() takes a
 * further sentence from lossesSentence(), and clockLine() gets its span of time from
 * durationInWords(). No check is run here and nothing is remembered between calls; the static
 * strings and tables are constant, so each result rests on the arguments and, for counts, on the
 * default QLocale.
 */
#include "KestrowUI/Machines/MachineWordingChecks.h"

#include <QLocale>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

namespace kestrow {

namespace {

std::string elapsedSeconds(Duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, seconds < 0.1 ? "%.2f s" : "%.1f s", seconds);
    return buffer;
}

// Puts the system before systemName unless systemName already starts with it. "linux" with "Ubuntu
// 24.04" gives "Linux · Ubuntu 24.04", while "darwin" with "macOS 15" stays "macOS 15". A system
// with no mapping is shown as it was reported, and if either part is empty the other stands alone.
std::string systemLine(const std::string& system, const std::string& systemName) {
    const std::string os = system == "linux" ? "Linux" : system == "darwin" ? "macOS" : system;
    if (!os.empty() && systemName.starts_with(os)) return systemName;
    if (os.empty()) return systemName;
    if (systemName.empty()) return os;
    return os + " \u00b7 " + systemName;
}

// Empty parts are skipped, so a blank version can't leave a separator dangling at the start of the
// line.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// The path is dereferenced unchecked, so a caller must have one: line() returns its "Not found"
// caution first. A missing version just drops out of the line.
std::string toolLine(const MachineCheck& check, const std::optional<std::string>& home) {
    std::vector<std::string> parts;
    if (check.tool.version) parts.push_back(*check.tool.version);
    parts.push_back(MachineWording::abbreviated(*check.tool.path, home));
    if (check.provider == ProviderID::codex && check.tool.runsInBackgroundService) {
        parts.emplace_back("runs sessions in its background service");
    }
    return joined(parts, " \u00b7 ");
}

// A positive skew means the machine's clock is ahead. Only the largest whole unit is named, so
// 5400 gives "1 hour ahead of this computer" and -150 gives "2 minutes behind this computer".
std::string clockLine(double skew) {
    const double magnitude = std::fabs(skew);
    const auto seconds = static_cast<std::int64_t>(std::llround(magnitude));
    std::string duration = MachineWording::durationInWords(seconds);
    if (duration.empty()) duration = std::to_string(static_cast<std::int64_t>(magnitude)) + " seconds";
    return duration + (skew > 0 ? " ahead of" : " behind") +
           " this computer. Times on its sessions will be off by that much.";
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an Item is added. The empty string after it is for values outside the enumeration.
std::string MachineWording::title(MachineCheck::Item item) {
    using Item = MachineCheck::Item;
    switch (item) {
        case Item::reachable: return "Reachable";
        case Item::system: return "System";
        case Item::thisComputer: return "This computer?";
        case Item::alreadyAdded: return "Already added?";
        case Item::tmux: return "tmux";
        case Item::files: return "Files";
        case Item::claudeCode: return "Claude Code";
        case Item::codex: return "Codex";
        case Item::clock: return "Clock";
        case Item::runtimeFolder: return "Runtime folder";
    }
    return {};
}

// Failed covers a machine that is unreachable, unsupported, already added, or that is or might be
// this computer. A missing tool, a clock that is off or an awkward runtime folder earns only
// caution, and files() and tmux() never return failed.
MachineWording::CheckLine MachineWording::line(const MachineCheck& check, const std::string& name,
                                               const std::function<std::optional<std::string>(const MachineID&)>& addedAs,
                                               const std::optional<std::string>& home) {
    using Kind = MachineCheck::Kind;
    switch (check.kind) {
        case Kind::pending: return {Verdict::pending, ""};
        case Kind::reachable: return {Verdict::passed, "Signed in as " + check.user + " (" + elapsedSeconds(check.elapsed) + ")"};
        case Kind::unreachable: return {Verdict::failed, check.lastLine};
        case Kind::system: return {Verdict::passed, systemLine(check.system, check.systemName)};
        case Kind::unsupportedSystem:
            if (check.busybox) return {Verdict::failed, name + "'s tools are BusyBox's, which Moorwick can't use yet."};
            return {Verdict::failed, name + " runs " + check.system + ", which Moorwick can't use yet."};
        case Kind::thisComputerUnknown:
            return {Verdict::failed, "Moorwick can't tell whether this is this computer: " + check.reason + "."};
        case Kind::alreadyAdded: {
            // addedAs may be an empty function, and calling one throws, so it is tested together
            // with check.machine. Without an answer the sentence falls back to name.
            std::optional<std::string> added = check.machine && addedAs ? addedAs(*check.machine) : std::nullopt;
            return {Verdict::failed, "That's " + added.value_or(name) + ", which is already added."};
        }
        case Kind::tmux: return tmux(check.tmuxSupport, name);
        case Kind::files: return files(check.fileSupport);
        case Kind::tool:
            if (!check.tool.path) return {Verdict::caution, "Not found on the login shell's PATH"};
            return {Verdict::passed, toolLine(check, home)};
        case Kind::clock:
            // Sixty seconds either way still counts as in step, so clockLine() never has to speak
            // of less than a minute: 60 passes, 61 reads "1 minute ahead of this computer".
            if (std::fabs(check.skew) <= 60) return {Verdict::passed, "In step"};
            return {Verdict::caution, clockLine(check.skew)};
        case Kind::runtimeFolder:
            if (check.terminalSafe) return {Verdict::passed, abbreviated(check.path, home)};
            return {Verdict::caution, "Its path has a ' or \\ in it, so sessions there can be listed but not opened live."};
        case Kind::notThisComputer: return {Verdict::passed, "\u2014"};
        case Kind::isThisComputer: return {Verdict::failed, "That's this computer."};
        case Kind::notAddedYet: return {Verdict::passed, "\u2014"};
    }
    return {Verdict::pending, ""};
}

// Losing access lists on a save still passes, since files can be edited; read-only and unreadable
// files are cautions. noRuntimeFolder leaves the inner switch and takes the return just below it.
MachineWording::CheckLine MachineWording::files(const RemoteFileSupport& support) {
    switch (support.kind) {
        case RemoteFileSupport::Kind::editable:
            if (support.keepsAccessLists) return {Verdict::passed, "Files can be edited here"};
            // No-break spaces and non-breaking hyphens keep the parenthesis on one line.
            return {Verdict::passed,
                    "Files can be edited here \u00b7 access lists aren't kept by a save "
                    "(no\u00a0cp\u00a0\u2011\u2011attributes\u2011only)"};
        case RemoteFileSupport::Kind::readOnly:
            switch (support.cause) {
                case ReadOnlyCause::noDigestTool:
                    return {Verdict::caution, "sha256sum, shasum or openssl was not found \u00b7 files here open read-only"};
                case ReadOnlyCause::noBase64Decode:
                    return {Verdict::caution, "base64 can't decode \u00b7 files here open read-only"};
                case ReadOnlyCause::noRuntimeFolder: break;
            }
            return {Verdict::caution, "Moorwick's folder there couldn't be made \u00b7 files here open read-only"};
        case RemoteFileSupport::Kind::unreadable: break;
    }
    return {Verdict::caution, "Can't be read \u00b7 its find, stat or realpath isn't one Moorwick can use"};
}

MachineWording::CheckLine MachineWording::tmux(const RemoteTmuxSupport& support, const std::string& name) {
    // Has its own full stop because the missing case adds a second sentence right after it.
    static const std::string endsWithIt = "sessions there end when the connection does.";
    switch (support.kind) {
        case RemoteTmuxSupport::Kind::holds: {
            std::string text = support.version + " \u00b7 sessions keep running when the connection drops";
            // The losses come as a finished sentence with its own full stop, so ". " is put before
            // them; nullopt leaves the line as it is.
            if (const auto losses = lossesSentence(support.losses)) text += ". " + *losses;
            return {Verdict::passed, text};
        }
        case RemoteTmuxSupport::Kind::tooOld:
            return {Verdict::caution, support.version + " is too old (3.2a or later) \u00b7 " + endsWithIt};
        case RemoteTmuxSupport::Kind::unusable:
            return {Verdict::caution, support.version + " \u00b7 " + support.reason + " \u00b7 " + endsWithIt};
        case RemoteTmuxSupport::Kind::missing: break;
    }
    return {Verdict::caution, "Not found \u00b7 " + endsWithIt + " Install tmux on " + name + " to keep them running."};
}

// Makes one sentence from a phrase per loss, in the order given: two phrases join as "A, and B",
// three as "A, B, and C". Repeats are not dropped, so a loss listed twice is named twice.
std::optional<std::string> MachineWording::lossesSentence(const std::vector<RemoteTmuxSupport::Loss>& losses) {
    if (losses.empty()) return std::nullopt;
    std::vector<std::string> phrases;
    for (const auto loss : losses) {
        switch (loss) {
            case RemoteTmuxSupport::Loss::links: phrases.emplace_back("links the agents print can't be clicked"); break;
            case RemoteTmuxSupport::Loss::themeQueries:
                phrases.emplace_back("the agents can't tell whether the theme is light or dark");
                break;
            case RemoteTmuxSupport::Loss::deadPaneLine:
                phrases.emplace_back("a session that ended shows a line from tmux under its last screen");
                break;
        }
    }
    std::string text = phrases.front();
    for (std::size_t index = 1; index < phrases.size(); ++index) {
        text += (index + 1 == phrases.size() ? ", and " : ", ") + phrases[index];
    }
    // The phrases are stored in lower case so that each can stand anywhere in the sentence. The
    // cast to unsigned char matters because toupper is undefined for negative char values.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    const char* note = phrases.size() == 1 ? "tmux 3.4 doesn't have this"
                       : phrases.size() == 2 ? "tmux 3.4 has both"
                                             : "tmux 3.4 has none of these";
    return text + " (" + note + ").";
}

// Names only the largest unit that fits and drops the remainder: 90 gives "1 minute", 7200 gives
// "2 hours". The sign is lost, so the caller must say which way the time runs.
std::string MachineWording::durationInWords(std::int64_t seconds) {
    if (seconds < 0) seconds = -seconds;
    // Must stay ordered from largest to smallest, since the loop takes the first unit that fits.
    // Size 1 is accepted even for zero, which gives "0 seconds".
    static constexpr std::array<std::pair<std::int64_t, const char*>, 4> units{
        {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}}};
    for (const auto& [size, unit] : units) {
        if (seconds >= size || size == 1) {
            const std::int64_t count = seconds / size;
            return QLocale().toString(static_cast<qlonglong>(count)).toStdString() + " " + unit + (count == 1 ? "" : "s");
        }
    }
    return {};
}

std::string MachineWording::iconName(const std::string& symbol) {
    static const std::map<std::string, std::string> names{
        {"server.rack", "Server rack"},     {"pc", "PC"},
        {"desktopcomputer", "Desktop computer"}, {"laptopcomputer", "Laptop"},
        {"macmini", "Mac mini"},            {"display", "Display"},
        {"cpu", "Chip"},                    {"externaldrive", "External drive"},
        {"shippingbox", "Box"},             {"cube", "Cube"},
        {"hexagon", "Hexagon"},             {"triangle", "Triangle"},
        {"diamond", "Diamond"},             {"circle.grid.2x2", "Four circles"},
        {"questionmark.square.dashed", "Unknown computer"},
    };
    // A symbol outside the table comes back unchanged, so a new one shows its raw name until it
    // gets an entry.
    auto found = names.find(symbol);
    return found == names.end() ? symbol : found->second;
}

}  // namespace kestrow
