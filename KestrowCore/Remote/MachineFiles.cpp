/*
 * Every read goes through readWhole, which tells an absent file (none) from a failed read
 * (SystemError), and every write makes the folder first and then hands the whole text to
 * AtomicFile::write. The public staging methods take stagingLock() and then call the private
 * readStagingFiles and writeStagingFiles, which take no lock themselves. The install id and the
 * connect record are read and written without that lock. Failures either reach the caller or are
 * turned into an empty answer, depending on what the loss of the file would cost.
 */
#include "KestrowCore/Remote/MachineFiles.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Text.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/System/AtomicFile.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// One lock for the whole process rather than a member, so that separate MachineFiles values over
// the same folder still exclude each other. It is not recursive: code that already holds it must
// not call another public staging method.
std::mutex& stagingLock() {
    static std::mutex lock;
    return lock;
}

// The whole file, or none when it (or its folder) does not exist; other failures throw SystemError.
std::optional<std::string> readWhole(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // ENOTDIR means that something on the way to the file is not a folder, so the file cannot
        // exist either and this counts as absent.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw SystemError("open", file, errno);
    }
    std::string contents;
    if (!readToEnd(fd.get(), contents)) throw SystemError("read", file, errno);
    return contents;
}

// Draws 64 random bits and keeps the low 48, which is exactly 12 hexadecimal digits:
// 0xABCD00000000002A becomes "00000000002a", the zeros in front kept so that isInstallID accepts
// it.
std::string newInstallID() {
    std::uint64_t number = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&number);
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from the bytes already filled.
    while (filled < sizeof number) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof number - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SystemError("getrandom", std::nullopt, errno);
        }
        filled += static_cast<std::size_t>(got);
    }
    // Room for 12 digits and the closing null; the mask below keeps the number from needing a 13th
    // digit, which snprintf would cut off.
    char digits[13];
    std::snprintf(digits, sizeof digits, "%012llx", static_cast<unsigned long long>(number & 0xFFFFFFFFFFFFULL));
    return digits;
}

// A folder that already exists is no error here, so the writers call this before each write
// without checking first.
void makeFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw SystemError("mkdir", folder, error.value());
}

}  // namespace

fs::path MachineFiles::folder(const MachineID& machine) const {
    return supportDirectory_ / "machines" / machine.rawValue();
}

fs::path MachineFiles::stagingList(const MachineID& machine) const {
    return folder(machine) / "staging-files.json";
}

// Exact on purpose: "00000000002a" passes, while "00000000002A" (upper case) and "2a" (too short)
// do not. Surrounding white space must be trimmed before the call.
bool MachineFiles::isInstallID(std::string_view text) {
    return text.size() == 12 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string MachineFiles::installID() const {
    const fs::path file = supportDirectory_ / "install-id";
    try {
        // An absent file, invalid UTF-8 and a text of the wrong form all fall through to making a
        // new id, as an unreadable file does.
        if (const std::optional<std::string> stored = readWhole(file); stored && text::isValidUtf8(*stored)) {
            const std::string trimmed = text::trimmed(*stored);
            if (isInstallID(trimmed)) return trimmed;
        }
    } catch (const SystemError&) {
        // Unreadable: a new id takes its place.
    }
    const std::string id = newInstallID();
    try {
        makeFolders(supportDirectory_);
        // The line feed makes the file 13 bytes long; trimming on the next read brings it back to
        // the 12 digits that isInstallID demands.
        AtomicFile::write(file, id + "\n", 0644);
    } catch (const SystemError& error) {
        Log::remote.error("the install's id could not be kept: {}", Private{error.description()});
        throw;
    }
    return id;
}

std::optional<ConnectRecord> MachineFiles::readConnectRecord(const MachineID& machine) const {
    std::optional<std::string> contents;
    try {
        contents = readWhole(folder(machine) / "connect.json");
    } catch (const SystemError&) {
        return std::nullopt;
    }
    if (!contents) return std::nullopt;
    try {
        const std::optional<Json> object = json::parse(*contents);
        // Thrown here so that text that is not JSON ends in the same logged branch as a record
        // that fromJson refuses.
        if (!object) throw json::JsonError("connect.json is not JSON");
        ConnectRecord record = ConnectRecord::fromJson(*object);
        // A record that decodes but carries another version is passed over without a log line.
        if (record.version != 1) return std::nullopt;
        return record;
    } catch (const json::JsonError&) {
        Log::remote.error("{}'s connect.json could not be read", machine.rawValue());
        return std::nullopt;
    }
}

void MachineFiles::writeConnectRecord(const ConnectRecord& record, const MachineID& machine) const {
    makeFolders(folder(machine));
    std::string text;
    try {
        // The strict handler throws on invalid UTF-8 instead of replacing it. As the text is
        // complete before the file is touched, such a failure leaves the stored record as it was.
        text = record.json().dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict) + "\n";
    } catch (const Json::type_error&) {
        throw json::JsonError("a text of the connect record is not valid UTF-8");
    }
    AtomicFile::write(folder(machine) / "connect.json", text, 0600);
}

void MachineFiles::deleteFolder(const MachineID& machine) const {
    std::error_code error;
    fs::remove_all(folder(machine), error);
    if (error && error != std::errc::no_such_file_or_directory) {
        Log::remote.error("{}'s folder could not be removed: {}", machine.rawValue(), Private{error.message()});
    }
}

// Call with stagingLock() held. An absent list is empty, but a damaged one throws: were it read as
// empty, recordStagingFile would replace it with its single new entry and lose the rest.
std::vector<RemoteStagingFile> MachineFiles::readStagingFiles(const MachineID& machine) const {
    const std::optional<std::string> contents = readWhole(stagingList(machine));
    if (!contents) return {};
    const std::optional<Json> list = json::parse(*contents);
    if (!list || !list->is_array()) throw json::JsonError("the staging list is not a JSON array");
    std::vector<RemoteStagingFile> files;
    for (const Json& entry : *list) {
        // One bad entry fails the whole list; skipping it would drop it for good at the next
        // write.
        if (!entry.is_object()) throw json::JsonError("a staging entry is not an object");
        files.push_back(RemoteStagingFile{json::requiredString(entry, "path"), json::requiredString(entry, "target")});
    }
    return files;
}

// Call with stagingLock() held, the same hold under which the list was read.
void MachineFiles::writeStagingFiles(const std::vector<RemoteStagingFile>& files, const MachineID& machine) const {
    const fs::path list = stagingList(machine);
    if (files.empty()) {
        std::error_code error;
        // Removing a file that is not there sets no error, so writing an empty list twice
        // succeeds.
        fs::remove(list, error);
        if (error) throw SystemError("remove", list, error.value());
        return;
    }
    Json array = Json::array();
    for (const RemoteStagingFile& file : files) array.push_back(Json{{"path", file.path}, {"target", file.target}});
    makeFolders(folder(machine));
    AtomicFile::write(list, json::compactText(array), 0600);
}

std::vector<RemoteStagingFile> MachineFiles::stagingFiles(const MachineID& machine) const {
    std::lock_guard lock(stagingLock());
    try {
        return readStagingFiles(machine);
    } catch (const std::exception&) {
        Log::remote.error("{}'s staging list could not be read", machine.rawValue());
        return {};
    }
}

void MachineFiles::recordStagingFile(const RemoteStagingFile& file, const MachineID& machine) const {
    std::lock_guard lock(stagingLock());
    std::vector<RemoteStagingFile> files = readStagingFiles(machine);
    // An equal entry ends the call before any write: recording A in [A, B] leaves the file
    // untouched, while recording C makes it [A, B, C].
    if (std::find(files.begin(), files.end(), file) != files.end()) return;
    files.push_back(file);
    writeStagingFiles(files, machine);
}

void MachineFiles::forgetStagingFiles(const std::vector<RemoteStagingFile>& files, const MachineID& machine) const {
    if (files.empty()) return;
    std::lock_guard lock(stagingLock());
    try {
        std::vector<RemoteStagingFile> kept = readStagingFiles(machine);
        // Entries not listed are ignored: forgetting [A, C, D] in [A, B, C] keeps [B], and
        // forgetting B after that removes the file.
        std::erase_if(kept, [&](const RemoteStagingFile& entry) {
            return std::find(files.begin(), files.end(), entry) != files.end();
        });
        writeStagingFiles(kept, machine);
    } catch (const std::exception&) {
        Log::remote.error("{}'s staging list could not be read or written", machine.rawValue());
    }
}

}  // namespace kestrow
