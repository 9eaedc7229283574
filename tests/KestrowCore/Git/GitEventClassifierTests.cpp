/*
 * Checks two pure mappings on literal paths: which parts of the shown git state a changed path
 * makes stale, and which files and folders a machine watch lists for a worktree. The classifier
 * takes the worktree, its git directory, the common git directory and the upstream's reference
 * paths, and each test runs it over a table of paths and expected targets. The watch tests cover
 * the lists for both reference formats, then the wording for errors that mean a machine can't be
 * asked.
 */
#include "KestrowCore/Git/GitEventClassifier.h"
#include "KestrowCore/Git/GitMachineWatch.h"

#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/RemoteError.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Targets = GitEventClassifier::Targets;

const Targets none{};
const Targets head = Targets::head;
const Targets changes = Targets::changes;
const Targets headAndUpstream = Targets::head | Targets::upstream;

struct Case {
    std::string path;
    Targets expected;
};

void expectClasses(const GitEventClassifier& classifier, const std::vector<Case>& cases) {
    for (const auto& item : cases) {
        // Raw bits are compared for exact equality, so a target too many fails just as a missing
        // one does. The path in the message tells which row failed.
        EXPECT_EQ(classifier.classify(item.path).rawValue, item.expected.rawValue) << item.path;
    }
}

TEST(GitEventClassifier, MainWorktree) {
    const GitEventClassifier classifier{"/w", "/w/.git", "/w/.git",
                                        GitEventClassifier::upstreamReferencesFor(GitUpstream{"origin/main", 1, 0})};
    // The name "origin/main" may be a remote-tracking branch or a local branch with a slash, so
    // both references count as upstream. packed-refs and the reftable list hold many references in
    // one file, so a change there may concern head and upstream alike. A ".lock" name is ignored
    // inside the git directory, yet /w/yarn.lock is an ordinary file. /wx/file shares the
    // characters "/w" but not the folder, so matching has to stop at a path separator.
    expectClasses(classifier, {
                                  {"/w/.git/HEAD", head},
                                  {"/w/.git/index", changes},
                                  {"/w/.git/index.lock", none},
                                  {"/w/.git/refs/heads/feature", head},
                                  {"/w/.git/refs/remotes/origin/main", headAndUpstream},
                                  {"/w/.git/refs/heads/origin/main", headAndUpstream},
                                  {"/w/.git/refs", head},
                                  {"/w/.git/packed-refs", headAndUpstream},
                                  {"/w/.git/reftable/tables.list", headAndUpstream},
                                  {"/w/.git/config", none},
                                  {"/w/.git/objects/ab/cdef", none},
                                  {"/w/.git", none},
                                  {"/w", changes},
                                  {"/w/src/main.c", changes},
                                  {"/w/yarn.lock", changes},
                                  {"/w/.gitignore", changes | Targets::watch},
                                  {"/w/src/.gitignore", changes},
                                  {"/w/vendor/lib/.git/HEAD", none},
                                  {"/wx/file", none},
                                  {"/elsewhere", none},
                              });
}

TEST(GitEventClassifier, LinkedWorktreeInsideTheCommonDirectory) {
    // The worktree's git directory lies inside the common one, so the same file name means
    // different things by depth: HEAD and index count under worktrees/l, and are ignored directly
    // under /c/.git, where they belong to the main worktree. References are shared, so refs under
    // /c/.git still touch head. With no upstream given, refs/remotes/origin/main yields head
    // alone.
    const GitEventClassifier classifier{"/l", "/c/.git/worktrees/l", "/c/.git", {}};
    expectClasses(classifier, {
                                  {"/c/.git/worktrees/l/HEAD", head},
                                  {"/c/.git/worktrees/l/index", changes},
                                  {"/c/.git/worktrees/l/gitdir", none},
                                  {"/c/.git/worktrees/l/index.lock", none},
                                  {"/c/.git/HEAD", none},
                                  {"/c/.git/index", none},
                                  {"/c/.git/refs/heads/x", head},
                                  {"/c/.git/refs/remotes/origin/main", head},
                                  {"/l/.git", none},
                                  {"/l/a.txt", changes},
                              });
}

TEST(GitEventClassifier, AWorktreeAtTheRootTakesEveryAbsolutePath) {
    // The root already ends in its separator; adding another would look for "//" and match no
    // path.
    const GitEventClassifier classifier{"/", "/.git", "/.git", {}};
    expectClasses(classifier, {{"/etc/hosts", changes}, {"/", changes}, {"/.git/HEAD", head}, {"/.gitignore", changes | Targets::watch}});
    EXPECT_TRUE(GitEventClassifier::upstreamReferencesFor(std::nullopt).empty());
}

TEST(GitMachineWatch, ListsOfMainAndLinkedWorktrees) {
    // Folders come in with a trailing slash and the listed paths have single slashes. Git
    // directory and common directory are equal here, and HEAD is listed once.
    const auto main = GitMachineWatch::lists({"/w/", "/w/.git/", "/w/.git/"}, GitRefFormat::files);
    EXPECT_EQ(main.files, (std::vector<std::string>{"/w/.git/HEAD", "/w/.git/packed-refs", "/w/.git/index",
                                                    "/w/.git/ORIG_HEAD"}));
    EXPECT_EQ(main.folders, (std::vector<std::string>{"/w/.git/refs/heads"}));

    const auto linked = GitMachineWatch::lists({"/l/", "/c/.git/worktrees/l/", "/c/.git/"}, GitRefFormat::reftable);
    // A linked worktree has two directories to follow, so the common HEAD is listed besides its
    // own, and each directory's reftable folder appears.
    EXPECT_EQ(linked.files.size(), 8u);
    EXPECT_EQ(linked.files[4], "/c/.git/HEAD");
    EXPECT_EQ(linked.folders, (std::vector<std::string>{"/c/.git/worktrees/l/reftable", "/c/.git/reftable"}));
}

TEST(GitMachineWatch, AwayReasonsAndTheirWords) {
    using Away = GitMachineWatch::Away;
    struct Case {
        RemoteError error;
        // Empty when the error is no reason to call the machine away, as with a timeout.
        std::optional<std::string> words;
    };
    const std::vector<Case> cases{
        {RemoteError::notConnected(), "box is not connected"},
        {RemoteError::unreachable("no route"), "box is unreachable"},
        {RemoteError::refused("channels"), "box has too many open terminals for git to be asked there; close one"},
        {RemoteError::unreadable("bad gzip"), "box's answer could not be read: bad gzip"},
        {RemoteError::timedOut(std::chrono::seconds(5)), std::nullopt},
    };
    for (const auto& item : cases) {
        const auto away = Away::of(item.error);
        EXPECT_EQ(away ? std::optional(away->words("box")) : std::nullopt, item.words) << item.error.what();
    }
    EXPECT_FALSE(Away::of(std::runtime_error("other")));
    // File errors lead to the same words as the matching remote errors, while a failure such as a
    // full disk gives no reason at all.
    EXPECT_EQ(Away::of(ProjectFileError::notConnected("box"))->words("box"), "box is not connected");
    EXPECT_EQ(Away::of(ProjectFileError::noAnswer("box"))->words("box"), "box is unreachable");
    EXPECT_EQ(Away::of(ProjectFileError::tooManyChannels())->kind, Away::Kind::tooManyTerminals);
    EXPECT_FALSE(Away::of(ProjectFileError::failed("disk full")));
}

}  // namespace
}  // namespace kestrow
