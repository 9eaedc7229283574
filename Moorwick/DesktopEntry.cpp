/*
 * Builds the menu entry's text for one program path and puts it in the user's applications folder.
 * Data runs from the path through two escapers into the text, then to disk; writeIfStale() goes
 * the other way first, reading TryExec back out of the entry to decide whether a write is needed.
 * The escaping in stringValue() and the unescaping in namedProgram() must therefore stay each
 * other's inverse.
 */
#include "Moorwick/DesktopEntry.h"

#include "KestrowCore/System/AtomicFile.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// One argument of Exec: quoted, with the characters the quoting reserves escaped, and then
// every backslash and percent sign escaped again as a string value of the format needs.
std::string execArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char character : path) {
        // The first pass escapes for the quotes, the second for the string value, so the order
        // matters: a$b becomes "a\$b" and then "a\\$b", and a backslash in the path ends up as
        // four.
        if (character == '"' || character == '`' || character == '$' || character == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(character);
    }
    quoted.push_back('"');
    std::string value;
    for (char character : quoted) {
        if (character == '\\') {
            value += "\\\\";
        } else if (character == '%') {
            // A single percent sign would start a field code in Exec; 50% is written as 50%%.
            value += "%%";
        } else {
            value.push_back(character);
        }
    }
    return value;
}

// A string value of the format: backslashes escaped.
std::string stringValue(const std::string& text) {
    std::string value;
    for (char character : text) {
        if (character == '\\') {
            value += "\\\\";
        } else {
            value.push_back(character);
        }
    }
    return value;
}

bool hasControlCharacters(const std::string& text) {
    // Unsigned, because the bytes of a UTF-8 letter may be negative as plain char and would then
    // pass for control characters.
    for (unsigned char character : text) {
        if (character < 0x20 || character == 0x7f) {
            return true;
        }
    }
    return false;
}

// The program named by the entry's TryExec line, as written by text().
std::optional<fs::path> namedProgram(const fs::path& entry) {
    // An entry that is missing or cannot be opened yields no lines, so the answer is none, as for
    // one without TryExec.
    std::ifstream in(entry);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("TryExec=")) {
            std::string value;
            const std::string written = line.substr(8);
            for (std::size_t index = 0; index < written.size(); ++index) {
                // Drops the backslash and keeps what follows it, so two become one; a lone one at
                // the end of the line is kept.
                if (written[index] == '\\' && index + 1 < written.size()) {
                    ++index;
                }
                value.push_back(written[index]);
            }
            return fs::path(value);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> DesktopEntry::folder() {
    if (std::optional<fs::path> data = UserAccount::absoluteVariable("XDG_DATA_HOME")) {
        return *data / "applications";
    }
    if (std::optional<fs::path> home = UserAccount::homeFolder()) {
        return *home / ".local" / "share" / "applications";
    }
    return std::nullopt;
}

std::optional<fs::path> DesktopEntry::file(const std::string& identifier) {
    std::optional<fs::path> applications = folder();
    if (!applications) {
        return std::nullopt;
    }
    // Appended as text, so that dots within the identifier survive.
    return *applications / (identifier + ".desktop");
}

std::optional<std::string> DesktopEntry::text(const fs::path& program) {
    const std::string path = program.string();
    if (hasControlCharacters(path)) {
        return std::nullopt;
    }
    // TryExec takes the bare path, with neither quotes nor doubled percent signs, since it is no
    // command line.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Moorwick\n"
           "Comment=Runs and supervises command-line coding agents\n"
           "Exec=" + execArgument(path) + "\n"
           "TryExec=" + stringValue(path) + "\n"
           "Terminal=false\n"
           "Categories=Development;\n"
           "StartupWMClass=moorwick\n";
}

int DesktopEntry::write(const fs::path& program, const std::string& identifier) {
    std::optional<std::string> contents = text(program);
    std::optional<fs::path> entry = file(identifier);
    // Checked before the disk is touched, so a refused path leaves no new folder behind.
    if (!contents || !entry) {
        return EINVAL;
    }
    std::error_code error;
    fs::create_directories(entry->parent_path(), error);
    if (error) {
        return error.value();
    }
    try {
        AtomicFile::write(*entry, *contents, 0644);
    } catch (const SystemError& failure) {
        // A failure without an error number becomes EIO, as 0 would tell the caller that the write
        // succeeded.
        return failure.code() != 0 ? failure.code() : EIO;
    }
    return 0;
}

int DesktopEntry::writeIfStale(const fs::path& program, const std::string& identifier) {
    std::optional<fs::path> entry = file(identifier);
    if (!entry) {
        return EINVAL;
    }
    // The named program need not be the one passed in: an entry for another copy that can still be
    // run is left alone.
    if (std::optional<fs::path> named = namedProgram(*entry); named && ExecutableSearch::isExecutableFile(*named)) {
        return 0;
    }
    return write(program, identifier);
}

}  // namespace kestrow
