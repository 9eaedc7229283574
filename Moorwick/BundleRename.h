#pragma once

#include "KestrowBase/Bytes.h"
#include "Moorwick/Bundle.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The installed folder was once named "Kestrow"; now it is "Moorwick". A copy still installed
// under the old name renames itself at a launch when that is safe: while the private tmux server
// holds sessions it keeps the old name, because their launch settings name programs inside the
// folder by path. A link left at the old name is followed, and removed later once no launch
// settings name a path inside it. The application never makes such a link, nor a claim, itself.
//
// Every operation here is static. The file-system steps block their caller (start-up runs them
// off the main thread); settle and the opening of a new instance run on the main thread.
struct BundleRename {
    static constexpr std::string_view name = "Moorwick";
    static constexpr std::string_view formerName = "Kestrow";

    // What start-up reads of the running copy before it decides.
    struct Situation {
        // The last path component of the running copy's location.
        std::string name;
        // The location itself is a symbolic link (not followed).
        bool isSymbolicLink = false;
        bool folderIsWritable = false;
        // An entry other than a claim stands at the current name in the same folder.
        bool renamedExists = false;
        bool serverRunning = false;

        bool operator==(const Situation&) const = default;
    };

    enum class Step { stay, rename, followLink };

    // What stands beside the running copy under the other name: a real copy, with its build
    // number when readable, or nothing.
    struct Beside {
        static Beside copy(std::optional<std::int64_t> build) { return Beside{true, build}; }
        static Beside nothing() { return Beside{false, std::nullopt}; }

        bool isCopy = false;
        std::optional<std::int64_t> build;

        bool operator==(const Beside&) const = default;
    };

    enum class Reconciling { none, discardOther };
    enum class Outcome { carryOn, relaunched };

    // A failed system call.
    class CallFailed : public std::exception {
    public:
        CallFailed(std::string call, std::int32_t code);
        const std::string& call() const { return call_; }
        std::int32_t code() const { return code_; }
        // "The system call <call> failed: <strerror>."
        const std::string& errorDescription() const { return errorDescription_; }
        // "<call>: <strerror>", as log lines show it.
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        std::string call_;
        std::int32_t code_;
        std::string errorDescription_;
        std::string description_;
    };

    using ServerQuestion = std::function<bool()>;
    // Sends an entry away and answers where it went (none when the system does not say); throws.
    using Discarding = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
    // Opens the application at a location as a new instance; answers the error's description,
    // none on success.
    using Opening = std::function<QCoro::Task<std::optional<std::string>>(const std::filesystem::path&)>;
    // Makes the desktop's menu entry name the copy at a location; answers 0 or an error number.
    using Registering = std::function<int(const std::filesystem::path&)>;

    // -- The start-up step. False means this instance ends: its termination has been asked for.

    // Without a bundle (a development build) there is nothing to rename and the answer is true.
    static QCoro::Task<bool> settle(std::optional<Bundle> bundle, std::optional<std::filesystem::path> tmuxSocket,
                                    std::function<void()> terminate);

    // One pass over the running copy's location with its effects injected: the server question
    // (asked once), the second copy, the situation, the step, and the opening of a new instance.
    static QCoro::Task<Outcome> relaunch(std::filesystem::path location, ServerQuestion serverRunning,
                                         Discarding discarding, Opening opening, Registering registering);

    // -- The second copy.

    static void reconcile(const std::filesystem::path& location, bool serverRunning, const Discarding& discarding);
    static Reconciling reconciling(std::string_view runningAs, std::optional<std::int64_t> build, const Beside& beside,
                                   bool serverRunning);

    // -- The running copy.

    static Situation situation(const std::filesystem::path& location, bool serverRunning);
    static Step step(const Situation& situation);
    // Moves the copy to the current name in its folder, never over an entry that stands there
    // (a claim there is removed first). Answers the new location; throws CallFailed.
    static std::filesystem::path rename(const std::filesystem::path& location);
    // Moves an entry to the freedesktop trash; answers where it went. Throws std::runtime_error.
    static std::optional<std::filesystem::path> trash(const std::filesystem::path& entry);

    // Whether the private tmux server counts as running: only a definite "nobody listens" (no
    // socket file, or the connection refused) counts as not running.
    static bool serverAnswers(const std::optional<std::filesystem::path>& socket);

    // -- Names and entries.

    // Exact for the current name, letter case ignored for the former one.
    static bool isCurrentName(std::string_view entry);
    static bool isFormerName(std::string_view entry);
    // The real copy under the other name beside a copy.
    static std::optional<std::filesystem::path> sibling(const std::filesystem::path& location);
    static std::optional<std::filesystem::path> formerEntry(const std::filesystem::path& folder);
    // "Kestrow" itself, else the first name that is the former name ignoring case.
    static std::optional<std::string> formerEntry(const std::vector<std::string>& names);
    // The real copy under the old name beside a copy named "Moorwick", checked against the
    // identifier.
    static std::optional<std::filesystem::path> formerCopy(const std::filesystem::path& beside,
                                                           const std::optional<std::string>& identifier);
    static std::optional<std::string> identifier(const std::filesystem::path& location);
    // A folder (not a link) whose identifier is exactly the one given.
    static bool isRealCopy(const std::filesystem::path& location, const std::string& identifier);
    static bool isSymbolicLink(const std::filesystem::path& location);
    // A symbolic link whose text is its own file name.
    static bool isClaim(const std::filesystem::path& location);

    // -- The link at the old name.

    // Removes the link at the old name beside the running copy when it leads to this very copy and
    // no launch settings name a path inside it; true only when it removed it.
    static bool removeFormerLink(const std::filesystem::path& location, const std::filesystem::path& launches);
    // Whether a launch settings file under the launches folder names a path inside `name`; none
    // when that cannot be told.
    static std::optional<bool> launchSettings(const std::filesystem::path& launches, const std::filesystem::path& name);
    static bool settings(const Bytes& contents, const std::filesystem::path& name);
};

}  // namespace kestrow
