/*
 * Builds the shell scripts that create, move and remove one entry on a machine, and reads back
 * what they print. A builder puts shared shell functions in front of its own steps, which print
 * one word for the outcome and stop at the first refusal. Paths are resolved first, then checked
 * against the protected roots, and only then is anything changed, so the checks see the path that
 * the change will use. The two landed scripts change nothing: they look at what is there now and
 * answer none when that proves nothing. The parsers turn refusals into ProjectFileError, and
 * isCutAnswer picks out the errors that leave the outcome open.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/FilePathText.h"

#include <chrono>

namespace kestrow::RemoteFileScripts {

namespace {

using namespace std::chrono_literals;

// isCutAnswer recognises this text and the next by comparing them, so parseCreate has to throw
// these very constants.
constexpr const char* createStatLost = "the file was made, but its stat did not come back";
constexpr const char* createSilent = "the create did not answer";

std::string patterns(const std::vector<std::string>& roots, const RemoteFileDialect& dialect) {
    return protectedPatterns(roots, !dialect.isCaseSensitive);
}

// Defines ks_id, which prints device and inode as one pair, so two spellings of one entry give
// equal text. Neither form follows a link in the last component: a link is identified as itself,
// not as its target.
std::string idFunction(const RemoteFileDialect& dialect) {
    if (dialect.flavour == RemoteFileDialect::Flavour::bsd) {
        return "ks_id() { stat -f '%d:%i' -- \"$1\" 2>/dev/null; }\n";
    }
    return "ks_id() { find -P -- \"$1\" -maxdepth 0 -printf '%D:%i' 2>/dev/null; }\n";
}

// Works byte by byte on ASCII letters. Names that differ only in the case of other letters
// therefore stay different here, and move treats them as two names.
std::string lowered(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        c = kestrow::text::asciiLowered(c);
    }
    return lower;
}

// Resolves the parent alone and appends the name as given, so a link already standing at that name
// counts as an existing entry and is not followed.
RemoteFileRequest<FileStat> create(const std::string& path, const std::vector<std::string>& roots,
                                   const RemoteFileDialect& dialect, bool folder) {
    checkPlain(path);
    std::string body = prelude() + statFunctions(dialect) + statAnswerFunction() + resolveFunction(dialect);
    body += "ks_resolve " + shellWord(FilePathText::parent(path)) + " || { printf 'denied\\t\\n'; exit 0; }\n";
    // Dropping a trailing slash keeps the root folder right: "/" and "new.txt" give "/new.txt",
    // while "/srv/app" gives "/srv/app/new.txt".
    body += "ks_f=${ks_r%/}/" + shellWord(FilePathText::name(path)) + "\n";
    // The protected patterns compare text, so a path that still holds a "." or ".." step is
    // refused before they are tried.
    body += "case $ks_f in */../*|*/./*) printf 'denied\\t\\n'; exit 0 ;; esac\n";
    body += "case $ks_f in " + patterns(roots, dialect) + ") printf 'protected\\n'; exit 0 ;; esac\n";
    // The -h test is needed beside -e, which follows links and is false for a link whose target is
    // gone.
    body += "if [ -e \"$ks_f\" ] || [ -h \"$ks_f\" ]; then printf 'exists\\n'; exit 0; fi\n";
    body += std::string("ks_e=$(mkdir -p -- \"${ks_f%/*}/\" 2>&1) || { ") + deniedAnswer + "; exit 0; }\n";
    // The create itself must fail on a taken name, since one can appear after the check above.
    // Plain mkdir does so, and set -C does it for the redirect. The inner parentheses keep set -C
    // from reaching the rest of the script.
    body += folder ? "if ! ks_e=$(mkdir -- \"$ks_f\" 2>&1); then\n" : "if ! ks_e=$( (set -C; true > \"$ks_f\") 2>&1 ); then\n";
    // A failed create is looked at again, to tell a name taken in the meantime from a folder that
    // can't be written.
    body += std::string("  if [ -e \"$ks_f\" ] || [ -h \"$ks_f\" ]; then printf 'exists\\n'; else ") + deniedAnswer + "; fi\n";
    body += "  exit 0\nfi\n";
    // set -C only guards regular files, so a redirect into something like a device can succeed.
    // The kind is checked before the entry is claimed as made.
    body += folder ? "{ [ -d \"$ks_f\" ] && [ ! -h \"$ks_f\" ]; } || { printf 'exists\\n'; exit 0; }\n"
                   : "{ [ -f \"$ks_f\" ] && [ ! -h \"$ks_f\" ]; } || { printf 'exists\\n'; exit 0; }\n";
    // The word goes out before the stat, so an answer that ends here still tells parseCreate that
    // the entry was made.
    body += "printf 'created\\n'\nks_stat \"$ks_f\"\nprintf 'end\\n'";
    return {RemoteScript::make(std::move(body), startMark()), 15s, 65'536, std::nullopt,
            [dialect](const RemoteRunResult& result) { return parseCreate(result, dialect); }};
}

// Turns the first line of a refusal into its error and never returns. A denied line may carry a
// reason after its tab, and act only fills the message for an unknown line.
[[noreturn]] void refusal(const std::string& line, std::string_view act) {
    if (line == "exists") throw ProjectFileError::exists();
    if (line == "protected") throw ProjectFileError::protectedData();
    if (line == "none") throw ProjectFileError::failed("it is no longer there");
    if (line == "nofolder") throw ProjectFileError::failed("the folder it would go into is not there");
    if (line == "inside") throw ProjectFileError::failed("a folder can't be moved into itself");
    if (line == "denied" || line.starts_with("denied\t")) throw ProjectFileError::failed(deniedWords(line));
    throw ProjectFileError::failed("the " + std::string(act) + " answered something else");
}

}  // namespace

RemoteFileRequest<FileStat> createEmpty(const std::string& path, const std::vector<std::string>& protectedRoots,
                                        const RemoteFileDialect& dialect) {
    return create(path, protectedRoots, dialect, false);
}

RemoteFileRequest<FileStat> createFolder(const std::string& path, const std::vector<std::string>& protectedRoots,
                                         const RemoteFileDialect& dialect) {
    return create(path, protectedRoots, dialect, true);
}

RemoteFileRequest<FileMove> move(const std::string& source, const std::string& destination,
                                 const std::vector<std::string>& protectedRoots, const RemoteFileDialect& dialect) {
    checkPlain(source);
    checkPlain(destination);
    const bool folding = !dialect.isCaseSensitive;
    // The source has to be settled first: resolving the destination below sets ks_r anew.
    std::string body = prelude() + resolveFunction(dialect) + idFunction(dialect) +
                       entryChecks(source, protectedRoots, dialect);
    body += "ks_resolve " + shellWord(FilePathText::parent(destination)) + " || { printf 'denied\\t\\n'; exit 0; }\n";
    body += "ks_t=${ks_r%/}/" + shellWord(FilePathText::name(destination)) + "\n";
    body += "case $ks_t in */../*|*/./*) printf 'denied\\t\\n'; exit 0 ;; esac\n";
    body += "case $ks_t in " + patterns(protectedRoots, dialect) + ") printf 'protected\\n'; exit 0 ;; esac\n";
    body += "if [ ! -e \"$ks_f\" ] && [ ! -h \"$ks_f\" ]; then printf 'none\\n'; exit 0; fi\n";
    // A move onto itself is answered as done without running mv. Further down, the test for a
    // taken target would refuse it.
    body += "if [ \"$ks_f\" = \"$ks_t\" ]; then printf 'renamed\\n%s\\000%s\\000' \"$ks_f\" \"$ks_t\"; exit 0; fi\n";
    // Unlike create, a move makes no parent folders.
    body += "[ -d \"${ks_t%/*}/\" ] || { printf 'nofolder\\n'; exit 0; }\n";
    // The target is lowered where names fold case, so ks_h has to be in the same form for the next
    // test to match. With ks_h as /srv/a, the target /srv/a/b is inside it and /srv/ab is not,
    // because of the slash in the pattern.
    body += folding ? "ks_u=$(printf '%s' \"$ks_t\" | tr '[:upper:]' '[:lower:]')\n" : "ks_u=$ks_t\n";
    body += "case $ks_u in \"$ks_h\"/*) printf 'inside\\n'; exit 0 ;; esac\n";
    body += "ks_same=\n";
    const std::string from = FilePathText::name(source), to = FilePathText::name(destination);
    // A rename that changes only case, such as readme.md to README.md, finds its own entry at the
    // target when names fold. It passes only if both paths have the same parent and the same
    // ks_id; a different entry there still answers exists.
    if (folding && from != to && lowered(from) == lowered(to)) {
        body += "if [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; then\n"
                "  if [ \"${ks_f%/*}\" = \"${ks_t%/*}\" ] && [ \"$(ks_id \"$ks_f\")\" = \"$(ks_id \"$ks_t\")\" ]; then "
                "ks_same=1; else printf 'exists\\n'; exit 0; fi\n"
                "fi\n";
    } else {
        body += "if [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; then printf 'exists\\n'; exit 0; fi\n";
    }
    // The case-only rename uses -f, as -n would stop at the target that is the source itself.
    // Otherwise -n protects a target that appears after the check, and -T stops mv from moving the
    // source into a folder of that name.
    body += std::string("if [ -n \"$ks_same\" ]; then ks_e=$(mv -f -- \"$ks_f\" \"$ks_t\" 2>&1); else ks_e=$(mv ") +
            (dialect.moveRefusesFolders ? "-n -T" : "-n") + " -- \"$ks_f\" \"$ks_t\" 2>&1); fi\n";
    body += "ks_s=$?\n";
    // With -n, mv can skip the move and still report success, so a source that is still there is
    // what counts. The case-only rename is left out, because its old spelling goes on finding the
    // entry.
    body += "if [ -z \"$ks_same\" ] && { [ -e \"$ks_f\" ] || [ -h \"$ks_f\" ]; }; then\n";
    body += std::string("  if [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; then printf 'exists\\n'; else ") + deniedAnswer + "; fi\n";
    body += "  exit 0\nfi\n";
    body += std::string("[ \"$ks_s\" = 0 ] || { ") + deniedAnswer + "; exit 0; }\n";
    // A path may contain a newline but not a NUL, so each path ends in NUL: "renamed", a newline,
    // "/srv/a", NUL, "/srv/b", NUL.
    body += "printf 'renamed\\n%s\\000%s\\000' \"$ks_f\" \"$ks_t\"";
    // A move between file systems copies the data, which can take far longer than the checks do.
    return {RemoteScript::make(std::move(body), startMark()), 300s, 65'536, std::nullopt, parseMove};
}

// Tells from the present state whether a move took effect: the source must be gone and the target
// there. After a case-only rename on a machine that folds names, the old spelling is still found,
// so the answer is unknown.
RemoteFileRequest<std::optional<FileMove>> moveLanded(const std::string& source, const std::string& destination,
                                                      const RemoteFileDialect& dialect) {
    checkPlain(source);
    checkPlain(destination);
    std::string body = prelude() + resolveFunction(dialect);
    body += "ks_resolve " + shellWord(FilePathText::parent(source)) + " || { printf 'unknown\\n'; exit 0; }\n";
    body += "ks_f=${ks_r%/}/" + shellWord(FilePathText::name(source)) + "\n";
    body += "ks_resolve " + shellWord(FilePathText::parent(destination)) + " || { printf 'unknown\\n'; exit 0; }\n";
    body += "ks_t=${ks_r%/}/" + shellWord(FilePathText::name(destination)) + "\n";
    body += "if [ ! -e \"$ks_f\" ] && [ ! -h \"$ks_f\" ] && { [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; }; then\n"
            "  printf 'renamed\\n%s\\000%s\\000' \"$ks_f\" \"$ks_t\"\n"
            "else\n"
            "  printf 'unknown\\n'\n"
            "fi";
    return {RemoteScript::make(std::move(body), startMark()), 15s, 65'536, std::nullopt,
            [](const RemoteRunResult& result) -> std::optional<FileMove> {
                // Unknown, empty or foreign output gives none, but an answer that starts well and
                // is then cut still throws from parseMove.
                if (!viewOf(result.output).starts_with("renamed\n")) return std::nullopt;
                return parseMove(result);
            }};
}

RemoteFileRequest<FileRemoval> remove(const std::string& path, const std::vector<std::string>& protectedRoots,
                                      const RemoteFileDialect& dialect) {
    checkPlain(path);
    std::string body = prelude() + resolveFunction(dialect) + entryChecks(path, protectedRoots, dialect);
    body += "if [ ! -e \"$ks_f\" ] && [ ! -h \"$ks_f\" ]; then printf 'none\\n'; exit 0; fi\n";
    // The exit status of rm is not used; whether the entry is still there decides. A link is
    // removed itself and its target is left alone.
    body += "ks_e=$(rm -rf -- \"$ks_f\" 2>&1)\n";
    body += std::string("if [ -e \"$ks_f\" ] || [ -h \"$ks_f\" ]; then ") + deniedAnswer + "; exit 0; fi\n";
    body += "printf 'removed\\n%s\\000' \"$ks_f\"";
    return {RemoteScript::make(std::move(body), startMark()), 300s, 65'536, std::nullopt, parseRemove};
}

// An absent entry counts as removed, even if it was gone before the removal ran.
RemoteFileRequest<std::optional<FileRemoval>> removeLanded(const std::string& path, const RemoteFileDialect& dialect) {
    checkPlain(path);
    std::string body = prelude() + resolveFunction(dialect);
    body += "ks_resolve " + shellWord(FilePathText::parent(path)) + " || { printf 'unknown\\n'; exit 0; }\n";
    body += "ks_f=${ks_r%/}/" + shellWord(FilePathText::name(path)) + "\n";
    body += "if [ ! -e \"$ks_f\" ] && [ ! -h \"$ks_f\" ]; then printf 'removed\\n%s\\000' \"$ks_f\"; else printf 'unknown\\n'; fi";
    return {RemoteScript::make(std::move(body), startMark()), 15s, 65'536, std::nullopt,
            [](const RemoteRunResult& result) -> std::optional<FileRemoval> {
                if (!viewOf(result.output).starts_with("removed\n")) return std::nullopt;
                return parseRemove(result);
            }};
}

FileStat parseCreate(const RemoteRunResult& result, const RemoteFileDialect& dialect) {
    std::vector<std::string> lines;
    for (const Bytes& line : completeLines(result.output)) lines.push_back(text::validUtf8(viewOf(line)));
    if (lines.empty()) throw ProjectFileError::failed(createSilent);
    if (lines[0] == "created") {
        std::optional<FileStat> stat;
        // An unreadable stat is swallowed here so that it ends in the same error as a missing one:
        // the entry exists, only its details are lost.
        try {
            if (lines.size() > 1) stat = statAnswer(lines[1], dialect);
        } catch (const ProjectFileError&) {
        }
        if (!stat) throw ProjectFileError::failed(createStatLost);
        return *stat;
    }
    if (lines[0] == "exists") throw ProjectFileError::exists();
    if (lines[0] == "protected") throw ProjectFileError::protectedData();
    if (lines[0].starts_with("denied\t")) throw ProjectFileError::failed(deniedWords(lines[0]));
    throw ProjectFileError::failed("the create answered something else");
}

// Reads the paths after a success word, or throws the refusal. For "renamed" and a count of 2, the
// pieces "/srv/a" and "/srv/b" come back in that order. The script prints the word only after the
// change, so errors past this point say that the act was done.
std::vector<std::string> changedPaths(const Bytes& output, std::string_view word, std::size_t count,
                                      std::string_view act) {
    const std::string opening = std::string(word) + "\n";
    if (viewOf(output).starts_with(opening)) {
        const std::vector<Bytes> pieces = nulParts(Bytes(output.begin() + static_cast<std::ptrdiff_t>(opening.size()), output.end()));
        if (pieces.size() < count) throw ProjectFileError::failed("the " + std::string(act) + " was done, but its answer was cut off");
        std::vector<std::string> paths;
        for (std::size_t index = 0; index < count; ++index) {
            const std::string path = stringOf(pieces[index]);
            if (!text::isValidUtf8(path) || !path.starts_with('/')) {
                throw ProjectFileError::failed("the " + std::string(act) + " was done, but its answer is not a path");
            }
            paths.push_back(path);
        }
        return paths;
    }
    const std::vector<Bytes> lines = completeLines(output);
    if (lines.empty()) throw ProjectFileError::failed("the " + std::string(act) + " did not answer");
    refusal(text::validUtf8(viewOf(lines[0])), act);
}

FileMove parseMove(const RemoteRunResult& result) {
    const std::vector<std::string> paths = changedPaths(result.output, "renamed", 2, "move");
    return {paths[0], paths[1]};
}

FileRemoval parseRemove(const RemoteRunResult& result) {
    return {FileRemoval::Way::deleted, changedPaths(result.output, "removed", 1, "removal").front()};
}

// Tells an answer that was lost from a real refusal, so that the outcome can be looked up instead
// of being taken as failed. It matches whole messages: rewording those thrown in changedPaths
// means rewording them here too.
bool isCutAnswer(const ProjectFileError& error) {
    if (error.kind() != ProjectFileError::Kind::failed) return false;
    const std::string& text = error.text();
    if (text == createSilent || text == createStatLost) return true;
    for (const char* act : {"the move", "the removal", "the copy"}) {
        if (text == std::string(act) + " did not answer" || text == std::string(act) + " was done, but its answer was cut off") {
            return true;
        }
    }
    return false;
}

}  // namespace kestrow::RemoteFileScripts
