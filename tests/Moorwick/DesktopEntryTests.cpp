/*
 * Checks the desktop entry that lets a Linux desktop start the program: first the text made for a
 * given program path, then the file written under XDG_DATA_HOME. The second test points that
 * variable at a temporary folder and restores it at the end, since the environment is shared by
 * the whole process.
 */
#include "Moorwick/DesktopEntry.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

using testing::fileText;

TEST(DesktopEntryTests, NamesTheProgramSoThatNoPathCanAddKeysOrArguments) {
    struct Case {
        const char* path;
        std::optional<std::string> exec;
    };
    // Two layers of escaping apply. Quoting puts a backslash before a quote, dollar, backtick or
    // backslash, and the file format then doubles each backslash: a quote ends up with two before
    // it, and one backslash becomes four. A percent sign is doubled because it starts a field
    // code. Control characters such as newline and tab give no entry at all.
    const std::vector<Case> cases{
        {"/opt/Moorwick/bin/moorwick", "Exec=\"/opt/Moorwick/bin/moorwick\""},
        {"/home/ada/My Apps/Moorwick/bin/moorwick", "Exec=\"/home/ada/My Apps/Moorwick/bin/moorwick\""},
        {"/home/ada/a\"b$c`d/bin/moorwick", "Exec=\"/home/ada/a\\\\\"b\\\\$c\\\\`d/bin/moorwick\""},
        {"/home/ada/back\\slash/bin/moorwick", "Exec=\"/home/ada/back\\\\\\\\slash/bin/moorwick\""},
        {"/home/ada/100%/bin/moorwick", "Exec=\"/home/ada/100%%/bin/moorwick\""},
        {"/home/ada/x\nExec=/bin/evil/bin/moorwick", std::nullopt},
        {"/home/ada/tab\there/bin/moorwick", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path);
        std::optional<std::string> text = DesktopEntry::text(item.path);
        // Stops on a mismatch, so item.exec surely has a value where it is read below.
        ASSERT_EQ(text.has_value(), item.exec.has_value());
        if (!text) continue;
        // The line breaks on both sides make this match a complete line.
        EXPECT_NE(text->find("\n" + *item.exec + "\n"), std::string::npos) << *text;
        EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\nName=Moorwick\n"));
    }
}

TEST(DesktopEntryTests, WritesTheEntryAndRefreshesOnlyAStaleOne) {
    TempDir data{"desktop-entry"};
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the pointer from getenv may not survive the setenv that follows.
    const std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);

    const fs::path program = data.write("Moorwick/bin/moorwick", "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    const fs::path entry = data / "applications" / "co.hollowbay.Kestrow.desktop";
    EXPECT_EQ(DesktopEntry::writeIfStale(program, "co.hollowbay.Kestrow"), 0);
    EXPECT_NE(fileText(entry).find("TryExec=" + program.string() + "\n"), std::string::npos);

    // Another existing copy named in the entry keeps it; a vanished one does not.
    const fs::path other = data.write("Other/bin/moorwick", "#!/bin/sh\n");
    ::chmod(other.c_str(), 0755);
    // Leaving the entry alone also counts as success, so the file has to be read to tell the two
    // apart.
    EXPECT_EQ(DesktopEntry::writeIfStale(other, "co.hollowbay.Kestrow"), 0);
    EXPECT_NE(fileText(entry).find("TryExec=" + program.string() + "\n"), std::string::npos);
    fs::remove(program);
    EXPECT_EQ(DesktopEntry::writeIfStale(other, "co.hollowbay.Kestrow"), 0);
    EXPECT_NE(fileText(entry).find("TryExec=" + other.string() + "\n"), std::string::npos);
    // Failures come back as errno values.
    EXPECT_EQ(DesktopEntry::write("/x\n/bin/moorwick", "co.hollowbay.Kestrow"), EINVAL);

    if (kept) {
        ::setenv("XDG_DATA_HOME", kept->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace kestrow::testing
