#pragma once

#include "KestrowModel/FolderHit.h"
#include "KestrowModel/MachineID.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

struct SessionSummary;

// Known folders found by typed words. Every word of the text must begin a word of the folder's
// path (the home folder's own components left out); the folders whose own name the text is come
// first, then those whose name or repository every word begins, then those whose name the last
// word begins, each tier newest first.
struct FolderSearch {
    // One known folder with its word lists worked out once.
    struct Candidate {
        FolderHit hit;
        // The words of the folder's last component.
        std::vector<std::string> ownName;
        // The words of the project's display name.
        std::vector<std::string> displayName;
        // ownName, then the words of the repository's name.
        std::vector<std::string> own;
        // The words of the path's components below the home folder, then own.
        std::vector<std::string> path;

        // The candidate of one hit on this computer or a machine, without a known home: a
        // leading "/home/<user>", "/Users/<user>" or "/root" stands for the home.
        static Candidate of(FolderHit hit);
        bool operator==(const Candidate&) const = default;
    };

    // The shortest word, in characters, that makes a text searchable.
    static constexpr std::size_t minimumLength = 2;
    // How many folders the switcher shows, and the folder completion's fallback asks for.
    static constexpr std::size_t limit = 4;

    // One hit per project folder of the sessions (those without a project or whose folder is
    // missing give none), with the newest activity of its sessions; newest first, then by key.
    static std::vector<FolderHit> folders(const std::vector<SessionSummary>& sessions);
    // The candidates of the hits, in order, missing folders left out. `home` is this computer's
    // home folder path; `machineHomes` the machines' home folder paths, where they are known.
    static std::vector<Candidate> prepare(const std::vector<FolderHit>& hits, const std::string& home,
                                          const std::map<MachineID, std::string>& machineHomes);
    // At most `limit` hits of the matching candidates, ranked; none when no word of the text has
    // minimumLength characters.
    static std::vector<FolderHit> match(std::string_view text, const std::vector<Candidate>& candidates,
                                        std::size_t limit);

    // Whether `first` comes before `second`: the later activity first, then the smaller key text.
    static bool isNewer(const FolderHit& first, const FolderHit& second);
    // The components of the folder's path that take part in matching: the path's, without those
    // of the home folder when the path lies below it (without a home, a leading "/home/<user>",
    // "/Users/<user>" or "/root").
    static std::vector<std::string> components(const std::string& folder, const std::optional<std::string>& home);
};

}  // namespace kestrow
