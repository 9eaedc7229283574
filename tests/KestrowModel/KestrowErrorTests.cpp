/*
 * Checks the wording and the equality of KestrowError. An error is made by a named factory and
 * then read in several ways: message is the sentence for the user, which what repeats, underlying
 * is the bare reason, and recoverySuggestion is further advice where there is some. Reasons come
 * in as loose clauses or as whole sentences, and the tests check that what is shown reads as a
 * sentence either way. from turns other exceptions into this type.
 */
#include "KestrowModel/KestrowError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kestrow {
namespace {

// The entries must all be unequal, because the equality test compares them by position and a
// duplicate would fail it. Rename, move and copy share one path and reason on purpose of that
// check: only their kind tells them apart. A new kind of error gets its wording checked once it is
// added here.
std::vector<KestrowError> oneOfEachCase() {
    SessionKey key = SessionKey::session(ProviderID::claude, "0b7c");
    return {
        KestrowError::store("database is locked"),
        KestrowError::message("This session has no folder yet."),
        KestrowError::wrapped("the disk is full"),
        KestrowError::notInstalled(ProviderID::codex),
        KestrowError::unavailable(ProviderID::claude, "Needs Claude Code with Remote Control"),
        KestrowError::missingFolder("/src/web"),
        KestrowError::launchFailed(ProviderID::claude, "its computer is not connected"),
        KestrowError::launchRefused(ProviderID::claude, "a session is already starting there"),
        KestrowError::unreadableSource(ProviderID::claude, "/h/.claude/history.jsonl", "history.jsonl is not there"),
        KestrowError::transcriptDeleted(key),
        KestrowError::nothingSaved(key),
        KestrowError::cannotResume(ProviderID::codex, "0.42.0"),
        KestrowError::agentUpdating(ProviderID::codex),
        KestrowError::nothingToRestart(ProviderID::claude),
        KestrowError::processDidNotStop(ProviderID::claude),
        KestrowError::couldNotStop(4242, "mini"),
        KestrowError::updateNotOffered(ProviderID::claude, "Moorwick does not update Claude Code."),
        KestrowError::cannotOpen("/src/web/a.txt", "it does not exist"),
        KestrowError::cannotSave("/src/web/a.txt", "it is not a regular file"),
        KestrowError::cannotCreate("/src/web/a.txt", "permission denied"),
        KestrowError::updateFailed(ProviderID::codex, "$ codex update\nno network\ncodex update exited with code 1."),
        KestrowError::unusableProjectName(),
        KestrowError::projectNameInUse("Web"),
        KestrowError::createFileFailed("/src/web/new.txt", "that name cannot be used"),
        KestrowError::createFolderFailed("/src/web/new", "there is already a file of that name there"),
        KestrowError::renameFailed("/src/web/a.txt", "it is no longer there"),
        KestrowError::moveFailed("/src/web/a.txt", "it is no longer there"),
        KestrowError::copyFailed("/src/web/a.txt", "it is no longer there"),
        KestrowError::removeFailed("/src/web/a.txt", true, "it is no longer there"),
    };
}

TEST(KestrowErrorTest, EveryCaseSpeaksToTheUserInSentences) {
    for (const KestrowError& error : oneOfEachCase()) {
        SCOPED_TRACE(error.message());
        // what has to return the finished sentence, since code that catches std::exception sees
        // nothing else.
        EXPECT_STREQ(error.what(), error.message().c_str());
        ASSERT_FALSE(error.message().empty());
        EXPECT_TRUE(error.message().ends_with('.'));
        EXPECT_EQ(error.message().find("Mac"), std::string::npos);
        // A suggestion is optional, but one that exists must meet the same rules as the message.
        if (error.recoverySuggestion()) {
            EXPECT_TRUE(error.recoverySuggestion()->ends_with('.'));
            EXPECT_EQ(error.recoverySuggestion()->find("Mac"), std::string::npos);
        }
    }
}

TEST(KestrowErrorTest, EqualityComparesCaseAndPayload) {
    auto all = oneOfEachCase();
    // Every pair is compared in both orders and each entry with itself, so equality is also shown
    // to be symmetric.
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = 0; j < all.size(); ++j) {
            EXPECT_EQ(all[i] == all[j], i == j) << all[i].message() << " / " << all[j].message();
        }
    }
    EXPECT_EQ(KestrowError::moveFailed("/a", "gone"), KestrowError::moveFailed("/a", "gone"));
    EXPECT_NE(KestrowError::moveFailed("/a", "gone"), KestrowError::moveFailed("/b", "gone"));
    EXPECT_NE(KestrowError::removeFailed("/a", true, "gone"), KestrowError::removeFailed("/a", false, "gone"));
    // An absent version differs from a given one; the same holds for the machine name below.
    EXPECT_NE(KestrowError::cannotResume(ProviderID::codex, std::nullopt),
              KestrowError::cannotResume(ProviderID::codex, "0.42.0"));
    EXPECT_NE(KestrowError::couldNotStop(1, std::nullopt), KestrowError::couldNotStop(1, "mini"));
}

TEST(KestrowErrorTest, ReasonsReachTheUnderlyingDescriptionAndTheAlert) {
    // One reason is used in two forms: underlying returns the clause as it was given, while the
    // suggestion raises its first letter and adds a full stop.
    KestrowError launch = KestrowError::launchFailed(ProviderID::claude, "its computer is not connected");
    EXPECT_EQ(launch.message(), "Claude Code couldn’t be started.");
    EXPECT_EQ(launch.underlying(), "its computer is not connected");
    EXPECT_EQ(launch.recoverySuggestion(), "Its computer is not connected.");

    // A reason that already is a sentence is not given a second full stop.
    EXPECT_EQ(KestrowError::updateNotOffered(ProviderID::claude, "Moorwick does not update Claude Code.")
                  .recoverySuggestion(),
              "Moorwick does not update Claude Code.");

    // The message names only the last component, found despite the trailing slash. For this kind
    // the reason is reached through underlying alone, and there is no suggestion.
    KestrowError save = KestrowError::cannotSave("/src/web/notes/", "it is not a regular file");
    EXPECT_EQ(save.message(), "“notes” couldn’t be saved.");
    EXPECT_EQ(save.underlying(), "it is not a regular file");
    EXPECT_FALSE(save.recoverySuggestion());

    KestrowError shell = KestrowError::message("This session has no folder yet.");
    EXPECT_EQ(shell.text(), "This session has no folder yet.");
    EXPECT_EQ(shell.underlying(), "This session has no folder yet.");
    EXPECT_FALSE(shell.recoverySuggestion());

    // This kind takes no reason, so there is none to return.
    EXPECT_FALSE(KestrowError::notInstalled(ProviderID::claude).underlying());
    EXPECT_EQ(KestrowError::notInstalled(ProviderID::codex).message(), "Codex wasn’t found on this computer.");
}

TEST(KestrowErrorTest, AMessageIsShownAsTheSentenceItCarries) {
    struct Case {
        std::string sentence;
        std::string message;
    };
    // A clause gets a capital and a full stop: "tmux would not show %3" becomes "Tmux would not
    // show %3." A text that already ends in a full stop gets no second one, and a leading "/" has
    // no capital to take. Empty or blank text falls back to a fixed sentence, so the user is never
    // shown an empty message.
    const std::vector<Case> cases{
        {"This session has no folder yet.", "This session has no folder yet."},
        {"Its computer is not connected.", "Its computer is not connected."},
        // A path stays as written.
        {"/src/web/ is not a folder any more.", "/src/web/ is not a folder any more."},
        // A launch's reason clause, handed on alone, reads as a sentence.
        {"tmux would not show %3", "Tmux would not show %3."},
        {"forkpty failed: No such file or directory", "Forkpty failed: No such file or directory."},
        {"", "The terminal couldn’t be opened."},
        {"  ", "The terminal couldn’t be opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        KestrowError error = KestrowError::message(c.sentence);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_STREQ(error.what(), c.message.c_str());
        // text returns the input untouched, even where the message was reworded or replaced.
        EXPECT_EQ(error.text(), c.sentence);
        EXPECT_FALSE(error.recoverySuggestion());
    }
    EXPECT_NE(KestrowError::message("One."), KestrowError::message("Two."));
}

TEST(KestrowErrorTest, ForeignErrorsAreWrappedWithTheirDescription) {
    KestrowError own = KestrowError::projectNameInUse("Web");
    // An error that already has this type passes through unchanged; wrapping it would lose its
    // kind and its wording.
    EXPECT_EQ(KestrowError::from(own), own);

    // The foreign description is kept as it is for underlying and turned into a sentence for the
    // message.
    KestrowError wrapped = KestrowError::from(std::runtime_error("the disk is full"));
    EXPECT_EQ(wrapped.kind(), KestrowError::Kind::wrapped);
    EXPECT_EQ(wrapped.message(), "The disk is full.");
    EXPECT_EQ(wrapped.underlying(), "the disk is full");

    // An empty description counts as no reason at all, yet the message still has to say something.
    EXPECT_EQ(KestrowError::from(std::runtime_error("")).underlying(), std::nullopt);
    EXPECT_FALSE(KestrowError::from(std::runtime_error("")).message().empty());
}

}  // namespace
}  // namespace kestrow
