/*
 * Stages a downloaded update beside the installed copy and later trades the two folders. `stage`
 * goes from the cheapest check to the dearest: size, signature, the copy's own manifest, then
 * unpacking and judging what came out. `swap` relies on a folder that `stage` has accepted and
 * checks nothing of its content again. Both folders share a parent, so the trade can be made by
 * renaming rather than copying.
 */
#include "KestrowCore/Updates/UpdateInstaller.h"

#include "KestrowBase/Json.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/Updates/UpdateArchive.h"
#include "KestrowCore/Updates/UpdateError.h"
#include "KestrowCore/Updates/UpdateSignature.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace kestrow::UpdateInstaller {

namespace {

struct Manifest {
    std::string identifier;
    std::string version;
    std::int64_t build = 0;
};

// None when the manifest is absent, is not a JSON object, lacks a field or has a build that is no
// number. The "version" field holds the build number; the version people see is "shortVersion",
// which falls back to the build's text.
std::optional<Manifest> manifestOf(const std::filesystem::path& bundle) {
    const auto text = wholeFile(bundle / "manifest.json");
    if (!text) return std::nullopt;
    const auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto identifier = json::optionalString(*parsed, "identifier");
    const auto build = json::optionalString(*parsed, "version");
    if (!identifier || !build) return std::nullopt;
    Manifest manifest{*identifier, json::optionalString(*parsed, "shortVersion").value_or(*build), 0};
    try {
        std::size_t used = 0;
        // stoll stops at the first character that is no digit: "12.3" gives 12 with `used` at 2,
        // and as the text has 4 characters it is refused. Text without a leading number, or too
        // large for the type, throws and is caught below.
        manifest.build = std::stoll(*build, &used);
        if (used != build->size()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return manifest;
}

// Reports no file system failure, so that a clean-up inside a catch block does not replace the
// error being thrown again.
void removeQuietly(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

std::filesystem::path stagingFolder(const std::filesystem::path& bundle) {
    // A path that ends in a slash has an empty file name. "/opt/app/" is therefore taken as
    // "/opt/app", which gives "/opt/.app.update" rather than a folder inside the copy.
    const std::filesystem::path plain = bundle.has_filename() ? bundle : bundle.parent_path();
    return plain.parent_path() / ("." + plain.filename().string() + ".update");
}

Staged stage(std::span<const std::uint8_t> archive, std::int64_t expectedSize, const std::string& signature,
             const std::string& publicKey, const std::filesystem::path& bundle) {
    if (static_cast<std::int64_t>(archive.size()) != expectedSize) {
        throw UpdateError("The downloaded update is not the size its feed gives, so Moorwick did not open it.");
    }
    if (!UpdateSignature::verifies(archive, signature, publicKey)) {
        throw UpdateError("The downloaded update’s signature does not match, so Moorwick did not open it.");
    }
    // Read before the staging folder is touched, so a copy that can't be compared stops the update
    // early.
    const auto current = manifestOf(bundle);
    if (!current) throw UpdateError("Moorwick can’t read its own manifest, so it can’t tell whether an update is newer.");
    const std::filesystem::path folder = stagingFolder(bundle);
    removeQuietly(folder);  // what an earlier attempt left
    try {
        UpdateArchive::unpack(archive, folder);
        const auto offered = manifestOf(folder);
        if (!offered) throw UpdateError("The update has no manifest that Moorwick can read.");
        if (offered->identifier != current->identifier) throw UpdateError("The update is of another application.");
        // An equal build is refused as well: build 41 is not installed over 41, only 42 or higher.
        if (offered->build <= current->build) throw UpdateError("The update is not newer than this copy.");
        std::error_code error;
        // With the error code, a failed lookup counts as no program instead of throwing a file
        // system error past the UpdateError callers expect.
        if (!std::filesystem::is_regular_file(folder / "bin/moorwick", error)) {
            throw UpdateError("The update holds no program.");
        }
        return {folder, offered->version, offered->build};
    } catch (...) {
        // Catches everything, not only UpdateError, so a failure while unpacking also leaves no
        // half-filled folder.
        removeQuietly(folder);
        throw;
    }
}

void swap(const std::filesystem::path& bundle, const std::filesystem::path& staged) {
    // On success the new copy stands at `bundle` and the old one at `staged`, with no moment at
    // which either path is empty.
    if (::syscall(SYS_renameat2, AT_FDCWD, staged.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) return;
    // EINVAL means the file system does not know the flag and ENOSYS that the kernel lacks the
    // call. Any other error, such as missing permission, is reported at once without trying the
    // renames.
    if (errno != EINVAL && errno != ENOSYS) {
        throw UpdateError("Moorwick couldn’t put the update in place: " + std::string(std::strerror(errno)) + ".");
    }
    // No exchange on this file system: the copy steps aside first, then the update takes its place.
    const std::filesystem::path aside = staged.string() + ".old";
    std::error_code error;
    std::filesystem::rename(bundle, aside, error);
    if (error) throw UpdateError("Moorwick couldn’t put the update in place: " + error.message() + ".");
    std::filesystem::rename(staged, bundle, error);
    if (error) {
        std::error_code ignored;
        // Brings the old copy back to its path. Its own error is kept apart so that the message
        // below still gives the reason the update could not be moved.
        std::filesystem::rename(aside, bundle, ignored);
        throw UpdateError("Moorwick couldn’t put the update in place: " + error.message() + ".");
    }
    // Gives the old copy the staged name, so both ways end with the same layout. A failure here is
    // not thrown, because the update is already in place.
    std::filesystem::rename(aside, staged, error);
}

}  // namespace kestrow::UpdateInstaller
