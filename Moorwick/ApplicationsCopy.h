#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// Puts a copy of the running installed folder into an Applications folder ("/opt" when this user
// may write there, else "Applications" in the home folder), or finds one there that is at least as
// new. The copy is staged beside its destination under a hidden name and moved into place with one
// rename that never replaces anything; an older copy at the destination is first sent away (to the
// trash) and brought back when the final move fails.
//
// Every operation is static and blocks its caller on file work; none keeps state.
struct ApplicationsCopy {
    struct Plan {
        enum class Kind { copy, openExisting };

        static Plan copy(std::filesystem::path to, bool replacing) { return Plan{Kind::copy, std::move(to), replacing}; }
        static Plan openExisting(std::filesystem::path existing) {
            return Plan{Kind::openExisting, std::move(existing), false};
        }

        Kind kind = Kind::copy;
        // Where to copy to, or the existing copy to open.
        std::filesystem::path url;
        // A copy found at `url` is discarded first.
        bool replacing = false;

        bool operator==(const Plan&) const = default;
    };

    // The running copy has no readable build number: it is not a complete installation.
    struct NotAnApp : std::exception {
        const char* what() const noexcept override { return "This copy of Moorwick isn’t a complete app."; }
    };

    // Answers where an item sent away went (none when the system does not say); throws.
    using Discarding = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

    static constexpr const char* systemFolder = "/opt";

    // `system` when this user may write into it, else "Applications" in `home`.
    static std::filesystem::path folder(const std::filesystem::path& system, const std::filesystem::path& home);
    // The folder in the guard's sentences: "/opt" itself, else "Applications in your home folder".
    static std::string name(const std::filesystem::path& folder);
    // What to do for the running copy at `source` with `folder` as the Applications folder.
    static Plan plan(const std::filesystem::path& source, const std::filesystem::path& folder);
    // Carries the plan out and answers the copy to open. Throws NotAnApp before touching anything
    // when the running copy has no build number, else the error of the step that failed.
    // (Copies carry no quarantine mark on Linux, so nothing is cleared from an existing copy.)
    static std::filesystem::path perform(const Plan& plan, const std::filesystem::path& source,
                                         const Discarding& discard);
    // Copies `source` beside `destination` under a hidden name (sweeping the leftovers of earlier
    // attempts) and answers the copy's location.
    static std::filesystem::path stage(const std::filesystem::path& source, const std::filesystem::path& destination);
    // The build number of the copy at a location: its manifest's "version" read as a signed
    // decimal integer of 64 bits ("+" or "-" allowed in front); none for anything else.
    static std::optional<std::int64_t> build(const std::filesystem::path& location);
    static std::optional<std::int64_t> buildNumber(const std::string& text);
    // Linux has no code signatures: a copy's signature is never verified, so the answer is false.
    static bool isSigned(const std::filesystem::path& location, const std::string& identifier, const std::string& team);
};

}  // namespace kestrow
