#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Files/FolderChoice.h"
#include "KestrowCore/Files/FolderEntries.h"
#include "KestrowCore/Files/SubfolderReading.h"
#include "KestrowModel/FolderSearch.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrow {

// Folder paths typed into the session switcher, and the ranked folder choices they complete to.
struct FolderPaths {
    // A parsed folder path.
    struct Typed {
        struct Start {
            enum class Kind {
                // The path begins with a folder name, looked up among the places the user knows.
                named,
                // At the home folder ("~").
                home,
                // At the root ("/").
                root,
            };
            Kind kind = Kind::root;
            // Of named: the first component as typed.
            std::string name = {};

            static Start named(std::string name) { return {Kind::named, std::move(name)}; }
            static Start home() { return {Kind::home, {}}; }
            static Start root() { return {Kind::root, {}}; }
            bool operator==(const Start&) const = default;
        };

        Start start = {};
        // The components between the start and the last, without empty ones and "."; ".." stays.
        std::vector<std::string> middle = {};
        // What follows the last "/"; empty when the text ends with "/".
        std::string last = {};

        // Anchored in the file system: the start is home or root.
        bool isFromTheTop() const { return start.kind != Start::Kind::named; }
        bool operator==(const Typed&) const = default;
    };

    // How many choices the switcher asks for.
    static constexpr std::size_t limit = 8;

    // The path the text types, or none when it is no folder path. Nothing is looked up.
    static std::optional<Typed> parse(std::string_view text);

    // At most `limit` choices, best first: the typed components walked through the real folders
    // (at most 16 folder reads, none once the reader's keystroke budget has passed), sessions
    // found for the folders reached, a folder to make for an anchored path; when the walk finds
    // nothing, the known folders that match the typed words. Never throws.
    static std::vector<FolderChoice> choices(const Typed& typed, const std::vector<FolderSearch::Candidate>& known,
                                             const std::filesystem::path& home, SubfolderReading& folders,
                                             std::size_t limit, const ContinuousClock* clock = nullptr);

    // --- The helpers of choices.

    // A folder reached so far.
    struct Place {
        std::string path;
        std::optional<std::string> realPath;
        bool operator==(const Place&) const = default;
    };

    // The folder reads of one completion.
    class Reader {
    public:
        Reader(SubfolderReading& reading, const ContinuousClock& clock);
        // From what was read already (no answer included); else none once 16 folders were read, the
        // budget has passed or the task is cancelled; else read now and remember the answer.
        std::optional<FolderEntries> entries(const std::string& path);

    private:
        SubfolderReading& reading_;
        const ContinuousClock& clock_;
        ContinuousClock::Instant began_;
        std::map<std::string, std::optional<FolderEntries>> read_;
    };

    struct Row {
        enum class Tier { typed = 0, exact = 1, beginsWithSessions = 2, begins = 3, make = 4 };
        std::string path;
        std::optional<std::string> realPath;
        Tier tier;
    };

    struct Ranked {
        FolderChoice choice;
        Row::Tier tier;
        // The last activity of the folder's sessions.
        std::optional<Date> used;
        std::string path;

        // Lower tier first; then a row with a date before one without, the later date first; then
        // by path in the file browsers' order.
        static bool isBefore(const Ranked& a, const Ranked& b);
    };

    // The starting places of a path typed with a named start: ancestors of the known folders below
    // the home folder, and subfolders of the home folder, whose folded name is the folded name; at
    // most 6, in ascending text order.
    static std::vector<Place> places(const std::string& named, const std::vector<std::string>& among,
                                     const std::string& home, Reader& reader);
    // The first place of each path, in order.
    static std::vector<Place> unique(const std::vector<Place>& places);
    // The words of the typed path for a word search: the start ("~", "" or the name), the middle
    // components and the last, joined by single blanks.
    static std::string typedText(const Typed& typed);
    // The hit recorded for the path, also under /var/... when reached as /private/var/...
    static std::optional<FolderHit> session(const std::string& path,
                                            const std::unordered_map<std::string, FolderHit>& sessions);
};

}  // namespace kestrow
