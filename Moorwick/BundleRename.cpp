/*
 * Gathers facts about the running copy and the entries beside it, decides what may happen to them,
 * and makes the changes on disk. The decisions in reconciling and step depend on their arguments
 * alone; situation, sibling and serverAnswers supply the facts, while rename and removeFormerLink
 * act. No state is kept between calls, so an answer holds for the moment it was read, and the move
 * itself guards against a name taken since. An unclear server answer counts as running, and launch
 * settings that cannot be read keep the old link in place.
 */
#include "Moorwick/BundleRename.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Text.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "Moorwick/ApplicationsCopy.h"
#include "Moorwick/FileEntries.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

using FileEntries::entryExists;
using FileEntries::entryPath;

// For "/opt/Kestrow/" parent_path alone would give "/opt/Kestrow", the copy itself, so the entry
// path is taken first.
fs::path folderOf(const fs::path& location) {
    return entryPath(location).parent_path();
}

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// Every "/" of the text written as "\/", the way a JSON writer that escapes slashes writes it.
std::string slashesEscaped(std::string_view text) {
    std::string escaped;
    for (char character : text) {
        if (character == '/') {
            escaped += "\\/";
        } else {
            escaped.push_back(character);
        }
    }
    return escaped;
}

// Every link of the path resolved, the rest standardised; none when a link cannot be resolved.
std::optional<fs::path> resolved(const fs::path& location) {
    std::error_code error;
    fs::path result = fs::canonical(entryPath(location), error);
    if (error) {
        return std::nullopt;
    }
    return result;
}

}  // namespace

// Members are initialised in the order the class declares them: call_ takes the moved text first,
// and both descriptions read call_, since the parameter has been moved from by then.
BundleRename::CallFailed::CallFailed(std::string call, std::int32_t code)
    : call_(std::move(call)),
      code_(code),
      errorDescription_("The system call " + call_ + " failed: " + errorText(code) + "."),
      description_(call_ + ": " + errorText(code)) {}

bool BundleRename::isCurrentName(std::string_view entry) {
    return entry == name;
}

// "kestrow" and "KESTROW" count as well.
bool BundleRename::isFormerName(std::string_view entry) {
    return text::caseFolded(entry) == text::caseFolded(formerName);
}

// -- The second copy.

BundleRename::Reconciling BundleRename::reconciling(std::string_view runningAs, std::optional<std::int64_t> build,
                                                    const Beside& beside, bool serverRunning) {
    // Without a build number of its own the running copy cannot claim to be the newer one. Held
    // sessions also rule out discarding, as their settings may name programs inside the other
    // folder.
    if (!build || !beside.isCopy || serverRunning) {
        return Reconciling::none;
    }
    // An unreadable build of the other copy counts as the oldest there can be.
    const std::int64_t other = beside.build.value_or(std::numeric_limits<std::int64_t>::min());
    // The current name wins a tie and the former name does not: with build 210 on both sides,
    // "Moorwick" discards "Kestrow", while "Kestrow" leaves "Moorwick" alone. Two equal copies
    // therefore cannot discard each other.
    if (isCurrentName(runningAs)) {
        return *build >= other ? Reconciling::discardOther : Reconciling::none;
    }
    if (isFormerName(runningAs)) {
        return other < *build ? Reconciling::discardOther : Reconciling::none;
    }
    return Reconciling::none;
}

void BundleRename::reconcile(const fs::path& location, bool serverRunning, const Discarding& discarding) {
    std::optional<fs::path> other = sibling(location);
    if (!other) {
        return;
    }
    // sibling has already checked that the other entry is a real folder with the same identifier,
    // so it is passed as a copy without another test.
    const Reconciling decision = reconciling(FilePathText::name(location.native()), ApplicationsCopy::build(location),
                                             Beside::copy(ApplicationsCopy::build(*other)), serverRunning);
    if (decision == Reconciling::none) {
        Log::ui.notice("a second copy is beside this one; both stay (sessions held: {})", serverRunning);
        return;
    }
    // A failed discard must not stop the start-up. Both copies then stay, and the situation read
    // afterwards still finds the other one.
    try {
        discarding(*other);
        Log::ui.notice("the older second copy went to the Trash");
    } catch (const std::exception& error) {
        Log::ui.error("the older second copy could not go to the Trash: {}", Private{std::string(error.what())});
    }
}

// -- The running copy.

BundleRename::Situation BundleRename::situation(const fs::path& location, bool serverRunning) {
    const fs::path folder = folderOf(location);
    const fs::path renamed = folder / std::string(name);
    Situation situation;
    situation.name = FilePathText::name(location.native());
    situation.isSymbolicLink = isSymbolicLink(location);
    // Renaming an entry needs write access to the folder that holds it, not to the entry.
    situation.folderIsWritable = ::access(folder.c_str(), W_OK) == 0;
    // A dangling link at the new name stands there too, unless it is a claim.
    situation.renamedExists = entryExists(renamed) && !isClaim(renamed);
    situation.serverRunning = serverRunning;
    return situation;
}

// The link test comes before the others because following a link moves nothing: it is right even
// when the folder is read-only or sessions are held. A rename needs all three conditions at once.
BundleRename::Step BundleRename::step(const Situation& situation) {
    if (!isFormerName(situation.name)) {
        return Step::stay;
    }
    if (situation.isSymbolicLink) {
        return Step::followLink;
    }
    if (situation.folderIsWritable && !situation.renamedExists && !situation.serverRunning) {
        return Step::rename;
    }
    return Step::stay;
}

fs::path BundleRename::rename(const fs::path& location) {
    const fs::path from = entryPath(location);
    const fs::path target = from.parent_path() / std::string(name);
    // situation does not count a claim as an obstacle, so one may stand here, and the exclusive
    // move would fail on it. If the unlink fails, the move reports the obstacle by throwing.
    if (isClaim(target)) {
        ::unlink(target.c_str());
    }
    // Exclusive: an entry that turned up at the new name meanwhile makes the move fail.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        throw CallFailed("renameat2", errno);
    }
    return asFolderPath(target);
}

bool BundleRename::serverAnswers(const std::optional<fs::path>& socket) {
    if (!socket) {
        // With no socket path there is no way to ask, and the cautious answer is that sessions are
        // held.
        return true;
    }
    const std::string path = socket->string();
    sockaddr_un address{};
    // sun_path holds the path and its terminating NUL.
    if (path.size() >= sizeof(address.sun_path)) {
        return true;
    }
    address.sun_family = AF_UNIX;
    // The copy leaves out the terminating NUL; the zeroed structure supplies it, given the length
    // check above.
    std::memcpy(address.sun_path, path.data(), path.size());
    const UniqueFd descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!descriptor) {
        return true;
    }
    const int connected = ::connect(descriptor.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // errno is saved at once, before another call can overwrite it.
    const int error = errno;
    if (connected == 0) {
        return true;
    }
    // A socket that exists but may not be opened (EACCES), for example, counts as running.
    return error != ENOENT && error != ECONNREFUSED;
}

// -- Names and entries.

bool BundleRename::isSymbolicLink(const fs::path& location) {
    struct stat status {};
    // lstat looks at the link itself, but a trailing slash would make it follow the link, hence
    // the entry path.
    return ::lstat(entryPath(location).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// An entry "Moorwick" whose link text is "Moorwick" is a claim. It leads to itself and cannot be
// resolved, so the text is read and compared instead.
bool BundleRename::isClaim(const fs::path& location) {
    const fs::path entry = entryPath(location);
    if (!isSymbolicLink(entry)) {
        return false;
    }
    std::error_code error;
    const fs::path text = fs::read_symlink(entry, error);
    return !error && text == entry.filename();
}

std::optional<std::string> BundleRename::identifier(const fs::path& location) {
    return Bundle(entryPath(location)).identifier();
}

bool BundleRename::isRealCopy(const fs::path& location, const std::string& identifier) {
    struct stat status {};
    // The lstat comes first because reading the manifest through a link would find the identifier
    // of the folder it leads to.
    if (::lstat(entryPath(location).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    // A manifest without a readable identifier gives none, which equals no text, so such a folder
    // is not a real copy.
    return BundleRename::identifier(location) == identifier;
}

std::optional<std::string> BundleRename::formerEntry(const std::vector<std::string>& names) {
    // Two passes make the exact spelling win whatever order the names come in: "kestrow" before
    // "Kestrow" still answers "Kestrow".
    for (const std::string& entry : names) {
        if (entry == formerName) {
            return entry;
        }
    }
    for (const std::string& entry : names) {
        if (isFormerName(entry)) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> BundleRename::formerEntry(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    // A listing that broke off may lack the exact name, so it gives no answer rather than a
    // second-best one.
    if (error) {
        return std::nullopt;
    }
    std::optional<std::string> entry = formerEntry(names);
    if (!entry) {
        return std::nullopt;
    }
    return asFolderPath(entryPath(folder) / *entry);
}

std::optional<fs::path> BundleRename::sibling(const fs::path& location) {
    // A link at "/opt/Kestrow" may lead to "/opt/Moorwick" beside it. Taking that folder for a
    // second copy would let reconcile discard the very copy that is running.
    if (isSymbolicLink(location)) {
        return std::nullopt;
    }
    std::optional<std::string> own = identifier(location);
    if (!own) {
        return std::nullopt;
    }
    const std::string entry = FilePathText::name(location.native());
    std::optional<fs::path> candidate;
    // The former name can stand in various letter cases, so the folder is searched for it; the
    // current name is exact and its path can be built directly.
    if (isCurrentName(entry)) {
        candidate = formerEntry(folderOf(location));
    } else if (isFormerName(entry)) {
        candidate = asFolderPath(folderOf(location) / std::string(name));
    }
    if (!candidate || !isRealCopy(*candidate, *own)) {
        return std::nullopt;
    }
    return candidate;
}

// Unlike sibling, this takes the identifier from the caller and uses just the name and folder of
// `beside`, without looking at that entry on disk.
std::optional<fs::path> BundleRename::formerCopy(const fs::path& beside, const std::optional<std::string>& identifier) {
    if (!isCurrentName(FilePathText::name(beside.native())) || !identifier) {
        return std::nullopt;
    }
    std::optional<fs::path> entry = formerEntry(folderOf(beside));
    if (!entry || !isRealCopy(*entry, *identifier)) {
        return std::nullopt;
    }
    return entry;
}

// -- The link at the old name.

bool BundleRename::settings(const Bytes& contents, const fs::path& name) {
    // The contents are searched as text, not parsed, so a path is also found inside a longer
    // command. For "/opt/Kestrow" the needle is "/opt/Kestrow/": its last slash keeps
    // "/opt/KestrowOld/" from matching. The second search finds the form with escaped slashes, and
    // both sides are case-folded.
    const std::string text = text::caseFolded(text::validUtf8(viewOf(contents)));
    const std::string needle = entryPath(name).string() + "/";
    return contains(text, text::caseFolded(needle)) || contains(text, text::caseFolded(slashesEscaped(needle)));
}

std::optional<bool> BundleRename::launchSettings(const fs::path& launches, const fs::path& name) {
    // With no launches folder there are no settings that could name the path, which is a definite
    // no.
    if (!entryExists(launches)) {
        return false;
    }
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(entryPath(launches), error), end; !error && entries != end;
         entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    if (error) {
        return std::nullopt;
    }
    for (const std::string& entry : names) {
        const fs::path candidate = entryPath(launches) / entry / "settings.json";
        if (!entryExists(candidate)) {
            continue;
        }
        std::optional<std::string> contents = wholeFile(candidate);
        // One unreadable file makes the whole answer unknown, since it might be the one that names
        // the path.
        if (!contents) {
            return std::nullopt;
        }
        if (settings(bytesOf(*contents), name)) {
            return true;
        }
    }
    return false;
}

bool BundleRename::removeFormerLink(const fs::path& location, const fs::path& launches) {
    if (!isCurrentName(FilePathText::name(location.native()))) {
        return false;
    }
    std::optional<fs::path> entry = formerEntry(folderOf(location));
    if (!entry || !isSymbolicLink(*entry)) {
        return false;
    }
    std::optional<fs::path> leadsTo = resolved(*entry);
    std::optional<fs::path> self = resolved(location);
    // Comparing fully resolved paths shows that the link leads to this copy and not to another
    // installation. A dangling link or a claim does not resolve and so stays.
    if (!leadsTo || !self || *leadsTo != *self) {
        return false;
    }
    // The path searched for is the link's own, in the spelling found in the folder, because
    // settings written under the old name hold that path and not the one it leads to.
    std::optional<bool> named = launchSettings(launches, *entry);
    if (!named || *named) {
        Log::ui.info("the link at the bundle's old name stays: a session's settings may still name it");
        return false;
    }
    // unlink removes the link and leaves the folder behind it alone; were a real folder to stand
    // here by now, the call would fail.
    if (::unlink(entryPath(*entry).c_str()) != 0) {
        Log::ui.error("removing the link at the bundle's old name failed: errno {}", errno);
        return false;
    }
    Log::ui.notice("the link at the bundle's old name is gone: no session's settings name it");
    return true;
}

}  // namespace kestrow
