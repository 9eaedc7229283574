/*
 * Checks the way from a piece of text to what a click on it does. FileLink::word picks the text
 * under a terminal column, looksLikeFileName judges whether to offer it, parse splits it into a
 * path and a TextLocation, and destination or destinationOnMachine chooses an action by what is at
 * the path. The first tests use strings alone, the fixture's tests real files in a temporary
 * folder, and the machine test hand-made peeks. Project, home and handler are passed in, so no
 * result hangs on the user's own home folder.
 */
#include "KestrowCore/Files/FileLink.h"
#include "KestrowModel/FileSystemReading.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using Destination = FileLink::Destination;

TEST(FileLinkTest, ParsesPathsWithTheirLocation) {
    struct Case {
        std::string text;
        std::optional<FileLink> link;
    };
    const auto at = [](std::int64_t line, std::optional<std::int64_t> column = std::nullopt) {
        return std::optional<TextLocation>(TextLocation{line, column});
    };
    const Case cases[] = {
        {"docs/guide.md:12:5", FileLink{"docs/guide.md", at(12, 5)}},
        {"docs/guide.md:12", FileLink{"docs/guide.md", at(12)}},
        {"(docs/guide.md:12),", FileLink{"docs/guide.md", at(12)}},
        {"`README.md`", FileLink{"README.md", std::nullopt}},
        {"\u201Cnotes.txt\u201D", FileLink{"notes.txt", std::nullopt}},
        {"notes.txt.", FileLink{"notes.txt", std::nullopt}},
        {"..", FileLink{"..", std::nullopt}},
        {"foo:12:", FileLink{"foo", at(12)}},
        {"foo:0", FileLink{"foo", std::nullopt}},
        {"foo:12:0", FileLink{"foo", at(12)}},
        {"a:b:12", FileLink{"a:b", at(12)}},
        {"x:1:2:3", FileLink{"x:1", at(2, 3)}},
        {"foo:99999999999999999999", FileLink{"foo", std::nullopt}},
        {"((a)", FileLink{"a", std::nullopt}},
        {"foo)", FileLink{"foo", std::nullopt}},
        {"  src/a.c:3  \n", FileLink{"src/a.c", at(3)}},
        {":12", std::nullopt},
        {"https://example.com/a.md", std::nullopt},
        {"MAILTO:someone", std::nullopt},
        {"data:text/plain", std::nullopt},
        {"\"\"", std::nullopt},
        {"", std::nullopt},
        {"(),;", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FileLink::parse(c.text), c.link);
    }
}

TEST(FileLinkTest, TypedLocationsAreLineOrLineAndColumn) {
    EXPECT_EQ(TextLocation::parse("12"), (TextLocation{12, std::nullopt}));
    EXPECT_EQ(TextLocation::parse("12:5"), (TextLocation{12, 5}));
    EXPECT_EQ(TextLocation::parse(" 12 :\t5 "), (TextLocation{12, 5}));
    EXPECT_EQ(TextLocation::parse("+7"), (TextLocation{7, std::nullopt}));
    // Stricter than FileLink::parse, as one bad part refuses the whole: "12:0" is nullopt here,
    // whereas "foo:12:0" keeps its line. Spaces around the numbers are accepted, a newline is not.
    for (const char* bad : {"12:", "12:0", "0", "-3", "1:2:3", "", "a", "12\n", "99999999999999999999", "+-1"}) {
        EXPECT_EQ(TextLocation::parse(bad), std::nullopt) << bad;
    }
    // make raises values below 1 to 1 where parse refuses them.
    EXPECT_EQ(TextLocation::make(-4, 0), (TextLocation{1, 1}));
}

TEST(FileLinkTest, OffersOnlyWordsThatLookLikeFileNames) {
    // A slash, a leading dot, a short extension or a known bare name is enough, and a location at
    // the end does no harm.
    for (const char* yes : {"Makefile", "notes.md", ".env", "a/b", "notes.md:12", "archive.tar.gz"}) {
        EXPECT_TRUE(FileLink::looksLikeFileName(yes)) << yes;
    }
    // Known names are matched in their exact case, so "makefile" fails where "Makefile" passes. An
    // extension of digits alone doesn't count, which keeps out versions, and eleven letters are
    // too many.
    for (const char* no : {"makefile", "1.2", "name.abcdefghijk", "foo", "...", "12:30", "", ".", "v1.2.3"}) {
        EXPECT_FALSE(FileLink::looksLikeFileName(no)) << no;
    }
}

TEST(FileLinkTest, TakesTheWordUnderATerminalColumn) {
    // Each element is one terminal column. A column anywhere in a word gives the whole word; a
    // space, or a column outside the row, gives nullopt, so callers needn't check the range.
    const std::vector<std::string> row{"a", "b", " ", "c"};
    EXPECT_EQ(FileLink::word(row, 0), "ab");
    EXPECT_EQ(FileLink::word(row, 1), "ab");
    EXPECT_EQ(FileLink::word(row, 2), std::nullopt);
    EXPECT_EQ(FileLink::word(row, 3), "c");
    EXPECT_EQ(FileLink::word(row, 4), std::nullopt);
    EXPECT_EQ(FileLink::word(row, -1), std::nullopt);
    // A wide character leaves an empty cell after it; empty cells never end a word, and a click
    // on one reads the cell to its left.
    EXPECT_EQ(FileLink::word({"\u6f22", "", "x", " "}, 1), "\u6f22x");
    // The @ signs are not part of the word.
    EXPECT_EQ(FileLink::word({"@", "@", "a", ".", "m", "d"}, 3), "a.md");
    // A box-drawing line ends a word as a space does, so text on both sides of a border isn't
    // joined.
    EXPECT_EQ(FileLink::word({"a", "\u2502", "b"}, 0), "a");
    // Looking left from an empty cell finds no character at all, so there is no word.
    EXPECT_EQ(FileLink::word({"", "", ""}, 2), std::nullopt);
}

TEST(FileLinkTest, ProjectSuffixesAndPathsEndingInAName) {
    // Leading "./" steps are peeled off, however often they repeat in this case.
    EXPECT_EQ((FileLink{"././src/a.txt", std::nullopt}.projectSuffix()), "src/a.txt");
    // None of these can be the tail of a plain project path: they start at home or the root, climb
    // upwards, end in a slash, or hold an empty or "." component.
    for (const char* bad : {"~/a", "/a", "a/", "a//b", "a/./b", "../a", "./"}) {
        EXPECT_EQ((FileLink{bad, std::nullopt}.projectSuffix()), std::nullopt) << bad;
    }
    // The name must start at a component and end the path: "src/ba.txt" ends in the same letters
    // but is another file.
    EXPECT_EQ(FileLink::paths({"a.txt", "src/a.txt", "src/ba.txt", "a.txt/x"}, "a.txt"),
              (std::vector<std::string>{"a.txt", "src/a.txt"}));
}

TEST(FileLinkTest, MalformedBytesNeverBreakRecognition) {
    // A fixed seed repeats the same texts from run to run, so a failure can be reproduced.
    std::mt19937 random(25);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    const std::string alphabet = "/.:~()[]{}<>\"'`|@ 0123456789ab\n\r\t";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int size = length(random);
        for (int index = 0; index < size; ++index) {
            // Even rounds use arbitrary bytes, often invalid UTF-8; odd rounds draw on the
            // characters the parsers treat specially and so reach further into them. The drawn
            // value is 0 to 255, so the cast to an index can't go negative.
            text.push_back(round % 2 == 0 ? static_cast<char>(byte(random))
                                          : alphabet[static_cast<std::size_t>(byte(random)) % alphabet.size()]);
        }
        const std::optional<FileLink> link = FileLink::parse(text);
        if (link) {
            // The one promise checked on a result is that a link has a path. The other calls just
            // have to return, whatever their answer.
            EXPECT_FALSE(link->path.empty());
            (void)link->projectSuffix();
        }
        (void)FileLink::looksLikeFileName(text);
        (void)TextLocation::parse(text);
        // One cell per byte splits multi-byte characters across columns. Empty text gives an empty
        // row and column 0, which is outside it.
        std::vector<std::string> cells;
        for (char c : text) {
            cells.emplace_back(1, c);
        }
        (void)FileLink::word(cells, static_cast<std::int64_t>(cells.size() / 2));
    }
}

// A project /p with the working folder /p/sub and a home folder, all in a temporary folder.
class FileLinkDestinationTest : public ::testing::Test {
protected:
    // Lays out the project p, a home folder, and out, which lies outside both. The files in out
    // differ in what should happen to them: binary, executable, script, launcher and plain text.
    void SetUp() override {
        dir.write("p/sub/a.txt", "text");
        dir.write("p/guide.md", "# guide");
        dir.write("p/page.html", "<p>");
        dir.makeFolder("p/build");
        dir.write("home/notes.md", "notes");
        dir.write("out/page.html", "<p>");
        // The explicit length keeps the leading zero byte, without which the file would be empty.
        dir.write("out/data.bin", std::string("\0\1\2", 3));
        dir.write("out/run.command", "echo");
        dir.write("out/script.sh", "#!/bin/sh\necho hi\n");
        // Adds the owner's execute bit and leaves the other permissions as they are.
        fs::permissions(dir / "out/script.sh", fs::perms::owner_exec, fs::perm_options::add);
        dir.write("out/plain.sh", "echo hi\n");
        dir.write("out/launch.desktop", "[Desktop Entry]\nExec=xterm\n");
        dir.write("out/readme.txt", "read me");
        // gone.txt is not created, so this link leads nowhere.
        fs::create_symlink(dir / "out/gone.txt", dir / "out/old.txt");
        // A second way into the project, under a path that doesn't begin with p.
        fs::create_directory_symlink(dir / "p", dir / "q");
    }

    // Project and home stay fixed, so a case varies the text, the working folder and the handler;
    // left out, the handler is an empty function.
    Destination at(const std::string& text, std::optional<fs::path> working, const FileLink::Handler& handler = {}) {
        return FileLink::destination(text, working, dir / "p", dir / "home", handler);
    }

    testing::TempDir dir;
};

TEST_F(FileLinkDestinationTest, DecidesByWhatIsThere) {
    const fs::path sub = asFolderPath(dir / "p/sub");
    const fs::path out = asFolderPath(dir / "out");
    EXPECT_EQ(at("https://x.org/a", sub), Destination::unhandled());
    // Text that is no file link is unhandled; a link that leads to no file is nothingThere.
    EXPECT_EQ(at(",;", sub), Destination::unhandled());
    // The file exists in p/sub, but without a working folder a relative path can't be placed.
    EXPECT_EQ(at("a.txt", std::nullopt), Destination::nothingThere());
    EXPECT_EQ(at("~", sub), Destination::defaultApp(dir / "home"));
    EXPECT_EQ(at("~/notes.md:3", sub), Destination::editor(dir / "home/notes.md", TextLocation{3, std::nullopt}));
    EXPECT_EQ(at("../guide.md:10:2", sub), Destination::editor(dir / "p/guide.md", TextLocation{10, 2}));
    // Another user's home is not looked up; "~" stands for the home passed in.
    EXPECT_EQ(at("~someone/x", sub).kind, Destination::Case::nothingThere);
    EXPECT_EQ(at("../build", sub), Destination::defaultApp(dir / "p/build"));
    // The place decides for a web page: outside the project it goes to the default app, inside it
    // goes to the editor, as the case after this shows.
    EXPECT_EQ(at("page.html", out), Destination::defaultApp(dir / "out/page.html"));
    EXPECT_EQ(at("../page.html", sub), Destination::editor(dir / "p/page.html", std::nullopt));
    // Binary contents rule out the editor.
    EXPECT_EQ(at("data.bin", out), Destination::defaultApp(dir / "out/data.bin"));
    EXPECT_EQ(at("missing.txt", out), Destination::nothingThere());
    // The link itself exists, but what counts is its target.
    EXPECT_EQ(at("old.txt", out), Destination::nothingThere());
    // Reached through a link to the project, the file is inside it; the path stays as written.
    EXPECT_EQ(at("a.txt", asFolderPath(dir / "q/sub")), Destination::editor(dir / "q/sub/a.txt", std::nullopt));
}

TEST_F(FileLinkDestinationTest, ProgramsLaunchersAndScriptsOutsideTheProjectAreOnlyRevealed) {
    const fs::path out = asFolderPath(dir / "out");
    // A handler names the desktop entry that would open a file. Fixed answers keep the results
    // independent of the applications installed here.
    const FileLink::Handler editor = [](const fs::path&) { return std::optional<std::string>("org.gnome.TextEditor.desktop"); };
    const FileLink::Handler terminal = [](const fs::path&) { return std::optional<std::string>("org.gnome.Terminal.desktop"); };
    const FileLink::Handler none = [](const fs::path&) { return std::optional<std::string>(); };

    // An executable is revealed whatever would open it.
    EXPECT_EQ(at("script.sh", out, editor), Destination::revealInFinder(dir / "out/script.sh"));
    EXPECT_EQ(at("script.sh", out, none), Destination::revealInFinder(dir / "out/script.sh"));
    // A desktop launcher runs its command when opened.
    EXPECT_EQ(at("launch.desktop", out, editor), Destination::revealInFinder(dir / "out/launch.desktop"));
    // A type whose default handler is a terminal.
    EXPECT_EQ(at("plain.sh", out, terminal), Destination::revealInFinder(dir / "out/plain.sh"));
    // No execute bit is set and no handler is named, so the name's ending is enough to keep it
    // from being opened.
    EXPECT_EQ(at("run.command", out, none), Destination::revealInFinder(dir / "out/run.command"));
    // A script that only a text editor would open goes to our editor.
    EXPECT_EQ(at("plain.sh", out, editor), Destination::editor(dir / "out/plain.sh", std::nullopt));
    EXPECT_EQ(at("readme.txt", out, editor), Destination::editor(dir / "out/readme.txt", std::nullopt));

    // Inside the project the editor comes first, even for an executable.
    fs::permissions(dir / "p/sub/a.txt", fs::perms::owner_exec, fs::perm_options::add);
    // The execute bit and the terminal handler would each lead to revealing outside the project;
    // here neither counts.
    EXPECT_EQ(at("a.txt", asFolderPath(dir / "p/sub"), terminal), Destination::editor(dir / "p/sub/a.txt", std::nullopt));
}

TEST(FileLinkMachineTest, MapsTheDecisionOntoWhatCanBeDoneFromAfar) {
    // Builds what a look at a distant file would bring back: its stat and first bytes. The size is
    // set to the head's length, so the head holds the entire file.
    const auto peekOf = [](FileStat::Kind kind, std::uint16_t permissions, std::string head) {
        FilePeek peek;
        peek.stat.kind = kind;
        peek.stat.permissions = permissions;
        peek.stat.size = static_cast<std::int64_t>(head.size());
        peek.head = bytesOf(head);
        return std::optional<FilePeek>(peek);
    };
    const std::optional<std::string> project = "/w";
    const TextLocation line5{5, std::nullopt};
    // A folder loses its closing slash and the line asked for.
    EXPECT_EQ(FileLink::destinationOnMachine("/w/src/", line5, peekOf(FileStat::Kind::folder, 0755, ""), project),
              Destination::revealInPanel("/w/src"));
    // No peek at all means that nothing was found at the path.
    EXPECT_EQ(FileLink::destinationOnMachine("/w/a.c", line5, std::nullopt, project), Destination::nothingThere());
    // A zero byte marks the contents as binary. The editor is then ruled out even inside the
    // project, and what remains is copying the path.
    EXPECT_EQ(FileLink::destinationOnMachine("/w/a.o", line5, peekOf(FileStat::Kind::file, 0644, std::string("\0", 1)),
                                             project),
              Destination::copyPath("/w/a.o"));
    EXPECT_EQ(FileLink::destinationOnMachine("/w/a.c", line5, peekOf(FileStat::Kind::file, 0644, "int x;"), project),
              Destination::editor("/w/a.c", line5));
    EXPECT_EQ(FileLink::destinationOnMachine("/x/n.txt", line5, peekOf(FileStat::Kind::file, 0644, "hi"), project),
              Destination::editor("/x/n.txt", line5));
    // Outside the project a program's path is copied, where the local decision would reveal the
    // file.
    EXPECT_EQ(FileLink::destinationOnMachine("/x/run", line5, peekOf(FileStat::Kind::file, 0755, "#!/bin/sh"), project),
              Destination::copyPath("/x/run"));
    // A local page outside the project opens in the default app; a distant one has its path copied
    // instead.
    EXPECT_EQ(FileLink::destinationOnMachine("/x/p.html", line5, peekOf(FileStat::Kind::file, 0644, "<p>"), project),
              Destination::copyPath("/x/p.html"));
    EXPECT_EQ(FileLink::destinationOnMachine("/x/l", line5, peekOf(FileStat::Kind::brokenLink, 0777, ""), project),
              Destination::nothingThere());

    using Path = std::pair<std::string, std::optional<TextLocation>>;
    EXPECT_EQ(FileLink::machinePath("~/x", std::nullopt, "/home/u"), (Path{"/home/u/x", std::nullopt}));
    // As with local links, a relative path needs a working folder.
    EXPECT_EQ(FileLink::machinePath("src/a.c", std::nullopt, "/home/u"), std::nullopt);
    EXPECT_EQ(FileLink::machinePath("src/a.c:5", "/w", "/home/u"), (Path{"/w/src/a.c", line5}));
    // ".." is worked out on the text: "/w/../x" becomes "/x" from the strings passed in, with no
    // file made for the case.
    EXPECT_EQ(FileLink::machinePath("/w/../x", "/w", "/home/u"), (Path{"/x", std::nullopt}));
}

}  // namespace
}  // namespace kestrow
