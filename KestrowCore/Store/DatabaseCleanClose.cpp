#include "KestrowCore/Store/DatabaseCleanClose.h"

#include "KestrowCore/Store/DatabaseDamageReports.h"
#include "KestrowCore/System/PrivateFiles.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Ends a whole note: one cut short by a full disk or a power cut does not read as one.
constexpr const char* cleanNoteEnd = "closed";

fs::path cleanNoteOf(const fs::path& file) {
    return fs::path(file.string() + "-closed");
}

// SQLite removes the log when the last connection closes with all of it copied in.
bool logIsLeft(const fs::path& file) {
    struct stat status {};
    return ::lstat((file.string() + "-wal").c_str(), &status) == 0;
}

// The file's identity: whatever writes it, replaces it or copies another over it changes one of
// these (the change time cannot be set back by a program).
std::optional<std::string> cleanIdentityOf(const fs::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::ostringstream text;
    text << status.st_dev << ' ' << status.st_ino << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.'
         << status.st_mtim.tv_nsec << ' ' << status.st_ctim.tv_sec << '.' << status.st_ctim.tv_nsec;
    return text.str();
}

}  // namespace

void DatabaseCleanClose::note(const fs::path& file, std::uint64_t damageBefore) {
    if (DatabaseDamageReports::count() != damageBefore) return;
    if (logIsLeft(file)) return;
    const std::optional<std::string> identity = cleanIdentityOf(file);
    if (!identity) return;
    // Beside the person's prompts, as private as they are.
    try {
        PrivateFiles::makeFile(cleanNoteOf(file));
    } catch (const SystemError&) {
        return;
    }
    std::ofstream out(cleanNoteOf(file), std::ios::trunc);
    out << *identity << ' ' << cleanNoteEnd << '\n';
    out.close();
    if (!out) {
        Log::store.notice("the database's clean close could not be noted; the next start checks every page");
        ::unlink(cleanNoteOf(file).c_str());
    }
}

bool DatabaseCleanClose::takeNote(const fs::path& file) {
    const fs::path noted = cleanNoteOf(file);
    std::string text;
    {
        std::ifstream in(noted);
        if (!in) return false;
        std::getline(in, text);
    }
    // Taken away before anything opens the file, so that this run's writes are never vouched for.
    if (::unlink(noted.c_str()) != 0) return false;
    const std::optional<std::string> identity = cleanIdentityOf(file);
    return identity && !logIsLeft(file) && text == *identity + ' ' + cleanNoteEnd;
}

}  // namespace kestrow
