/*
 * Words the phone console's lists, its help and its replies about resuming a session. The list
 * functions choose a heading and a footer and leave numbering and layout to page(). literal() and
 * literalPath() put text that Markdown would read as formatting into a code span, and titled() and
 * sentence() fit titles and reasons into the fixed wording. Nothing here keeps state, so the first
 * number of a page and whether more follows come in as arguments.
 */
#include "KestrowCore/Console/ConsoleReplies.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kestrow {

namespace {

constexpr std::string_view emDash = "\u2014";
constexpr std::array<std::string_view, 11> markdownMarks = {"\\", "`", "*", "_", "~", "[", "]", "<", ">", "|", "&"};

// Neighbouring boundaries enclose one character each. The returned views point into `text` and are
// valid only as long as its storage is.
std::vector<std::string_view> charactersOf(std::string_view text) {
    std::vector<std::size_t> boundaries = text::graphemeBoundaries(text);
    std::vector<std::string_view> characters;
    // Written as index + 1 because size() - 1 would wrap around for an empty vector.
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        characters.push_back(text.substr(boundaries[index], boundaries[index + 1] - boundaries[index]));
    }
    return characters;
}

// Compares whole characters, so a mark joined to a combining accent is a different character and
// does not count.
bool holdsMark(std::string_view text) {
    std::vector<std::string_view> characters = charactersOf(text);
    return std::any_of(characters.begin(), characters.end(), [](std::string_view character) {
        return std::find(markdownMarks.begin(), markdownMarks.end(), character) != markdownMarks.end();
    });
}

}  // namespace

std::string_view title(ConsoleSection section) {
    switch (section) {
        case ConsoleSection::running: return "Running";
        case ConsoleSection::recent: return "Recent";
        case ConsoleSection::earlier: return "Earlier";
        case ConsoleSection::projects: return "Projects";
        case ConsoleSection::recentFolders: return "Recent Folders";
    }
    return {};
}

ConsoleRow ConsoleRow::session(const std::string& name, const std::vector<std::string>& projects,
                               std::optional<std::string> detail, bool folderGone, std::optional<ConsoleSection> section) {
    std::string label = name;
    if (!projects.empty()) label += " \u00B7 " + text::joined(projects, ", ");
    if (folderGone) label += " (folder gone)";
    return ConsoleRow{section, label, std::move(detail)};
}

ConsoleRow ConsoleRow::place(const ConsolePlace& place, std::optional<ConsoleSection> section) {
    return ConsoleRow{section, ConsoleReplies::literal(place.label()), std::nullopt};
}

namespace ConsoleReplies {

std::string Footer::text(bool hasMore) const {
    // Starts with its own space, so the sentences around it join correctly whether it is there or
    // empty.
    std::string more = hasMore ? " \"more\" shows the next ten." : "";
    switch (kind) {
        case Kind::sessions:
            return "A number resumes it." + more + " \"new\" starts a session. Other words search.";
        case Kind::startPlaces:
            return std::string(withPrompt ? "A number starts a session there, with your prompt." : "A number starts a session there.") +
                   more + " \"new folder\" and a name makes a folder in " + parentFolder + " and starts there.";
        case Kind::listPlaces:
            return "A number lists its sessions." + more;
    }
    return {};
}

// Lays out one page: the optional title, the numbered rows under their section headings, and the
// footer, which is added even when there are no rows. That is why list(), listIn(), search() and
// newList() answer empty rows themselves: the footer would speak of numbers that are not there.
std::string page(const std::optional<std::string>& title, const std::vector<ConsoleRow>& rows, int numberedFrom,
                 bool hasMore, const Footer& footer) {
    std::vector<std::string> lines;
    if (title) lines.push_back(*title);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const ConsoleRow& row = rows[index];
        // A heading appears where the section changes. The first row gets one whenever it has a
        // section, so a section that continues on the next page is headed again there.
        if (row.section && (index == 0 || rows[index - 1].section != row.section)) {
            lines.emplace_back(kestrow::title(*row.section));
        }
        // numberedFrom is the number of the first row: a page from 11 with ten rows runs from 11
        // to 20. It has to agree with the item order in ConsoleListing, whose lookup() takes
        // number n as item n - 1.
        std::string line = fmt::format("{}. {}", numberedFrom + static_cast<int>(index), row.label);
        if (row.detail) line += fmt::format(" {} {}", emDash, *row.detail);
        lines.push_back(std::move(line));
    }
    lines.push_back(footer.text(hasMore));
    return text::joined(lines, "\n");
}

std::string list(const std::vector<ConsoleRow>& rows, int numberedFrom, bool hasMore) {
    if (rows.empty()) return "Nothing is running, and nothing is recent. \"new\" starts a session.";
    return page(std::nullopt, rows, numberedFrom, hasMore, Footer::sessions());
}

std::string listIn(const std::string& place, const std::vector<ConsoleRow>& rows, int numberedFrom, bool hasMore) {
    if (rows.empty()) return place + " has no sessions yet. \"new " + place + "\" starts one there.";
    return page(place, rows, numberedFrom, hasMore, Footer::sessions());
}

std::string search(const std::string& query, const std::vector<ConsoleRow>& rows, int numberedFrom, bool hasMore) {
    if (rows.empty()) return "No session matches \"" + query + "\". \"list\" shows what is recent.";
    return page("Sessions matching \"" + query + "\":", rows, numberedFrom, hasMore, Footer::sessions());
}

std::string newList(const std::vector<ConsoleRow>& rows, int numberedFrom, bool hasMore, const std::string& parentFolder,
                    bool withPrompt) {
    if (rows.empty()) {
        return "There's nowhere to start yet. \"new folder\" and a name makes a folder in " + parentFolder +
               " and starts there.";
    }
    return page(std::nullopt, rows, numberedFrom, hasMore, Footer::startPlaces(parentFolder, withPrompt));
}

std::string places(const std::string& matching, bool isNear, const std::vector<ConsoleRow>& rows, int numberedFrom,
                   bool hasMore, const Footer& footer) {
    // The two headings fit the near and several results of ConsolePlaceMatch::match().
    std::string heading = isNear ? "Nothing is called \"" + matching + "\". These come close:"
                                 : "Several are called \"" + matching + "\":";
    return page(heading, rows, numberedFrom, hasMore, footer);
}

std::string nothingCalled(const std::string& name, const Footer& footer) {
    std::string lead = "No project or folder is called \"" + name + "\".";
    // The hint follows what the person was doing: when choosing where to start it points to "new",
    // otherwise to "list".
    if (footer.kind == Footer::Kind::startPlaces) return lead + " \"new\" lists where a session can start.";
    return lead + " \"list\" shows what is recent.";
}

std::string listingIsOld(const std::string& listing) { return "That list is old. Here it is again:\n" + listing; }

std::string noSuchNumber(int number, int shown) {
    // Handled apart because "went up to 0" would tell the reader nothing. With the count from an
    // outOfRange lookup, a list of 23 items with one page sent answers 15 with "went up to 10".
    if (shown == 0) return "The last list had nothing in it. \"list\" shows what is there now.";
    return fmt::format("There's no {} in the last list, which went up to {}.", number, shown);
}

std::string help(const std::string& parentFolder) {
    auto line = [](std::string_view command, std::string_view meaning) {
        return fmt::format("{} {} {}", command, emDash, meaning);
    };
    return text::joined({"Write to Moorwick:", line("list", "what is running, then what is recent"),
                         line("list acme", "the sessions of a project or a folder"),
                         line("3", "resume number 3 of the last list"),
                         line("resume login redirect", "resume the one session that matches"),
                         line("new", "where a session can start"),
                         line("new acme: fix the login", "start a session there, with a first prompt"),
                         line("new folder invoice-tool", "make a folder in " + parentFolder + " and start there"),
                         line("more", "the next ten of the last list"), "Other words search your sessions."},
                        "\n");
}

// Tells whether Markdown could take the text for a heading, a list item or a heading's underline
// when it begins a line. Numbered items need one to nine digits and then '.' or ')': "12. Fix" is
// one, "12 fixes" and "1234567890. x" are not. Other opening marks, such as '*' and '>', are
// caught by holdsMark().
bool startsABlock(std::string_view text) {
    if (text.empty()) return false;
    if (text.front() == '#' || text.front() == '-' || text.front() == '+' || text.front() == '=') return true;
    std::vector<std::string_view> characters = charactersOf(text);
    std::size_t digits = 0;
    // A size of one byte admits plain ASCII digits only; a digit with a combining mark is longer
    // and ends the run.
    while (digits < characters.size() && characters[digits].size() == 1 && characters[digits][0] >= '0' &&
           characters[digits][0] <= '9') {
        ++digits;
    }
    // Text of digits alone, such as "42", has no character after them, so this must return before
    // characters[digits] is read.
    if (digits == 0 || digits > 9 || digits == characters.size()) return false;
    return characters[digits] == "." || characters[digits] == ")";
}

// Returns harmless text unchanged and wraps other text in a code span. Markdown closes a span at
// the first backtick run as long as the opening one, so the fence is one longer than the longest
// run inside: text with two backticks in a row gets a fence of three.
std::string literal(std::string_view text) {
    if (!holdsMark(text) && !startsABlock(text)) return std::string(text);
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    std::string fence(longest + 1, '`');
    // The space keeps a backtick at the edge from joining the fence. It goes on both sides even if
    // one edge needs it, since Markdown strips these spaces only when both are there.
    std::string filler = !text.empty() && (text.front() == '`' || text.back() == '`') ? " " : "";
    return fence + filler + std::string(text) + filler + fence;
}

std::string literalPath(std::string_view path) {
    // A leading '~' is how displayPath() writes the home folder, so it does not count as a mark
    // here: "~/work" stays plain, while "~/my_app" is wrapped whole for its underscore.
    std::string_view rest = !path.empty() && path.front() == '~' ? path.substr(1) : path;
    if (holdsMark(rest) || startsABlock(path)) return literal(path);
    return std::string(path);
}

std::string displayPath(std::string_view path, std::string_view home) {
    const std::string h = FilePathText::trimmed(home);
    // An empty home would pass the prefix test below for every absolute path and turn "/usr" into
    // "~/usr"; a home of "/" would show the root as "~".
    if (h.empty() || h == "/") return std::string(path);
    if (path == h) return "~";
    // The slash test stops a match in the middle of a name: with the home "/home/me",
    // "/home/me/api" becomes "~/api" but "/home/mex/api" stays. The size test comes first so that
    // path[h.size()] exists.
    if (path.size() > h.size() && path.starts_with(h) && path[h.size()] == '/') {
        return "~" + std::string(path.substr(h.size()));
    }
    return std::string(path);
}

// A second part with a line break starts on its own line, so its first line is not run together
// with the sentence before it.
std::string joined(std::string_view first, std::string_view second) {
    bool breaks = std::any_of(second.begin(), second.end(), [](char c) { return c == '\n' || c == '\r'; });
    return std::string(first) + (breaks ? "\n" : " ") + std::string(second);
}

std::string titled(std::string_view title) {
    // A title that literal() has wrapped begins with a backtick, and the code span already sets it
    // off, so it gets no quotation marks.
    if (title.starts_with("`")) return std::string(title);
    return fmt::format("'{}'", title);
}

std::string alreadyRunning(std::string_view name) {
    return fmt::format("Already running. It's '{}' in your Code list.", name);
}

std::string resumed(std::string_view title, std::string_view folder, std::string_view name) {
    return fmt::format("Resumed {} ({}). It's back in your Code list as '{}'.", titled(title), folder, name);
}

std::string resumedUnderItsName(std::string_view title, std::string_view folder) {
    return fmt::format("Resumed {} ({}). It's back in your Code list under the name it already had.", titled(title),
                       folder);
}

std::string resumedInNewEntry(std::string_view title, std::string_view folder) {
    return fmt::format("Resumed {} ({}). It's in your Code list now.", titled(title), folder);
}

std::string resuming(std::string_view name) {
    return fmt::format("Starting. It should be back in your Code list in a moment, as '{}'.", name);
}

std::string runningOutsideKestrow(std::string_view title) {
    return fmt::format(
        "{} is running in a terminal Moorwick didn't start. Continue it there, or from its own entry in your Code list.",
        titled(title));
}

std::string cannotResume(std::string_view title, std::string_view reason) {
    return fmt::format("{} can't be resumed. {}", titled(title), sentence(reason));
}

std::string folderGone(std::string_view title) {
    return fmt::format(
        "The folder of {} is gone. Locate Folder\u2026 or Resume in Another Folder\u2026 is at the Mac.", titled(title));
}

std::string notAnswering(std::string_view machine) { return fmt::format("{} isn't answering.", machine); }

std::string resumeFailed(std::string_view title, std::string_view reason) {
    return fmt::format("Couldn't resume {}. {}", titled(title), sentence(reason));
}

// Trims the reason and adds a full stop unless it already ends like a sentence: "no such file"
// becomes "no such file." and "Try again?" stays. A blank reason stays empty and does not become a
// lone stop.
std::string sentence(std::string_view reason) {
    std::string trimmed = text::trimmed(reason);
    if (trimmed.empty()) return trimmed;
    // The endings are compared as strings because the ellipsis takes more than one byte in UTF-8.
    for (std::string_view stop : {".", "?", "!", "\u2026"}) {
        if (trimmed.ends_with(stop)) return trimmed;
    }
    return trimmed + ".";
}

}  // namespace ConsoleReplies

namespace ListWords {

// Gives "a", "a and b" or "a, b and c". One name returns early, as its empty head would otherwise
// produce " and a".
std::string joined(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    if (names.size() == 1) return names.front();
    std::vector<std::string> head(names.begin(), names.end() - 1);
    return text::joined(head, ", ") + " and " + names.back();
}

}  // namespace ListWords

}  // namespace kestrow
