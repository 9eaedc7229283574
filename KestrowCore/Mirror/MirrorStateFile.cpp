/*
 * Loads and saves one machine's mirror state and, on loading, brings the state and the files on
 * disk into agreement. load decodes the saved text, and repair settles each entry against its copy
 * and its incoming file while collecting the files that still count. That set then steers the
 * sweep of the mirror folder, so the sweep has to wait until each entry is repaired. Text that
 * does not decode, or that belongs to another version or machine, leads to startOver instead.
 */
#include "KestrowCore/Mirror/MirrorStateFile.h"

#include "KestrowBase/WholeFile.h"
#include "KestrowCore/Mirror/MirrorFiles.h"
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/Mirror/MirrorStateJson.h"
#include "KestrowCore/System/AtomicFile.h"
#include "KestrowModel/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <set>

namespace kestrow::MirrorStateFile {

namespace {

// The recorded count decides how much of the file is valid. With 100 bytes recorded, a file of 130
// is cut to 100 and kept, one of 100 is kept untouched, and one of 80 is refused because the fetch
// could not go on from byte 100. A failed truncation refuses the file too.
bool keepsIncoming(const std::filesystem::path& file, std::int64_t bytes) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < bytes) return false;
    return status.st_size == bytes || ::truncate(file.c_str(), bytes) == 0;
}

void repair(const std::string& path, MirrorState::Entry& entry, const std::filesystem::path& mirrorFolder,
            std::set<std::string>& keep) {
    bool copyMissing = !entry.copy;
    if (entry.copy) {
        const std::filesystem::path file = mirrorFolder / MirrorPath::copyName(path);
        const MirrorFiles::Check check = MirrorFiles::check(file, entry.copy->bytes, entry.copy->localInode);
        if (check.kind == MirrorFiles::Check::Kind::unusable) {
            entry.copy.reset();
            copyMissing = true;
        } else {
            // The new inode has to be recorded, since the next load checks the file against it.
            if (check.kind == MirrorFiles::Check::Kind::trimmed) entry.copy->localInode = check.inode;
            keep.insert(file.string());
        }
    }
    if (entry.incoming) {
        const std::filesystem::path file = mirrorFolder / ".incoming" / entry.incoming->name;
        if (keepsIncoming(file, entry.incoming->bytes)) {
            keep.insert(file.string());
        } else {
            entry.incoming.reset();
        }
    }
    // A small entry without a copy must not keep its text, which no local file would hold.
    if (copyMissing && entry.kind == "small") entry.small.reset();
}

MirrorState startOver(const std::string& machine, const std::filesystem::path& folder,
                      const std::filesystem::path& mirrorFolder) {
    std::error_code error;
    // A first run, with neither a mirror folder nor a state file, stays silent.
    if (std::filesystem::exists(mirrorFolder, error) || std::filesystem::exists(folder / fileName, error)) {
        Log::remote.notice("mirror {}: its state is missing or unreadable; the mirror is fetched again", machine);
    }
    std::filesystem::remove_all(mirrorFolder, error);
    return MirrorState::fresh(machine);
}

}  // namespace

MirrorState load(const std::string& machine, const std::filesystem::path& folder,
                 const std::filesystem::path& mirrorFolder) {
    const auto text = wholeFile(folder / fileName);
    std::optional<MirrorState> state = text ? MirrorStateJson::decode(*text) : std::nullopt;
    if (!state || state->version != 1 || state->machine != machine) return startOver(machine, folder, mirrorFolder);
    std::set<std::string> keep;
    for (auto& [path, entry] : state->files) repair(path, entry, mirrorFolder, keep);
    MirrorFiles::removeEverything(mirrorFolder, keep);
    state->listedSinceLoad = false;
    return *state;
}

bool save(const MirrorState& state, const std::filesystem::path& folder) {
    try {
        std::filesystem::create_directories(folder);
        AtomicFile::write(folder / fileName, MirrorStateJson::encode(state));
        return true;
    } catch (const std::exception& error) {
        Log::remote.error("mirror {}: the state could not be saved: {}", state.machine, Private{std::string(error.what())});
        return false;
    }
}

}  // namespace kestrow::MirrorStateFile
