// What the files panel's tree reads from outside: the data of a drag of files on machines, which
// any application may put on a drag, and the changes a watcher reports.
// Properties: a drag's data that reads writes back as data that reads as the same files; a
// change's hint names only folders below the root, and nothing for changes outside it.

#include "KestrowUI/Common/MachineFilePayload.h"
#include "KestrowUI/FileTree/FileTreeHint.h"
#include "fuzz/FuzzInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace kestrow;

namespace {

void payload(std::string_view text) {
    const auto files = MachineFilePayload::files(text);
    if (files.empty()) return;
    if (MachineFilePayload::files(MachineFilePayload::encoded(files)) != files) std::abort();
}

// Each line is a change: its first byte the flags, the rest the path.
void hint(std::string_view text) {
    ProjectFileChanges changes;
    bool inside = false;
    const std::string root = "/p/root";
    for (const auto line : fuzzing::linesOf(text)) {
        if (line.empty()) continue;
        ProjectFileChange change;
        change.flags = FileChangeFlags{static_cast<std::uint8_t>(line[0])};
        change.path = std::string(line.substr(1));
        const bool rescans =
            change.flags.contains(FileChangeFlags::mustRescan) || change.flags.contains(FileChangeFlags::rootChanged);
        inside = inside || rescans || change.path.starts_with(root);
        changes.changes.push_back(std::move(change));
    }
    for (const bool folding : {false, true}) {
        const auto found = FileTreeHint::of(changes, root, folding);
        if (!found) continue;
        if (!inside && !folding) std::abort();
        if (!found->everything && found->folderKeys.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzzing::chosenInput(data, size, 2);
    if (input.choice == 0) {
        payload(input.contents);
    } else {
        hint(input.contents);
    }
    return 0;
}
