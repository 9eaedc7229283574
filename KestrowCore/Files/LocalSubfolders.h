#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Files/SubfolderReading.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// The subfolder reader of this computer: it lists one folder on a serial queue of its own and
// gives up when its deadline passes, answering none exactly as for a folder it cannot read. A
// listing that hangs (a stalled disk or network volume) is abandoned with its queue, so later
// reads are not stuck behind it; a reader makes at most four queues in its life. Never touches an
// automount point.
class LocalSubfolders final : public SubfolderReading {
public:
    using ReadFolder = std::function<std::optional<FolderEntries>(const std::string&)>;

    explicit LocalSubfolders(Duration deadline,
                             std::shared_ptr<const ContinuousClock> clock = std::make_shared<SystemContinuousClock>());
    // Lists folders with `readFolder` (tests hand in a slow one).
    LocalSubfolders(Duration deadline, ReadFolder readFolder,
                    std::shared_ptr<const ContinuousClock> clock = std::make_shared<SystemContinuousClock>());
    ~LocalSubfolders() override;

    std::optional<FolderEntries> entries(const std::filesystem::path& folder) override;
    // The longer of the deadline and 1.5 s.
    Duration keystrokeBudget() const override;
    Duration deadline() const;
    // How many queues this reader has made (1 after creation).
    int queuesMade() const;

    // Lists one folder, resolved without entering an automount point: folders (and links that
    // lead to one, with their resolved destination) apart from everything else; none when the
    // folder cannot be resolved or listed. Blocking.
    static std::optional<FolderEntries> read(const std::string& path);

private:
    struct Inner;
    std::shared_ptr<Inner> inner_;
};

}  // namespace kestrow
