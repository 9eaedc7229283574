/*
 * Checks path handling that works on the text alone: trimming, splitting, joining, judging a
 * single name, finding a path below a root and shortening the home folder. Trailing slashes are
 * ignored when a path is split, and a root or home counts only where it ends at a whole component.
 */
#include "KestrowModel/FilePathText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrow {
namespace {

TEST(FilePathTextTest, TrimsJoinsAndSplits) {
    struct Case {
        std::string path;
        std::string trimmed;
        std::string parent;
        std::string name;
        std::vector<std::string> components;
    };
    // Only trailing slashes are trimmed, and a path of nothing but slashes keeps one, so the root
    // stays the root. Inner doubles remain in the text but add no component: "a//b" has the parent
    // "a/" and the components a and b.
    const Case cases[] = {
        {"", "", ".", "", {}},
        {"/", "/", "/", "/", {}},
        {"//", "/", "/", "/", {}},
        // A name without a "/" lies in the current folder, not at the root, nor is it its own parent.
        {"a", "a", ".", "a", {"a"}},
        {"a/", "a", ".", "a", {"a"}},
        {"/a", "/a", "/", "a", {"a"}},
        {"/a/", "/a", "/", "a", {"a"}},
        {"/a/b///", "/a/b", "/a", "b", {"a", "b"}},
        {"a//b", "a//b", "a/", "b", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FilePathText::trimmed(c.path), c.trimmed);
        EXPECT_EQ(FilePathText::parent(c.path), c.parent);
        EXPECT_EQ(FilePathText::name(c.path), c.name);
        EXPECT_EQ(FilePathText::components(c.path), c.components);
    }
    // The folder's trailing slash is dropped before one is added, so "" and "/" both give "/x".
    // The name is taken as it stands, hence the double slash for "/x".
    EXPECT_EQ(FilePathText::joined("/", "x"), "/x");
    EXPECT_EQ(FilePathText::joined("", "x"), "/x");
    EXPECT_EQ(FilePathText::joined("/a/", "x"), "/a/x");
    EXPECT_EQ(FilePathText::joined("/a", "/x"), "/a//x");
}

TEST(FilePathTextTest, PlainNamesRefuseWhatCannotBeOneName) {
    // The last name needs its explicit length: built from the literal alone it would end at the
    // null byte and be the good name "a".
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("a\0b", 3)}) {
        EXPECT_FALSE(FilePathText::isPlainName(bad)) << bad;
    }
    for (const char* good : {"...", ".env", "a b", "ü"}) {
        EXPECT_TRUE(FilePathText::isPlainName(good)) << good;
    }
}

TEST(FilePathTextTest, RelativePathsFollowWholeComponentsAndCanonicalEquivalence) {
    struct Case {
        std::string path;
        std::string root;
        // No value means the path is not below the root; an empty text means it is the root
        // itself.
        std::optional<std::string> relative;
    };
    // "/ab" begins with the text "/a" but not with the component a. An empty root acts like "/",
    // so "/x" lies below it while "x", which has no leading slash, does not. Letter case counts.
    const Case cases[] = {
        {"/a/b", "/a/", "b"},
        {"/a/", "/a", ""},
        {"/ab", "/a", std::nullopt},
        {"/a", "/", "a"},
        {"/x", "", "x"},
        {"x", "", std::nullopt},
        // A precomposed é and an e with a combining accent name the same folder as text.
        {"/caf\u00e9/notes", "/cafe\u0301", "notes"},
        {"/A/b", "/a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " under " + c.root);
        EXPECT_EQ(FilePathText::relative(c.path, c.root), c.relative);
    }
}

TEST(FilePathTextTest, TheHomeFolderIsWrittenAsATilde) {
    struct Case {
        std::string path;
        std::string home;
        std::string shown;
    };
    // The rest of the path is kept as written, including a lone trailing slash. An empty home or
    // "/" shortens nothing; otherwise every absolute path would begin with a tilde.
    const Case cases[] = {
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/", "/home/ann", "~/"},
        {"/home/ann/code/app", "/home/ann", "~/code/app"},
        {"/home/anna/code", "/home/ann", "/home/anna/code"},
        {"/srv/code", "/home/ann", "/srv/code"},
        {"/home/ann/code", "", "/home/ann/code"},
        {"/code", "/", "/code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " beside " + c.home);
        EXPECT_EQ(FilePathText::homeAbbreviated(c.path, c.home), c.shown);
    }
}

}  // namespace
}  // namespace kestrow
