/*
 * Checks what a clicked link leads to: opening, showing in the file manager, asking first, or
 * nothing. decide() is tested alone against real files in a temporary folder, then open() is run
 * with its outside effects replaced by recording callbacks, so no browser or dialog starts. The
 * second test keeps one opener throughout and changes its answers between clicks, which makes the
 * order of its steps matter.
 */
#include "KestrowUI/Common/LinkOpener.h"

#include "tests/support/TempDir.h"

#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using Action = LinkOpener::Action;

// The folder has to be declared first: members are initialised in order of declaration, and the
// file members write into it.
struct Files {
    testing::TempDir dir;
    fs::path text = dir.write("notes.txt", "hello\n");
    fs::path script = dir.write("run", "#!/bin/sh\necho hi\n");
    fs::path launcher = dir.write("evil.desktop", "[Desktop Entry]\nExec=sh -c id\n");
    Files() {
        // The execute bit makes the script a file to reveal. The launcher isn't given one here, so
        // its row rests on what kind of file it is.
        fs::permissions(script, fs::perms::owner_all);
    }
};

// Builds a proper file link; a bare path parsed as a QUrl would have no scheme.
QUrl local(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

TEST(LinkOpener, ClickedLinksOpenOnlyWhenOpeningCannotRunAnything) {
    Files files;
    struct Case {
        const char* name;
        QUrl link;
        Action action;
    };
    // Web and mail links open whatever the case of the scheme. A file link depends on what is on
    // disk, and a missing file leads to nothing. The other schemes tried here ask first.
    const std::vector<Case> cases{
        {"web", QUrl("https://example.org/a?b=c"), Action::open},
        {"plain web", QUrl("http://example.org"), Action::open},
        {"mail", QUrl("mailto:someone@example.org"), Action::open},
        {"upper-case scheme", QUrl("HTTPS://example.org"), Action::open},
        {"text file", local(files.text), Action::open},
        {"folder", local(files.dir.path()), Action::open},
        {"executable", local(files.script), Action::reveal},
        {"desktop launcher", local(files.launcher), Action::reveal},
        {"missing file", local(files.dir / "gone.txt"), Action::nothing},
        {"other scheme", QUrl("ssh://host/x"), Action::ask},
        {"script scheme", QUrl("javascript:alert(1)"), Action::ask},
        {"custom handler", QUrl("vscode://file/etc/passwd"), Action::ask},
        {"file on another host", QUrl("smb://server/share/run"), Action::ask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinkOpener::decide(c.link, files.dir.path()).action, c.action);
    }
}

TEST(LinkOpener, AnAskedLinkOpensOnlyWhenThePersonAgreesAndARevealNeverOpens) {
    Files files;
    std::vector<QUrl> opened, revealed;
    bool agree = false;
    LinkOpener opener;
    opener.openExternally = [&](const QUrl& link) { opened.push_back(link); return true; };
    opener.showInFileManager = [&](const QUrl& file) { revealed.push_back(file); return true; };
    // Reads agree when it runs, so setting the variable later changes the answer without a new
    // callback. The coroutine finishes without suspending, which lets the checks after an asked
    // link follow directly.
    opener.confirm = [&](QUrl) -> QCoro::Task<bool> { co_return agree; };
    opener.home = files.dir.path();

    std::vector<std::string> failures;
    const auto fail = [&](std::string failure) { failures.push_back(std::move(failure)); };
    opener.open(QUrl("ssh://host/x"), fail);
    // A local file is looked at off the window's thread: its effect comes at a later turn.
    opener.open(local(files.launcher), fail);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !revealed.empty(); }, 10000));
    // Covers two clicks: the declined ssh link and the launcher, which was revealed and must not
    // be opened as well.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(revealed, std::vector<QUrl>{local(files.launcher)});
    agree = true;
    opener.open(QUrl("ssh://host/x"), fail);
    // Exactly one entry: the earlier, declined click is not carried out once agree becomes true.
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("ssh://host/x")});
    EXPECT_TRUE(failures.empty()) << "declining or opening is no failure";

    // Without a browser the click says so rather than doing nothing; so does an asked link that
    // nothing opens once the person agrees.
    opener.openExternally = [&](const QUrl&) { return false; };
    opener.open(QUrl("https://claude.ai/download"), fail);
    // agree is still true here, so the link gets past the question and fails at openExternally.
    opener.open(QUrl("ssh://host/x"), fail);
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "Nothing opened https://claude.ai/download: no web browser or other program for it is set "
                            "up on this computer. Open it in one yourself.",
                            "Nothing opened ssh://host/x: no web browser or other program for it is set up on this "
                            "computer. Open it in one yourself."}));
}

}  // namespace
}  // namespace kestrow
