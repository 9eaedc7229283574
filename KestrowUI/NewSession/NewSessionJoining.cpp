/*
 * Finds the git directory a folder belongs to, matches the folder against the user projects, and
 * writes the chosen memberships to the session store. The search climbs from the folder towards
 * the root: a ".git" folder answers at once, while a ".git" file is followed through its gitdir
 * line and then the "commondir" file of the directory it names. The directory found is passed to
 * choices() beside the folder's own key, so the project rules can match on either. join() needs
 * the session's key and does its writes in the background, one at a time. The project list is held
 * by reference and must outlive the object.
 */
#include "KestrowUI/NewSession/NewSessionJoining.h"

#include "KestrowBase/WholeFile.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// The whole of a small regular file; none for anything else (a FIFO, a device, a folder, a file
// too large to be what git writes there), so a read can never block.
std::optional<std::string> smallFile(const fs::path& path) {
    // The overloads taking an error code report failure without throwing. The status follows
    // symbolic links, so a link to a regular file is read as well.
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    // The size is checked before any byte is read; a file of exactly 4096 bytes is still accepted.
    const auto size = fs::file_size(path, error);
    if (error || size > NewSessionJoining::largestGitFile) return std::nullopt;
    return wholeFile(path);
}

// The length of the line break at `at` (0 for none): LF, CR, CR LF, VT, FF, NEL, LS and PS.
std::size_t lineBreakAt(const std::string& text, std::size_t at) {
    // Plain char may be signed, and then a byte such as 0xC2 would be negative and match none of
    // the comparisons below.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // CR LF counts as one break of two bytes, so the LF is not met again as a break of its own.
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const unsigned char last = static_cast<unsigned char>(text[at + 2]);
        if (last == 0xA8 || last == 0xA9) return 3;
    }
    return 0;
}

// Splits at every break and drops empty lines, so "\n\ngitdir: a\r\n" gives the single line
// "gitdir: a". Text after the last break still counts as a line.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < text.size();) {
        if (const auto length = lineBreakAt(text, at)) {
            if (!line.empty()) lines.push_back(std::move(line));
            // A moved-from string has unspecified contents, so it is emptied before the next line
            // is gathered.
            line.clear();
            at += length;
        } else {
            line += text[at++];
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// The length of a horizontal space at `at` (0 for none): space, tab and the Unicode space
// separators (no-break, ogham, the en to hair spaces, narrow no-break, medium mathematical,
// ideographic).
std::size_t horizontalSpaceAt(const std::string& text, std::size_t at) {
    // Reads past the end give 0, which matches no lead or continuation byte; a sequence cut off by
    // the end of the text is therefore not taken for a space.
    const auto byte = [&](std::size_t offset) {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
    };
    const unsigned char c = byte(0);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && byte(1) == 0xA0) return 2;
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
    if (c == 0xE2 && byte(1) == 0x80 && ((byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xAF)) return 3;
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
    return 0;
}

// Trims horizontal spaces at both ends. A space of several bytes is found going forwards, so the
// end is trimmed by scanning the whole text once.
std::string trimmedHorizontally(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto length = horizontalSpaceAt(text, begin);
        if (length == 0) break;
        begin += length;
    }
    // The end moves only past bytes that are not spaces, so inner spaces stay and trailing ones
    // fall off: for " a b " begin is 1, end stops at 4 and the result is "a b".
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        if (const auto length = horizontalSpaceAt(text, at)) {
            at += length;
        } else {
            ++at;
            end = at;
        }
    }
    return text.substr(begin, end - begin);
}

bool isWhitespaceOrNewline(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Unlike trimmedHorizontally() this also removes line breaks, which the one-line "commondir" file
// usually ends with, but it knows ASCII whitespace only.
std::string trimmedWhitespace(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isWhitespaceOrNewline(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isWhitespaceOrNewline(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// The path of `text` taken from `base` when relative, standardised, without trailing "/".
std::string resolvedFrom(const std::string& base, const std::string& text) {
    const std::string joined = text.starts_with('/') ? text : base + "/" + text;
    return ProjectKey::canonical(fs::path(joined));
}

// What a ".git" file names: the common directory of the git directory it points at.
std::optional<std::string> fromGitFile(const std::string& folder, const fs::path& gitFile) {
    // For a worktree /w/feature whose file says "gitdir: /r/.git/worktrees/feature", with "../.."
    // in that directory's "commondir", the result is /r/.git. Only the first non-empty line is
    // looked at.
    const auto text = smallFile(gitFile);
    if (!text) return std::nullopt;
    const auto lines = nonEmptyLines(*text);
    static const std::string prefix = "gitdir:";
    if (lines.empty() || !lines.front().starts_with(prefix)) return std::nullopt;
    const std::string named = trimmedHorizontally(lines.front().substr(prefix.size()));
    if (named.empty()) return std::nullopt;
    const std::string gitDirectory = resolvedFrom(folder, named);
    const auto commondir = smallFile(fs::path(gitDirectory) / "commondir");
    const std::string common = commondir ? trimmedWhitespace(*commondir) : std::string();
    // Without a usable "commondir" the git directory is its own common directory. Otherwise a
    // relative entry is resolved against the git directory, not against the folder holding the
    // ".git" file.
    if (common.empty()) return gitDirectory;
    return resolvedFrom(gitDirectory, common);
}

}  // namespace

std::vector<NewSessionJoining::Choice> NewSessionJoining::choices(const std::optional<UserProjectID>& fromProject,
                                                                  const std::optional<ProjectKey>& folder,
                                                                  const std::optional<std::string>& commonGitDirectory) const {
    std::vector<Choice> result;
    if (fromProject) {
        if (auto project = projects_.project(*fromProject); project && !project->isArchived()) {
            result.push_back(Choice{*project, false});
        }
    }
    // Without a folder no rule can apply, so at most the project started from is offered.
    if (!folder) return result;
    for (auto& project : projects_.adding(*folder, commonGitDirectory)) {
        auto same = std::find_if(result.begin(), result.end(),
                                 [&](const Choice& choice) { return choice.project.id == project.id; });
        // A project already offered keeps its first place and only changes to byRule. Started from
        // P, with rules matching A and P, the result is P then A, both by rule.
        if (same != result.end()) {
            *same = Choice{std::move(project), true};
        } else {
            result.push_back(Choice{std::move(project), true});
        }
    }
    return result;
}

// The predicate receives the machine of each rule's folder, none meaning this computer. The answer
// is none when it accepts no folder at all.
std::optional<ProjectKey> NewSessionJoining::startFolder(const UserProject& project,
                                                         const std::function<bool(const std::optional<MachineID>&)>& shows) {
    std::vector<ProjectKey> kept;
    for (const auto& rule : project.folders) {
        if (shows(rule.folder.machine())) kept.push_back(rule.folder);
    }
    if (kept.empty()) return std::nullopt;
    if (project.lastFolder) {
        for (const auto& folder : kept) {
            // The last folder counts only while it is still among the accepted rule folders; one
            // that was removed or is on a hidden machine gives way to the first accepted folder.
            if (folder.rawValue() == project.lastFolder->rawValue()) return folder;
        }
    }
    return kept.front();
}

std::optional<std::string> NewSessionJoining::readCommonGitDirectory(const fs::path& folder) {
    std::string current = FilePaths::key(FilePaths::standardized(folder));
    // The climb ends at "/", which only an absolute path is sure to reach.
    if (!current.starts_with('/')) return std::nullopt;
    for (;;) {
        const fs::path entry = fs::path(current) / ".git";
        std::error_code error;
        // The error code only keeps this call from throwing. An entry whose status can't be
        // determined counts as neither a directory nor existing, so the climb goes on.
        const auto status = fs::status(entry, error);
        if (fs::is_directory(status)) return FilePaths::key(entry);
        // The nearest ".git" decides even when it can't be used: the search then ends with none
        // instead of going on to a repository further out.
        if (fs::exists(status)) return fromGitFile(current, entry);
        // Tested after the lookup, so "/.git" is tried too before giving up.
        if (current == "/") return std::nullopt;
        current = FilePathText::parent(current);
    }
}

// The recorded directory wins and saves the disk read. A folder on another machine can't be read
// from here, so without a record it has none.
std::optional<std::string> NewSessionJoining::commonGitDirectory(const ProjectKey& key, const std::optional<ProjectRef>& known,
                                                                 const Reader& read) {
    if (known && known->commonGitDirectory) return FilePaths::key(*known->commonGitDirectory);
    if (!key.machine()) return read(fs::path(key.path()) / "");
    return std::nullopt;
}

namespace {

// The failure's text, none when the write succeeded.
QCoro::Task<std::optional<std::string>> writeMembership(std::shared_ptr<SessionStore> store, SessionKey key, bool member,
                                                        UserProjectID project, Date when) {
    // Everything is captured by value because the write runs in the background, away from this
    // coroutine's locals.
    auto membership = [store, key, project, member, when] { store->setMembership(member, {key}, project, when); };
    try {
        co_await inBackground(membership);
    } catch (const CancellationError&) {
        // Cancellation is not a failed write: it is passed on and ends join() with the remaining
        // writes undone, whereas other exceptions become a text and the loop continues.
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("a project membership could not be written: {}", Private{std::string(error.what())});
        co_return std::string(error.what());
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<std::vector<std::string>> NewSessionJoining::join(SessionKey key, std::vector<UserProjectID> projects,
                                                              std::vector<UserProjectID> keptOut, Date at,
                                                              std::shared_ptr<SessionStore> store) {
    std::vector<std::string> failures;
    for (std::size_t index = 0; index < projects.size(); ++index) {
        // The offset follows the place in the list, not the number of successes. Three projects
        // joined at T get T, T+1 ms and T+2 ms, and if the second write fails the third still gets
        // T+2 ms.
        auto write = writeMembership(store, key, true, projects[index], at + std::chrono::milliseconds(index));
        if (auto failure = co_await std::move(write)) failures.push_back(std::move(*failure));
    }
    // Kept-out projects are written explicitly as non-members, after the joined ones, and their
    // failures land in the same list.
    for (const auto& project : keptOut) {
        auto write = writeMembership(store, key, false, project, at);
        if (auto failure = co_await std::move(write)) failures.push_back(std::move(*failure));
    }
    co_return failures;
}

}  // namespace kestrow
