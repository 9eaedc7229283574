/*
 * Lists a project's files for Open File in one script: from git where that works, otherwise by
 * walking the folder, all sent through gzip. The answer is a row of NUL-ended records, where a
 * word opens a section and a record starting with the request's token closes it with a status. The
 * parser follows the same order, and a list that was cut is shown as incomplete where it can be,
 * rather than thrown away.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowCore/Remote/GzipStreamDecoder.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/FilePathText.h"

#include <chrono>
#include <set>

namespace kestrow::RemoteFileScripts {

namespace {

using namespace std::chrono_literals;

// The script asks for one file more than this, so 20,001 paths mean that the folder holds more
// than are shown.
constexpr std::size_t walkLimit = 20'000;
constexpr const char* gitCut = "The repository lists more files than Open File can show.";

// Skipped folders are pruned, so find never goes into them. "." itself matches '.*', so without "!
// -path ." a walk that leaves out hidden files would prune its own starting folder. Only regular
// files are printed, not links.
std::string walkCommand(bool showingHidden) {
    std::string command = "find . ";
    if (!showingHidden) command += "! -path . -name '.*' -prune -o ";
    command += "-type d \\( ";
    bool first = true;
    for (const std::string& name : ProjectFileLister::skippedFolders()) {
        if (!first) command += " -o ";
        command += "-name " + shellWord(name);
        first = false;
    }
    return command + " \\) -prune -o -type f -print0 2>/dev/null";
}

struct Section {
    std::vector<Bytes> paths;
    // The text after the token in the end record, such as git's exit status; none if the records
    // ran out first.
    std::optional<std::string> status;
    // The record after the section's end record.
    std::size_t next = 0;
};

// With the records "git", "a.c" and the token with status 0, reading from 1 gives the path "a.c",
// the status "0" and 3 as next.
Section sectionOf(const std::vector<Bytes>& records, std::size_t from, const std::string& token) {
    Section section;
    const std::string end = token + "\t";
    for (std::size_t at = from; at < records.size(); ++at) {
        const std::string_view record = viewOf(records[at]);
        if (record.starts_with(end)) {
            section.status = std::string(record.substr(end.size()));
            section.next = at + 1;
            return section;
        }
        section.paths.push_back(records[at]);
    }
    section.next = records.size();
    return section;
}

// The paths git listed, less those its section of deleted files after them names (as far as that
// section came).
std::vector<Bytes> withoutGone(std::vector<Bytes> paths, const std::vector<Bytes>& records, std::size_t at,
                               const std::string& token) {
    // The records may end right after git's section, and the list then stays as it is.
    if (at >= records.size() || viewOf(records[at]) != "gone") return paths;
    const Section gone = sectionOf(records, at + 1, token);
    if (gone.paths.empty()) return paths;
    const std::set<Bytes> names(gone.paths.begin(), gone.paths.end());
    std::erase_if(paths, [&](const Bytes& path) { return names.contains(path); });
    return paths;
}

ProjectFileListing listingOf(const std::vector<Bytes>& records, bool walked, bool complete, const std::string& cutNotice,
                             bool showingHidden) {
    ProjectFileListing listing;
    std::size_t unshown = 0;
    for (const Bytes& record : records) {
        // A name that isn't UTF-8 can't be shown as text; it is counted for the notice instead.
        std::string path = stringOf(record);
        if (!text::isValidUtf8(path)) {
            ++unshown;
            continue;
        }
        // The walk prints "./src/a.c" where git prints "src/a.c"; both end up in git's form.
        if (walked && path.starts_with("./")) path.erase(0, 2);
        if (path.empty()) continue;
        const std::string name = FilePathText::name(path);
        // These names are dropped even when hidden files are shown.
        if (ProjectDirectory::isAlwaysHidden(name) || ProjectDirectory::isTransient(name)) continue;
        if (!showingHidden && ProjectFileLister::isHiddenPath(path)) continue;
        listing.paths.push_back(std::move(path));
    }
    // A cut list takes the cut notice, even if it also holds names that can't be shown.
    if (!complete) {
        listing.isComplete = false;
        listing.notice = cutNotice;
    } else if (unshown > 0) {
        listing.isComplete = false;
        listing.notice = unshown == 1 ? "1 name can't be shown" : std::to_string(unshown) + " names can't be shown";
    }
    return listing;
}

}  // namespace

RemoteFileRequest<ProjectFileListing> listProject(const std::string& folder, bool showingHidden,
                                                  const RemoteFileDialect& dialect) {
    checkAbsolute(folder);
    const std::string token = RemoteToken::make("KESTROW_LIST_");
    std::string body = prelude();
    // Nobody can type an answer here and listing should only read: git takes no optional locks,
    // fetches no missing objects and asks for no password.
    body += "GIT_OPTIONAL_LOCKS=0; GIT_NO_LAZY_FETCH=1; GIT_TERMINAL_PROMPT=0\n"
            "export GIT_OPTIONAL_LOCKS GIT_NO_LAZY_FETCH GIT_TERMINAL_PROMPT\n"
            "{\n"
            "if cd -- " + shellWord(folder) + " 2>/dev/null; then\n"
            "  ks_gs=127\n";
    // Without git the status stays 127, and the walk below runs as it does when git fails.
    if (dialect.git) {
        // As the local git service: a file-system monitor configured in the repository never starts.
        body += "  printf 'git\\000'\n";
        body += "  " + shellWord(*dialect.git) +
                " -c core.fsmonitor=false ls-files -z --cached --others --exclude-standard --deduplicate 2>/dev/null; "
                "ks_gs=$?\n";
        // The status was stored straight after git ran, before a printf could replace it. It
        // closes the section and decides whether the walk runs.
        body += "  printf '%s\\t%s\\000' '" + token + "' \"$ks_gs\"\n";
        // The index still holds what was removed or renamed since the last commit: those are
        // named apart, so that Open File lists only what is there.
        body += "  if [ \"$ks_gs\" = 0 ]; then\n"
                "    printf 'gone\\000'\n"
                "    " + shellWord(*dialect.git) + " -c core.fsmonitor=false ls-files -z --deleted 2>/dev/null\n"
                "    printf '%s\\t%s\\000' '" + token + "' \"$?\"\n"
                "  fi\n";
    }
    body += "  if [ \"$ks_gs\" != 0 ]; then\n";
    // The home folder and those above it are never walked; the script answers with a word instead.
    if (!isHomeOrAbove(folder, dialect.home)) {
        body += "    printf 'walk\\000'\n";
        body += "    " + walkCommand(showingHidden) + " | " + capNUL(walkLimit + 1, dialect) + "\n";
        // The 0 is fixed and says nothing of how find fared. The record's presence shows that the
        // script got past the walk.
        body += "    printf '%s\\t0\\000' '" + token + "'\n";
    } else {
        body += "    printf 'home\\000'\n";
    }
    // The braces send every branch through one gzip, so even "missing" arrives compressed.
    body += "  fi\n"
            "else\n"
            "  printf 'missing\\000'\n"
            "fi\n"
            "} | gzip -1\n";
    return {RemoteScript::make(std::move(body), startMark()), 30s, 16'777'216, std::nullopt,
            [token, showingHidden](const RemoteRunResult& result) {
                return parseProjectList(result, token, showingHidden);
            }};
}

ProjectFileListing parseProjectList(const RemoteRunResult& result, const std::string& token, bool showingHidden) {
    Bytes data;
    bool whole = false;
    GzipStreamDecoder decoder;
    try {
        data = decoder.decode(result.output);
        // True only if the compressed stream reached its end and the output wasn't truncated;
        // otherwise the last section may be short.
        whole = decoder.isAtEnd() && !result.isTruncated;
    } catch (const GzipStreamDecoder::Failure&) {
        data.clear();
    }
    if (data.empty()) throw ProjectFileError::failed("Open File's list did not read");
    const std::vector<Bytes> records = nulParts(data);
    if (records.empty()) throw ProjectFileError::failed("Open File's list stopped before it began");
    std::string first = text::validUtf8(viewOf(records[0]));
    if (first == "missing") throw ProjectFileError::failed("The project's folder is not there.");
    std::size_t at = 0;
    if (first == "git") {
        const Section git = sectionOf(records, 1, token);
        // Git's list was cut before its status, so what did arrive is shown as incomplete.
        if (!git.status) return listingOf(git.paths, false, false, gitCut, showingHidden);
        if (*git.status == "0") return listingOf(withoutGone(git.paths, records, git.next, token), false, whole, gitCut, showingHidden);
        // Git failed and nothing came after it, so there is no walk to fall back on.
        if (git.next >= records.size()) {
            throw ProjectFileError::failed(whole ? "Open File's list stopped after git" : "Open File's list was cut off.");
        }
        at = git.next;
    }
    // This is the first record, or the one after git's section if git was tried and failed.
    const std::string word = text::validUtf8(viewOf(records[at]));
    if (word == "home") {
        return {{}, false, "Open File doesn\u2019t list the home folder. Use the file panel to find files here."};
    }
    if (word != "walk") throw ProjectFileError::failed("Open File's list answered something else");
    Section walk = sectionOf(records, at + 1, token);
    bool complete = whole && walk.status.has_value();
    // The end record still follows a capped walk, so the count has to show the cut: 20,001 paths
    // are trimmed to 20,000 and marked incomplete.
    if (walk.paths.size() > walkLimit) {
        walk.paths.resize(walkLimit);
        complete = false;
    }
    return listingOf(walk.paths, true, complete,
                     "Only the first " + grouped(walkLimit) + " files of this folder are listed.", showingHidden);
}

}  // namespace kestrow::RemoteFileScripts
