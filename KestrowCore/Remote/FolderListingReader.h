#pragma once

#include "KestrowCore/Files/LocalizedStandardKey.h"
#include "KestrowCore/Remote/RemoteFileDialect.h"
#include "KestrowModel/FolderListing.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrow {

// Reads the answer of a folder listing's script as it arrives. On GNU machines each entry is read,
// checked and keyed for the sort as soon as its pair of parts is whole, so that once the answer
// has ended only the links, the limit and the sort are left to do; a BSD answer is kept and read
// at its end.
class FolderListingReader {
public:
    FolderListingReader(std::string folder, bool showingHidden, std::string sentinel, RemoteFileDialect dialect);

    // The next piece of what the script printed after its start mark.
    void feed(std::span<const std::uint8_t> piece);
    // The listing, once the whole answer was fed; `truncated` when the run kept less than the
    // script printed. Throws ProjectFileError when the answer is no listing.
    FolderListing finish(bool truncated);

private:
    // One entry as the answer gave it, before its name is decoded and filtered.
    struct Raw {
        std::string_view name;
        FileStat stat;
        std::optional<std::string_view> resolved = std::nullopt;
        bool hiddenFlag = false;
    };
    struct Kept {
        FolderListing::Entry entry;
        LocalizedStandardKey key;
    };
    // A link of the entries' section, read once its target's stat and resolution are in: where
    // its two parts stand in the answer.
    struct PendingLink {
        std::size_t statAt, statSize, nameAt, nameSize;
    };

    void readParts();
    void entry(std::size_t statAt, std::size_t statSize, std::size_t nameAt, std::size_t nameSize);
    // The entry as the listing shows it, or none when it is not shown (counted when it cannot be).
    std::optional<Kept> admitted(const Raw& raw);
    void readGnuRest();
    void readBsd();

    std::string folder_;
    std::string prefix_;
    bool showingHidden_;
    std::string sentinel_;
    RemoteFileDialect dialect_;
    std::string answer_;
    // The answer's first line; where the parts begin.
    std::optional<std::size_t> body_;
    // Where the next part begins and where its end is looked for.
    std::size_t partAt_ = 0;
    std::size_t scanned_ = 0;
    std::optional<std::pair<std::size_t, std::size_t>> pendingStat_;
    // Past the entries' section: where the part after its "#links" begins.
    std::optional<std::size_t> restAt_;
    std::size_t pairs_ = 0;
    bool allRead_ = true;
    std::size_t unshown_ = 0;
    bool isCut_ = false;
    std::vector<std::variant<Kept, PendingLink>> slots_;
};

}  // namespace kestrow
