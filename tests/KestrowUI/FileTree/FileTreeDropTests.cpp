/*
 * Puts tables of values and small hand-made trees through the rules for drops on the file tree and
 * for the wording of a symbolic link's target. outsideDrop judges files and machine rows that come
 * from elsewhere, dropFolder the tree's own nodes; each gives back nothing for a drop that is
 * refused. Paths, volumes and allowed actions are handed in as plain values, so a new case needs
 * only a new row or node.
 */
#include "KestrowUI/Common/SymbolicLink.h"
#include "KestrowUI/FileTree/FileTreeDrop.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Drop = FileTreeDrop::OutsideDrop;

TEST(FileTreeDrop, TheRuleTurnsWhatWasDroppedIntoACopyAMoveOrNothing) {
    const MachineID box = *MachineID::fromRawValue("box");
    const MachineID other = *MachineID::fromRawValue("other");
    const FileLocation here{std::nullopt, "/work/t"};
    const FileLocation there{box, "/srv/t"};
    const std::vector<std::filesystem::path> outsider{"/home/me/x.txt"};
    const std::vector<std::filesystem::path> insider{"/work/t/x.txt"};
    const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
    const auto files = [](std::vector<std::filesystem::path> dropped, bool copying) {
        return Drop{Drop::Kind::fileURLs, std::move(dropped), copying, {}};
    };
    // An expected value of nullopt means the drop is refused. otherVolume decides only for files
    // dropped on this computer with both actions allowed: true copies, false moves.
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> files;
        std::vector<MachineFileDrag::File> rows;
        Qt::DropActions allowed;
        FileLocation target;
        bool otherVolume;
        std::optional<Drop> expected;
    };
    // Machine rows win over files when both are given. They can only be moved, and only within
    // their own machine: one row of another machine refuses the whole drop. A closing slash is
    // ignored, so "/srv/t/a/" already lies in /srv/t, and "/srv/a/" is moved as "/srv/a". Files
    // already in the target folder can't be moved there but can be copied.
    const std::vector<Case> cases = {
        {"machine rows into this computer", {}, {{box, "/srv/a"}}, both, here, false, std::nullopt},
        {"machine rows, copy alone", {}, {{box, "/srv/a"}}, Qt::CopyAction, there, false, std::nullopt},
        {"rows of another machine", {}, {{box, "/srv/a"}, {other, "/b"}}, both, there, false, std::nullopt},
        {"rows already in the folder", {}, {{box, "/srv/t/a/"}}, both, there, false, std::nullopt},
        {"rows moved on their machine", outsider, {{box, "/srv/a/"}}, both, there, false,
         Drop{Drop::Kind::machineEntries, {}, false, {{box, "/srv/a"}}}},
        {"nothing", {}, {}, both, here, false, std::nullopt},
        {"files to a machine are copied", outsider, {}, Qt::MoveAction | Qt::CopyAction, there, false, files(outsider, true)},
        {"files to a machine, move alone", outsider, {}, Qt::MoveAction, there, false, std::nullopt},
        {"another volume copies", outsider, {}, both, here, true, files(outsider, true)},
        {"the same volume moves", outsider, {}, both, here, false, files(outsider, false)},
        {"move alone moves from another volume too", outsider, {}, Qt::MoveAction, here, true, files(outsider, false)},
        {"already in the folder", insider, {}, Qt::MoveAction, here, false, std::nullopt},
        {"copy alone copies", insider, {}, Qt::CopyAction, here, false, files(insider, true)},
        {"link alone is refused", outsider, {}, Qt::LinkAction, here, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTreeDrop::outsideDrop(c.files, c.rows, c.allowed, c.target, c.otherVolume), c.expected) << c.name;
    }
}

TEST(FileTreeDrop, TheTreesOwnNodesGoNeitherIntoThemselvesNorWhereTheyAre) {
    // The name is the whole path below /r, so "src/inner" becomes "/r/src/inner". The parent is
    // passed separately and has to agree with that path.
    const auto node = [](std::string name, bool folder, const std::shared_ptr<FileNode>& parent) {
        FileNode::Entry entry{"/r/" + name, name, folder, false, false};
        return std::make_shared<FileNode>(entry, parent, name, std::nullopt, false);
    };
    const auto root = node("", true, nullptr);
    const auto src = node("src", true, root);
    const auto inner = node("src/inner", true, src);
    const auto file = node("src/f.txt", false, src);
    const auto docs = node("docs", true, root);
    EXPECT_EQ(FileTreeDrop::dropFolder(inner, root, {src}), nullptr) << "into a folder inside it";
    EXPECT_EQ(FileTreeDrop::dropFolder(src, root, {src}), nullptr) << "onto itself";
    // A drop on a file counts for the folder that holds it, here src, which is where f.txt already
    // is.
    EXPECT_EQ(FileTreeDrop::dropFolder(file, root, {file}), nullptr) << "a file's own folder";
    EXPECT_EQ(FileTreeDrop::dropFolder(docs, root, {file, src}), docs);
    // f.txt lies in src, so the root is a new place for it; with nothing dragged, the next line
    // gets no folder at all.
    EXPECT_EQ(FileTreeDrop::dropFolder(nullptr, root, {file}), root) << "empty space is the root";
    EXPECT_EQ(FileTreeDrop::dropFolder(nullptr, root, {}), nullptr);
}

TEST(SymbolicLinkTest, TargetsAreShownFromTheRootTheHomeFolderOrInFull) {
    struct Case {
        const char* resolved;
        const char* expected;
    };
    const std::vector<std::string> roots{"/real/project", "/home/me/project"};
    // The project roots are tried before the home folder, so "/home/me/project/a/" is "a" and not
    // "~/project/a". "/home/meow" only shares letters with "/home/me" and stays in full. A root
    // itself is not shortened either, since nothing would be left of it.
    for (const auto& c : {Case{"/real/project/src/lib", "src/lib"}, Case{"/home/me/project/a/", "a"},
                          Case{"/home/me", "~"}, Case{"/home/me/notes", "~/notes"}, Case{"/home/meow", "/home/meow"},
                          Case{"/etc/hosts", "/etc/hosts"}, Case{"/real/project", "/real/project"}}) {
        EXPECT_EQ(SymbolicLink::target(c.resolved, roots, "/home/me/"), c.expected) << c.resolved;
    }
    EXPECT_EQ(SymbolicLink::help("lib", "src/lib"), "\u201Clib\u201D is a link to src/lib. Edits are saved to src/lib.");
}

}  // namespace
}  // namespace kestrow
