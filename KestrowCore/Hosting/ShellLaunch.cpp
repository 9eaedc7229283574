/*
 * Picks a login shell, builds the environment of an extra shell and looks at running processes
 * through /proc. environment() filters the application's variables, passes them through
 * LaunchEnvironment and falls back on lang() when no locale variable came through; the identifier
 * it takes has the form that localeIdentifier() gives. foregroundProgram() reads the shell's
 * groups first and then the name of the group in front. Nothing is kept between calls, and a
 * failed read becomes an empty optional or a fallback.
 */
#include "KestrowCore/Hosting/ShellLaunch.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/ProcFiles.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/LaunchEnvironment.h"

#include <array>
#include <iterator>
#include <locale.h>
#include <sstream>
#include <unistd.h>

namespace kestrow::ShellLaunch {

namespace {

constexpr std::string_view lastResortShell = "/bin/sh";
constexpr std::string_view fallbackLang = "C.UTF-8";

bool belongsToTheApplication(const std::string& name) {
    static constexpr std::array<std::string_view, 3> prefixes{"DYLD_", "__XPC_", "__XCODE_"};
    // These names match whole, unlike the prefixes above: "_" as a prefix would drop every
    // variable that starts with an underscore.
    static constexpr std::array<std::string_view, 6> names{"XPC_SERVICE_NAME", "XPC_FLAGS", "PWD", "OLDPWD", "SHLVL", "_"};
    for (std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    for (std::string_view own : names) {
        if (name == own) {
            return true;
        }
    }
    return false;
}

// The process's name as the kernel keeps it; none when it cannot be read or is empty.
std::optional<std::string> name(std::int32_t pid) {
    std::optional<std::string> comm = ProcFiles::read("/proc/" + std::to_string(pid) + "/comm");
    if (!comm) {
        return std::nullopt;
    }
    // The kernel ends the name with one newline. Only that one is removed, because a process name
    // may itself contain newlines.
    if (!comm->empty() && comm->back() == '\n') {
        comm->pop_back();
    }
    if (comm->empty()) {
        return std::nullopt;
    }
    // The kernel cuts long names by bytes, which can split a multi-byte character, so the bytes go
    // through validUtf8 before they serve as text.
    return text::validUtf8(*comm);
}

struct Groups {
    long group = 0;
    long foreground = 0;
};

// The process group and the terminal's foreground group from /proc/PID/stat: the fields after
// the name (which may hold anything, parentheses included, so it is cut at the last ")").
std::optional<Groups> groups(std::int32_t pid) {
    std::optional<std::string> stat = ProcFiles::read("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    std::size_t close = stat->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // For "42 (a) b) S 1 42 42 34816 57" the rest is " S 1 42 42 34816 57", which gives group 42
    // and foreground group 57.
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    long terminal = 0;
    long foreground = 0;
    // All six fields must parse, so a short or odd line gives none instead of zeros that look like
    // groups. The numbers are signed because the foreground group is -1 for a process without a
    // terminal.
    if (!(fields >> state >> parent >> group >> session >> terminal >> foreground)) {
        return std::nullopt;
    }
    return Groups{group, foreground};
}

}  // namespace

std::filesystem::path loginShell(const Environment& environment) {
    return loginShell(UserAccount::loginShell(), environment);
}

std::filesystem::path loginShell(const std::optional<std::string>& accountShell, const Environment& environment) {
    std::vector<std::string> candidates;
    if (accountShell) {
        candidates.push_back(*accountShell);
    }
    if (auto shell = environment.find("SHELL"); shell != environment.end()) {
        candidates.push_back(shell->second);
    }
    // The last resort is tested like the others but also returned untested at the end, so the
    // result is never an empty path.
    candidates.emplace_back(lastResortShell);
    for (const std::string& candidate : candidates) {
        if (!candidate.empty() && ExecutableSearch::isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::string(lastResortShell);
}

bool isInstalledLocale(const std::string& name) {
    // Only the character type category is loaded, so a locale counts as installed even if its
    // other categories are missing. The object is just a probe and is freed at once.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return false;
    }
    ::freelocale(locale);
    return true;
}

std::string lang(std::string_view localeIdentifier, const LocaleTest& hasLocale) {
    std::string_view base;
    std::string_view rest = localeIdentifier;
    // Takes the first non-empty piece between "@" signs: "sr_RS@latin" gives "sr_RS". Empty text,
    // or nothing but "@" signs, leaves the base empty and leads to the fallback.
    while (!rest.empty()) {
        std::size_t at = rest.find('@');
        std::string_view piece = rest.substr(0, at);
        if (!piece.empty()) {
            base = piece;
            break;
        }
        if (at == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(at + 1);
    }
    if (!base.empty()) {
        // The identifier must come without a character set, as localeIdentifier() gives it:
        // "de_DE.UTF-8" would become "de_DE.UTF-8.UTF-8" here.
        std::string candidate = std::string(base) + ".UTF-8";
        if (hasLocale(candidate)) {
            return candidate;
        }
    }
    return std::string(fallbackLang);
}

std::string localeIdentifier(const Environment& environment) {
    std::string value;
    // The first variable with a value decides alone: LC_ALL=C with LANG=de_DE.UTF-8 ends in an
    // empty identifier, not in "de_DE". A variable that is set but empty is passed over.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LC_MESSAGES"}) {
        if (auto found = environment.find(name); found != environment.end() && !found->second.empty()) {
            value = found->second;
            break;
        }
    }
    if (value.empty()) {
        if (auto languages = environment.find("LANGUAGE"); languages != environment.end()) {
            // "de:en" gives "de"; without a colon the whole value is taken.
            value = languages->second.substr(0, languages->second.find(':'));
        }
    }
    if (value == "C" || value == "POSIX" || value.starts_with("C.")) {
        return {};
    }
    // "de_DE.ISO-8859-1@euro" names the language and region "de_DE" with the modifier "euro".
    std::size_t at = value.find('@');
    std::string modifier = at == std::string::npos ? std::string{} : value.substr(at);
    // A separator that is not found is npos, the largest value, so the minimum ignores it. In the
    // example above "." is at 5 and "@" at 16, which gives "de_DE" and "@euro"; a value such as
    // "@euro" has no language and gives empty text.
    std::string languageAndRegion = value.substr(0, std::min(value.find('.'), at));
    return languageAndRegion.empty() ? std::string{} : languageAndRegion + modifier;
}

Environment environment(const Environment& app, std::string_view localeIdentifier, const LocaleTest& hasLocale) {
    Environment kept;
    for (const auto& [name, value] : app) {
        if (!belongsToTheApplication(name)) {
            kept.emplace(name, value);
        }
    }
    Environment result = LaunchEnvironment::environment(kept, {});
    // The check is made on the result, after the launch environment rule has been applied. A
    // variable that is present but empty counts as set.
    if (!result.contains("LANG") && !result.contains("LC_ALL") && !result.contains("LC_CTYPE")) {
        result["LANG"] = lang(localeIdentifier, hasLocale);
    }
    return result;
}

std::optional<std::filesystem::path> workingDirectory(std::int32_t pid) {
    std::error_code error;
    // The error code form reports a vanished process or a refused read through `error` instead of
    // throwing.
    std::filesystem::path folder = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
    if (error || folder.empty()) {
        return std::nullopt;
    }
    return asFolderPath(folder);
}

std::optional<std::string> foregroundProgram(std::int32_t shellPID) {
    std::optional<Groups> shell = groups(shellPID);
    // Zero or less means no foreground group. With group 42, foreground 42 means the shell is in
    // front, while 57 means another program is.
    if (!shell || shell->foreground <= 0 || shell->foreground == shell->group) {
        return std::nullopt;
    }
    // A group's number is the process id of its leader, so it can be looked up as a process. The
    // leader may have gone while its group lives on; the fixed text then stands in for the name.
    return name(static_cast<std::int32_t>(shell->foreground)).value_or("a program");
}

}  // namespace kestrow::ShellLaunch
