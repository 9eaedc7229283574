/*
 * Finds the file path in a piece of displayed text and decides what opening it should do. Text
 * goes through parse, which strips the wrapping and splits off a line and column; the path is then
 * made absolute against a working directory or home. For a file of this computer, destination
 * looks at its kind, its place relative to the project, its handler and its contents, in that
 * order. For a file of a machine, destinationOnMachine makes a similar choice from a peek fetched
 * beforehand and then turns it into an action that works without a local copy. The extension sets
 * near the top steer both choices, so a change there affects both.
 */
#include "KestrowCore/Files/FileLink.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <sys/stat.h>
#include <unordered_set>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Held as strings and not as char, because the curly quotes take several bytes each in UTF-8.
constexpr std::array<std::string_view, 7> quoteCharacters{"\"", "'", "`", "\u201C", "\u201D", "\u2018", "\u2019"};
constexpr std::array<std::string_view, 5> trailingPunctuation{",", ";", ":", "!", "?"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> bracketPairs{
    {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"<", ">"}}};
// Commas and colons are absent on purpose of parsing: "a.cpp:12," stays one word, and parse later
// drops the comma and reads the 12.
constexpr std::array<std::string_view, 17> wordBoundaries{"(", ")", "[", "]", "{", "}", "<", ">", "\"", "'", "`",
                                                         "\u201C", "\u201D", "\u2018", "\u2019", "|", "\u2502"};

// Compared with exact case: "Makefile" is a member, "makefile" is not.
const std::unordered_set<std::string>& extensionlessNames() {
    static const std::unordered_set<std::string> names{
        "Makefile", "GNUmakefile", "Dockerfile", "Containerfile", "Gemfile",  "Rakefile", "Podfile",
        "Brewfile", "Procfile",    "Justfile",   "justfile",      "Vagrantfile", "Jenkinsfile", "LICENSE",
        "LICENCE",  "README",      "CHANGELOG",  "NOTICE",        "AUTHORS",  "CODEOWNERS"};
    return names;
}

// File types that are shown to the user rather than opened: on Linux a desktop launcher runs its
// command when opened.
const std::unordered_set<std::string>& alwaysRevealedExtensions() {
    static const std::unordered_set<std::string> extensions{"fileloc", "desktop"};
    return extensions;
}

// Consulted for Kind::package alone. The kind function below never returns that value, so the set
// matters when a caller passes its own kind function.
const std::unordered_set<std::string>& launchedBundleExtensions() {
    static const std::unordered_set<std::string> extensions{"app", "appex", "prefpane", "saver",
                                                            "qlgenerator", "kext", "bundle"};
    return extensions;
}

const std::unordered_set<std::string>& viewedDocumentExtensions() {
    static const std::unordered_set<std::string> extensions{"html", "htm", "xhtml", "svg", "rtf"};
    return extensions;
}

// Types that run or install when opened; with no default application known they are revealed.
const std::unordered_set<std::string>& runningExtensions() {
    static const std::unordered_set<std::string> extensions{
        "command", "tool", "terminal", "term", "app", "workflow", "jar", "class", "pkg", "mpkg", "mobileconfig",
        "appimage", "deb", "rpm", "run", "flatpak", "flatpakref", "snap"};
    return extensions;
}

template <std::size_t N>
bool isOneOf(std::string_view character, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

// Splits into what a reader sees as single characters, so an accent stays with its letter. The
// boundaries include both ends of the text, so there is one more of them than characters; the list
// must not be empty, or the subtraction in reserve would wrap around.
std::vector<std::string> characters(std::string_view text) {
    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(text);
    std::vector<std::string> result;
    result.reserve(boundaries.size() - 1);
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        result.emplace_back(text.substr(boundaries[index], boundaries[index + 1] - boundaries[index]));
    }
    return result;
}

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lowercased to match the sets above: "Page.HTML" gives "html". ".bashrc" and "notes." give
// nothing.
std::string extensionOf(const fs::path& url) {
    const std::string last = FilePaths::lastComponent(url);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
        return {};
    }
    return lowerAscii(last.substr(dot + 1));
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiAlphanumeric(char c) {
    return text::isAsciiDigit(c) || isAsciiLetter(c);
}

// The position of the first ":" that starts ":digits" or ":digits:digits" running to the end.
std::optional<std::size_t> locationSuffix(const std::string& text) {
    // Each colon is tried in turn, since a name may hold colons itself. "a.cpp:12:5" gives 5, the
    // first colon. In "a:1:2:3" the first colon fails because more follows the second number, so
    // the result is 3 and the path keeps "a:1".
    for (std::size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
        std::size_t position = colon + 1;
        const std::size_t lineStart = position;
        while (position < text.size() && text::isAsciiDigit(text[position])) {
            ++position;
        }
        if (position == lineStart) {
            continue;
        }
        if (position == text.size()) {
            return colon;
        }
        if (text[position] != ':') {
            continue;
        }
        const std::size_t columnStart = ++position;
        while (position < text.size() && text::isAsciiDigit(text[position])) {
            ++position;
        }
        if (position > columnStart && position == text.size()) {
            return colon;
        }
    }
    return std::nullopt;
}

// None for empty digits or a number too large for 64 bits, so an absurd line number can't wrap
// into a valid one.
std::optional<std::int64_t> digitsValue(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

bool isBoundaryCell(const std::string& cell) {
    // An empty cell is no boundary: word treats it as belonging to the cell on its left.
    if (cell.empty()) {
        return false;
    }
    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(cell);
    const std::string first = cell.substr(0, boundaries[1]);
    // The first character of the cell decides, and blanks separate words as the listed marks do.
    return isOneOf(first, wordBoundaries) || text::trimmed(first).empty();
}

// No known handler gives false, which doesn't mean that opening is harmless; destination falls
// back on the extension in that case.
bool isRunningHandler(const std::optional<std::string>& handler) {
    if (!handler) {
        return false;
    }
    const std::vector<std::string>& handlers = FileLink::runningHandlers();
    return std::find(handlers.begin(), handlers.end(), *handler) != handlers.end();
}

// Gives the item's own name a different folder, so the folder can be resolved through links while
// the name stays untouched. A trailing "/" is carried over.
fs::path withLastComponentOf(const fs::path& folder, const fs::path& url) {
    const std::string name = FilePaths::lastComponent(url);
    fs::path joined(FilePathText::joined(folder.string(), name));
    return url.string().ends_with('/') ? asFolderPath(joined) : joined;
}

fs::path folderURL(const std::string& path) {
    return asFolderPath(fs::path(path));
}

}  // namespace

// Peels one layer per round until a round changes nothing; each round removes at least one
// character, so it ends. For ("src/a.cpp"), with its comma, the comma goes first, then the round
// brackets as a pair, then the opening and the closing quote, leaving src/a.cpp.
std::string FileLink::stripped(std::string_view text) {
    const std::vector<std::string> chars = characters(text);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    const auto count = [&](std::string_view character) {
        return std::count(chars.begin() + static_cast<std::ptrdiff_t>(begin),
                          chars.begin() + static_cast<std::ptrdiff_t>(end), character);
    };
    // Tells a full stop after a sentence from a path that ends in dots: "a.cpp." loses its dot,
    // while "." and "src/.." keep theirs.
    const auto lastComponentIsDots = [&] {
        std::size_t start = end;
        while (start > begin && chars[start - 1] != "/") {
            --start;
        }
        return std::all_of(chars.begin() + static_cast<std::ptrdiff_t>(start),
                           chars.begin() + static_cast<std::ptrdiff_t>(end),
                           [](const std::string& c) { return c == "."; });
    };
    while (begin < end) {
        const std::string& first = chars[begin];
        const std::string& last = chars[end - 1];
        if (isOneOf(first, quoteCharacters)) {
            ++begin;
            continue;
        }
        if (isOneOf(last, quoteCharacters) || isOneOf(last, trailingPunctuation)) {
            --end;
            continue;
        }
        if (last == "." && !lastComponentIsDots()) {
            --end;
            continue;
        }
        bool changed = false;
        for (const auto& [opener, closer] : bracketPairs) {
            if (first == opener && end - begin >= 2 && last == closer) {
                ++begin;
                --end;
                changed = true;
                break;
            }
        }
        if (changed) {
            continue;
        }
        // With no matching pair around the text, a bracket goes only if it is in excess. "(a.cpp"
        // loses its opener, but "[id].tsx" keeps both brackets because the counts are equal.
        for (const auto& [opener, closer] : bracketPairs) {
            if (first == opener && count(opener) > count(closer)) {
                ++begin;
                changed = true;
                break;
            }
        }
        if (changed) {
            continue;
        }
        // The same rule at the other end: "a.cpp)" loses the bracket, "copy(1)" keeps it.
        for (const auto& [opener, closer] : bracketPairs) {
            if (last == closer && count(closer) > count(opener)) {
                --end;
                changed = true;
                break;
            }
        }
        if (!changed) {
            break;
        }
    }
    std::string result;
    for (std::size_t index = begin; index < end; ++index) {
        result += chars[index];
    }
    return result;
}

bool FileLink::isURL(std::string_view text) {
    // A scheme, ":" and "//".
    if (!text.empty() && isAsciiLetter(text[0])) {
        std::size_t position = 1;
        while (position < text.size() &&
               (isAsciiAlphanumeric(text[position]) || text[position] == '+' || text[position] == '.' ||
                text[position] == '-')) {
            ++position;
        }
        if (text.substr(position).starts_with("://")) {
            return true;
        }
    }
    // One of the schemes that need no "//", in any case.
    static constexpr std::array<std::string_view, 7> schemes{"mailto", "file", "ssh", "tel", "magnet", "news", "data"};
    for (std::string_view scheme : schemes) {
        if (text.size() > scheme.size() && text[scheme.size()] == ':' &&
            lowerAscii(std::string(text.substr(0, scheme.size()))) == scheme) {
            return true;
        }
    }
    return false;
}

std::optional<FileLink> FileLink::parse(std::string_view text) {
    // The URL test needs the stripped text, since a quote or bracket in front would hide the
    // scheme.
    const std::string s = stripped(text::trimmed(text));
    if (s.empty() || isURL(s)) {
        return std::nullopt;
    }
    const std::optional<std::size_t> colon = locationSuffix(s);
    if (!colon) {
        return FileLink{s, std::nullopt};
    }
    const std::string suffix = s.substr(*colon + 1);
    const std::size_t second = suffix.find(':');
    // A number that doesn't fit counts as 0 and so gives no location. The digits are cut from the
    // path all the same: "a.cpp:0" is the path "a.cpp" without a location.
    const std::int64_t line = digitsValue(suffix.substr(0, second)).value_or(0);
    std::optional<std::int64_t> column;
    if (second != std::string::npos) {
        column = digitsValue(suffix.substr(second + 1));
    }
    std::optional<TextLocation> location;
    if (line >= 1) {
        // A column of 0 is dropped on its own, and the line is kept.
        location = TextLocation{line, column && *column >= 1 ? column : std::nullopt};
    }
    // Stripped a second time because quotes may close before the location. "a.cpp":12 with its
    // quotes loses the opening one in the first pass; the closing one sits at the end only once
    // ":12" is gone.
    std::string path = stripped(s.substr(0, *colon));
    // Text such as ":12" is a location without a file.
    if (path.empty()) {
        return std::nullopt;
    }
    return FileLink{std::move(path), location};
}

// Judges by the text alone and never asks whether the file exists. A slash is enough; without one
// the name has to be a dot name, have a plausible extension or be one of the known bare names. A
// location is cut off first, so "main.cpp:12" passes.
bool FileLink::looksLikeFileName(std::string_view text) {
    const std::optional<FileLink> link = parse(text);
    if (!link) {
        return false;
    }
    const std::string& p = link->path;
    if (p.find('/') != std::string::npos) {
        return true;
    }
    // A name that starts with a dot.
    if (p.size() >= 2 && p[0] == '.' && (isAsciiAlphanumeric(p[1]) || p[1] == '_') &&
        std::all_of(p.begin() + 2, p.end(),
                    [](char c) { return isAsciiAlphanumeric(c) || c == '_' || c == '.' || c == '-'; })) {
        return true;
    }
    // A name with an extension that holds a letter, of at most 10 characters.
    const std::size_t dot = p.rfind('.');
    // The letter keeps numbers out: "3.14" and "v1.2" fail, "a.cpp" and "song.mp3" pass.
    if (!p.empty() && p[0] != '.' && dot != std::string::npos && dot >= 1 && dot + 1 < p.size() &&
        p.find_first_of("\r\n", 1) == std::string::npos) {
        const std::string extension = p.substr(dot + 1);
        const bool alphanumeric = std::all_of(extension.begin(), extension.end(), isAsciiAlphanumeric);
        const bool hasLetter = std::any_of(extension.begin(), extension.end(), isAsciiLetter);
        if (alphanumeric && hasLetter && extension.size() <= 10) {
            return true;
        }
    }
    return extensionlessNames().contains(p);
}

// Joins the cells around the column up to the nearest boundary on each side. For the cells "(",
// "a", ".", "c", ")" and column 2, start becomes 1 and end 4, which gives "a.c". A column outside
// the row or on a boundary gives none.
std::optional<std::string> FileLink::word(const std::vector<std::string>& cells, std::int64_t column) {
    if (column < 0 || column >= static_cast<std::int64_t>(cells.size())) {
        return std::nullopt;
    }
    auto at = static_cast<std::size_t>(column);
    // An empty cell continues the character to its left, as behind a wide one, so the search
    // starts from the cell that holds the text.
    while (at > 0 && cells[at].empty()) {
        --at;
    }
    if (cells[at].empty() || isBoundaryCell(cells[at])) {
        return std::nullopt;
    }
    std::size_t start = 0;
    for (std::size_t index = at; index > 0; --index) {
        if (isBoundaryCell(cells[index - 1])) {
            start = index;
            break;
        }
    }
    std::size_t end = cells.size();
    for (std::size_t index = at + 1; index < cells.size(); ++index) {
        if (isBoundaryCell(cells[index])) {
            end = index;
            break;
        }
    }
    std::string result;
    for (std::size_t index = start; index < end; ++index) {
        result += cells[index];
    }
    // Drops leading "@" signs, so "@src/a.cpp" gives "src/a.cpp"; a word made of nothing else
    // gives none.
    const std::size_t firstKept = result.find_first_not_of('@');
    result = firstKept == std::string::npos ? std::string() : result.substr(firstKept);
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

std::vector<std::string> FileLink::paths(const std::vector<std::string>& paths, std::string_view name) {
    // The slash ties the match to whole components: "main.cpp" matches "src/main.cpp" but not
    // "src/domain.cpp". The comparison is canonical, so an accented letter matches whether stored
    // composed or decomposed.
    const std::string suffix = "/" + std::string(name);
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        if (text::canonicallyEqual(path, name) || text::hasCanonicalSuffix(path, suffix)) {
            kept.push_back(path);
        }
    }
    return kept;
}

// The path as it could end a longer path of the project: "./src/a.cpp" gives "src/a.cpp". Absolute
// and home paths, folders written with a final "/", and paths with an empty, "." or ".." component
// give none, because they can't be compared as a plain suffix.
std::optional<std::string> FileLink::projectSuffix() const {
    std::string rest = path;
    while (rest.starts_with("./")) {
        rest.erase(0, 2);
    }
    if (rest.empty() || rest.starts_with('/') || rest.starts_with('~') || rest.ends_with('/')) {
        return std::nullopt;
    }
    std::size_t position = 0;
    while (position <= rest.size()) {
        const std::size_t slash = std::min(rest.find('/', position), rest.size());
        const std::string piece = rest.substr(position, slash - position);
        if (piece.empty() || piece == "." || piece == "..") {
            return std::nullopt;
        }
        position = slash + 1;
    }
    return rest;
}

// Compared as whole strings with exact case, so an entry has to be the full desktop file id,
// ".desktop" included.
const std::vector<std::string>& FileLink::runningHandlers() {
    static const std::vector<std::string> handlers{
        // Terminal emulators.
        "org.gnome.Terminal.desktop", "org.gnome.Console.desktop", "org.gnome.Ptyxis.desktop",
        "org.kde.konsole.desktop", "org.kde.yakuake.desktop", "xterm.desktop", "uxterm.desktop",
        "debian-xterm.desktop", "debian-uxterm.desktop", "xfce4-terminal.desktop", "mate-terminal.desktop",
        "lxterminal.desktop", "terminator.desktop", "com.gexperts.Tilix.desktop", "kitty.desktop",
        "Alacritty.desktop", "com.mitchellh.ghostty.desktop", "org.wezfurlong.wezterm.desktop", "foot.desktop",
        "footclient.desktop", "dev.warp.Warp.desktop", "hyper.desktop", "io.elementary.terminal.desktop",
        // Interpreters and launchers that run what they open.
        "wine.desktop", "openjdk-17-java.desktop", "openjdk-21-java.desktop", "java-runtime.desktop",
        "python3.desktop", "org.freedesktop.Flatpak.desktop",
        // Package installers.
        "gdebi.desktop", "apturl.desktop", "org.gnome.Software.desktop", "org.kde.discover.desktop",
        "org.kde.discover.urlhandler.desktop", "io.elementary.appcenter.desktop"};
    return handlers;
}

FileLink::Kind FileLink::kind(const fs::path& url) {
    // stat follows links, so a link takes the kind of its destination. A broken link, or a path
    // that can't be reached for lack of permission, is reported as missing.
    struct stat status {};
    if (::stat(url.c_str(), &status) != 0) {
        return Kind::missing;
    }
    if (S_ISREG(status.st_mode)) {
        return (status.st_mode & 0111) != 0 ? Kind::executableFile : Kind::regularFile;
    }
    if (S_ISDIR(status.st_mode)) {
        // Linux has no application bundles or packages: every folder is a folder.
        return Kind::directory;
    }
    return Kind::other;
}

// Only a relative path needs the base; home and absolute paths work without one. "~" stands for
// home just alone or before "/", so "~bob/x" is an ordinary relative path.
std::optional<fs::path> FileLink::url(const std::optional<fs::path>& base, const fs::path& home) const {
    if (path == "~") {
        return FilePaths::standardized(home);
    }
    if (path.starts_with("~/")) {
        return FilePaths::standardized(fs::path(FilePathText::joined(home.string(), path.substr(2))));
    }
    if (path.starts_with('/')) {
        return FilePaths::standardized(fs::path(path));
    }
    if (!base) {
        return std::nullopt;
    }
    return FilePaths::standardized(fs::path(FilePathText::joined(base->string(), path)));
}

bool FileLink::isInside(const fs::path& url, const fs::path& folder) {
    const std::string a = FilePaths::key(FilePaths::standardized(url));
    const std::string b = FilePaths::key(FilePaths::standardized(folder));
    if (text::canonicallyEqual(a, b)) {
        return true;
    }
    // The added "/" keeps "/work/app2" from counting as inside "/work/app". The root already ends
    // in one, and "//" would match none of its contents.
    return text::hasCanonicalPrefix(a, b == "/" ? b : b + "/");
}

// The order of the tests is the rule here: the project comes before the checks for programs, so a
// script inside it opens in the editor while the same script elsewhere is only revealed. The three
// functions at the end may be left empty and then look at the real disk.
FileLink::Destination FileLink::destination(std::string_view text, const std::optional<fs::path>& workingDirectory,
                                            const std::optional<fs::path>& project, const fs::path& home,
                                            const Handler& handler, std::function<Kind(const fs::path&)> kind,
                                            std::function<fs::path(const fs::path&)> canonical,
                                            std::function<bool(const fs::path&)> isText) {
    if (!kind) {
        kind = [](const fs::path& url) { return FileLink::kind(url); };
    }
    if (!canonical) {
        canonical = [](const fs::path& url) { return FilePaths::canonicalDirectory(url); };
    }
    if (!isText) {
        isText = [](const fs::path& url) { return FileContentKinds::classify(url) == FileContentKind::text; };
    }
    const auto handlerOf = [&](const fs::path& url) -> std::optional<std::string> {
        return handler ? handler(url) : std::nullopt;
    };

    const std::optional<FileLink> link = parse(text);
    if (!link) {
        return Destination::unhandled();
    }
    const std::optional<fs::path> url = link->url(workingDirectory, home);
    if (!url) {
        return Destination::nothingThere();
    }
    const std::string ext = extensionOf(*url);
    const Kind k = kind(*url);
    switch (k) {
    case Kind::missing:
        return Destination::nothingThere();
    case Kind::directory:
        return Destination::defaultApp(*url);
    case Kind::application:
    case Kind::other:
        return Destination::revealInFinder(*url);
    case Kind::package: {
        if (launchedBundleExtensions().contains(ext)) {
            return Destination::revealInFinder(*url);
        }
        const std::optional<std::string> h = handlerOf(*url);
        return isRunningHandler(h) ? Destination::revealInFinder(*url) : Destination::defaultApp(*url);
    }
    case Kind::regularFile:
    case Kind::executableFile:
        break;
    }
    if (project) {
        if (isInside(*url, *project)) {
            return Destination::editor(*url, link->location);
        }
        // Tries again with links resolved, for a project reached by another route. Only the
        // containing folder is resolved and the name put back, so an item that is itself a link is
        // judged by where it lies and not by where it points.
        const fs::path c = withLastComponentOf(canonical(FilePaths::deletingLastComponent(*url)), *url);
        if (isInside(c, canonical(*project))) {
            return Destination::editor(*url, link->location);
        }
    }
    // Outside the project a program, a launcher or a script is never handed to the default
    // application: on Linux opening it may run it.
    if (alwaysRevealedExtensions().contains(ext) || k == Kind::executableFile) {
        return Destination::revealInFinder(*url);
    }
    // A known handler outweighs the extension: a "jar" whose handler is an archive viewer isn't
    // held back here. The list of running extensions is used when no handler is known.
    const std::optional<std::string> h = handlerOf(*url);
    if (h) {
        if (isRunningHandler(h)) {
            return Destination::revealInFinder(*url);
        }
    } else if (runningExtensions().contains(ext)) {
        return Destination::revealInFinder(*url);
    }
    // Has to come before the text test, which would send a web page to the editor because its
    // source is text.
    if (viewedDocumentExtensions().contains(ext)) {
        return Destination::defaultApp(*url);
    }
    return isText(*url) ? Destination::editor(*url, link->location) : Destination::defaultApp(*url);
}

// Resolves against the machine's own directories, passed in as text. A relative path without a
// working directory gives none, while an absolute one or one under "~/" still resolves.
std::optional<std::pair<std::string, std::optional<TextLocation>>> FileLink::machinePath(
    std::string_view text, const std::optional<std::string>& workingDirectory, const std::string& home) {
    const std::optional<FileLink> link = parse(text);
    if (!link) {
        return std::nullopt;
    }
    std::optional<fs::path> base;
    if (workingDirectory) {
        base = folderURL(*workingDirectory);
    }
    const std::optional<fs::path> url = link->url(base, folderURL(home));
    if (!url) {
        return std::nullopt;
    }
    return std::make_pair(FilePaths::key(*url), link->location);
}

// Works in two stages: the first picks a destination much as for a local file, the second replaces
// those that need the file on this computer. An executable outside the project goes from
// revealInFinder to copyPath, a folder from defaultApp to revealInPanel.
FileLink::Destination FileLink::destinationOnMachine(const std::string& path,
                                                     const std::optional<TextLocation>& location,
                                                     const std::optional<FilePeek>& peek,
                                                     const std::optional<std::string>& project) {
    const fs::path u(FilePathText::trimmed(path));
    // Without a peek the path stays missing, which ends as nothingThere.
    Kind k = Kind::missing;
    if (peek) {
        switch (peek->stat.kind) {
        case FileStat::Kind::file:
            k = (peek->stat.permissions & 0111) != 0 ? Kind::executableFile : Kind::regularFile;
            break;
        case FileStat::Kind::folder:
            k = Kind::directory;
            break;
        case FileStat::Kind::other:
            k = Kind::other;
            break;
        case FileStat::Kind::brokenLink:
            k = Kind::missing;
            break;
        }
    }
    // Uses the bytes, name and size already fetched. An empty head holds no zero byte, so an empty
    // file counts as text unless its extension is binary.
    const bool isText =
        peek && FileContentKinds::classify(peek->head, FilePaths::lastComponent(u), peek->stat.size) ==
                    FileContentKind::text;
    const std::string ext = extensionOf(u);

    Destination first = Destination::nothingThere();
    switch (k) {
    case Kind::missing:
        first = Destination::nothingThere();
        break;
    case Kind::directory:
    case Kind::application:
    case Kind::package:
        first = Destination::defaultApp(u);
        break;
    case Kind::other:
        first = Destination::revealInFinder(u);
        break;
    case Kind::regularFile:
    case Kind::executableFile: {
        const bool inProject =
            project && (isInside(u, folderURL(*project)) ||
                        isInside(withLastComponentOf(FilePaths::deletingLastComponent(u), u), folderURL(*project)));
        if (inProject) {
            first = Destination::editor(u, location);
        } else if (alwaysRevealedExtensions().contains(ext) || k == Kind::executableFile ||
                   runningExtensions().contains(ext)) {
            first = Destination::revealInFinder(u);
        } else if (viewedDocumentExtensions().contains(ext)) {
            first = Destination::defaultApp(u);
        } else {
            first = isText ? Destination::editor(u, location) : Destination::defaultApp(u);
        }
        break;
    }
    }

    const std::string t = FilePathText::trimmed(path);
    switch (first.kind) {
    case Destination::Case::editor:
        // The text test is repeated because a project file gets here without one; an image inside
        // the project therefore ends as a copied path.
        return isText ? Destination::editor(u, location) : Destination::copyPath(t);
    case Destination::Case::defaultApp:
        return k == Kind::directory ? Destination::revealInPanel(t) : Destination::copyPath(t);
    case Destination::Case::revealInFinder:
        return Destination::copyPath(t);
    default:
        return first;
    }
}

}  // namespace kestrow
