#include "tests/Moorwick/MoorwickProgram.h"

#include "KestrowModel/RemoteScript.h"
#include "Moorwick/LaunchLocation.h"
#include "tests/KestrowCore/Updates/UpdateTestKey.h"

#include <pwd.h>
#include <unistd.h>

namespace kestrow::testing {
namespace {

using RemoteQuoting::singleQuoted;

// A copy installed as a person installs it (`cmake --install`), and a release of it one build
// newer served over https by a real TLS server, signed with the key the copy's manifest names.
class MoorwickUpdateTests : public MoorwickProgramTests {
protected:
    void SetUp() override {
        MoorwickProgramTests::SetUp();
        ASSERT_EQ(LaunchLocation::of(copy, false).kind(), LaunchLocation::Kind::settled)
            << "no folder outside the temporary folders to install the copy into: " << copy;
        fs::create_directories(served);
        makeCertificate();
        startServer();
        ASSERT_FALSE(port.empty()) << textOf(serverLog);
        install();
        publishNextBuild();
        environment["KESTROW_UPDATE_CERTIFICATES"] = (place / "certificate.pem").string();
    }

    CommandResult shell(const std::string& script, std::chrono::seconds timeout = 300s) {
        return run("/bin/sh", {"-c", script}, timeout);
    }
    void makeCertificate() {
        const CommandResult made = shell(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -days 2 -keyout " +
            singleQuoted((place / "key.pem").string()) + " -out " + singleQuoted((place / "certificate.pem").string()));
        ASSERT_EQ(made.exitStatus, 0) << made.outputText();
    }
    // openssl's own web server, sending the files of `served` as they stand (each a whole HTTP
    // answer, see `serve`); it says the port it took.
    void startServer() {
        fs::remove(serverLog);
        server.emplace("/bin/sh",
                       std::vector<std::string>{"-c", "cd " + singleQuoted(served.string()) +
                                                          " && exec openssl s_server -HTTP -accept 127.0.0.1:0 -cert " +
                                                          singleQuoted((place / "certificate.pem").string()) + " -key " +
                                                          singleQuoted((place / "key.pem").string())},
                       environment, serverLog);
        waitForProgram([&] {
            const std::string said = textOf(serverLog);
            const std::size_t at = said.find("ACCEPT 127.0.0.1:");
            if (at == std::string::npos) return false;
            const std::size_t from = at + std::string_view("ACCEPT 127.0.0.1:").size();
            const std::size_t to = said.find_first_not_of("0123456789", from);
            if (to == std::string::npos || to == from) return false;
            port = said.substr(from, to - from);
            return true;
        }, 30s);
    }
    std::string address(const std::string& file) const { return "https://127.0.0.1:" + port + "/" + file; }
    static std::string manifest(int build, const std::string& feed, const std::string& publicKey) {
        return "{\"identifier\": \"co.hollowbay.Kestrow\", \"shortVersion\": \"0.1." + std::to_string(build) +
               "\", \"version\": \"" + std::to_string(build) + "\", \"updateFeed\": \"" + feed +
               "\", \"updatePublicKey\": \"" + publicKey + "\"}\n";
    }
    static void write(const fs::path& file, const std::string& contents) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    // A file the server sends, with its length, so that the answer ends where it ends.
    void serve(const std::string& name, const std::string& body) const {
        write(served / name, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    // The build's own install rules make the copy; its manifest then names the test's feed and key.
    void install() {
        const CommandResult installed =
            run(KESTROW_CMAKE_COMMAND, {"--install", KESTROW_BUILD_DIR, "--prefix", copy.string(), "--strip"}, 300s);
        ASSERT_EQ(installed.exitStatus, 0) << installed.outputText();
        ASSERT_TRUE(fs::exists(copy / "bin" / "moorwick"));
        ASSERT_TRUE(fs::exists(copy / "libexec" / "kestrow-hook"));
        ASSERT_TRUE(textOf(copy / "manifest.json").find("\"co.hollowbay.Kestrow\"") != std::string::npos);
        write(copy / "manifest.json", manifest(1, address("feed.json"), key.publicKey()));
    }
    // Build 2: the same programs under a newer manifest, archived by GNU tar, with its signed feed.
    void publishNextBuild() {
        const fs::path next = place / "next";
        const CommandResult linked = shell("cp -al " + singleQuoted(copy.string()) + " " + singleQuoted(next.string()));
        ASSERT_EQ(linked.exitStatus, 0) << linked.outputText();
        fs::remove(next / "manifest.json");
        write(next / "manifest.json", manifest(2, address("feed.json"), key.publicKey()));
        const fs::path archive = place / "moorwick.tar.gz";
        const CommandResult packed = shell("tar -C " + singleQuoted(next.string()) + " -cf - bin libexec manifest.json | gzip -1 > " +
                                           singleQuoted(archive.string()));
        ASSERT_EQ(packed.exitStatus, 0) << packed.outputText();
        const std::string bytes = textOf(archive);
        serve("moorwick.tar.gz", bytes);
        const std::string feed = "{\"version\": \"0.1.2\", \"build\": 2, \"archive\": \"" + address("moorwick.tar.gz") +
                                 "\", \"size\": " + std::to_string(bytes.size()) + ", \"signature\": \"" + key.sign(bytes) +
                                 "\"}";
        serve("feed.json", feed);
        serve("feed.json.sig", key.sign(feed));
    }
    std::string buildOf(const fs::path& bundle) const {
        const std::string text = textOf(bundle / "manifest.json");
        const std::size_t at = text.find("\"version\": \"");
        if (at == std::string::npos) return {};
        const std::size_t from = at + std::string_view("\"version\": \"").size();
        return text.substr(from, text.find('"', from) - from);
    }
    // "Check for Updates…", the second item of the application menu, clicked as a person does.
    void checkForUpdatesFromTheMenu(const Child& moorwick, const std::string& window) {
        run(xdotool, {"mousemove", "--window", window, "30", "8", "click", "1"});
        waitForProgram([&] { return visibleWindowCount(moorwick) >= 2; }, 5s);
        run(xdotool, {"mousemove", "--window", window, "90", "53", "click", "1"});
    }

    // The copy is installed where the launch guard lets it start: outside the temporary folders,
    // where it would wait at the guard's alert. The build folder is such a place unless the clone
    // itself lies in a temporary folder; then the account's cache folder is.
    static fs::path installParent() {
        const passwd* account = ::getpwuid(::geteuid());
        for (const fs::path& candidate :
             {fs::path(KESTROW_BUILD_DIR) / "tests", fs::path(account ? account->pw_dir : "/") / ".cache"}) {
            if (LaunchLocation::of(candidate / "Moorwick", false).kind() == LaunchLocation::Kind::settled) {
                fs::create_directories(candidate);
                return candidate;
            }
        }
        return fs::path(KESTROW_BUILD_DIR) / "tests";
    }
    TempDir place{"installed", installParent()};
    fs::path served = place / "served";
    fs::path copy = place / "Moorwick";
    fs::path program = copy / "bin" / "moorwick";
    fs::path serverLog = output / "moorwick-update-server.log";
    TestKey key;
    std::optional<Child> server;
    std::string port;
};

// A person checks for updates from the menu and takes the offer with "Install and Relaunch": the
// signed archive is fetched over https, staged beside the copy, put in its place when the copy
// quits, and the new copy starts by itself and removes the old one; the sessions keep running.
TEST_F(MoorwickUpdateTests, AnInstalledCopyTakesASignedReleaseAndRelaunchesAsIt) {
    ASSERT_TRUE(fs::exists(served / "moorwick.tar.gz"));
    const fs::path log = output / "moorwick-update.log";
    fs::remove(log);
    Child moorwick(program, {}, environment, log);
    const std::vector<std::string> windows = windowsOf(moorwick, 1);
    ASSERT_FALSE(windows.empty()) << textOf(log);
    ASSERT_TRUE(logged(log, "launch: sessions view shown")) << textOf(log);
    ASSERT_EQ(run(tmux, {"-S", socket().string(), "-f", (support() / "tmux.conf").string(), "new-session", "-d", "-s",
                         "ks-kept", "sleep", "600"})
                  .exitStatus,
              0);

    // A fresh home is asked once whether to share usage details; Escape is "Don't Share".
    std::string question;
    ASSERT_TRUE(waitForProgram([&] { return !(question = dialogNamed(moorwick, "^Share usage details\\?$", windows.front())).empty(); },
                               120s))
        << textOf(log);
    shoot(question, "moorwick-update-question");
    ASSERT_TRUE(waitForProgram([&] {
        pressToClose(question, "Escape");
        return waitForProgram([&] { return visibleWindowCount(moorwick) == 1; }, 2s);
    }, 30s));

    // "Check for Updates…" is the second item of the application menu; its answer offers build 2.
    std::string offer;
    ASSERT_TRUE(waitForProgram([&] {
        giveKeyboardTo(windows.front());
        checkForUpdatesFromTheMenu(moorwick, windows.front());
        offer = dialogNamed(moorwick, "^Software Update$", windows.front());
        return !offer.empty();
    }, 90s)) << textOf(log);
    shoot(offer, "moorwick-update-offered");

    // "Install and Relaunch": the archive is fetched and staged, and the copy quits as it would.
    const fs::path staging = place / ".Moorwick.update";
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", offer, "200", "103", "click", "1"});
        return waitForProgram([&] { return textOf(serverLog).find("FILE:moorwick.tar.gz") != std::string::npos; }, 3s);
    }, 30s)) << textOf(log);
    EXPECT_EQ(moorwick.waitForExit(300s), std::optional<int>(0)) << textOf(log);
    EXPECT_TRUE(logged(log, "update: Moorwick 0.1.2 put in place")) << textOf(log);
    EXPECT_EQ(buildOf(copy), "2");

    // The relaunched copy is build 2 from the copy's own path; once it runs, the old copy goes.
    pid_t relaunched = 0;
    EXPECT_TRUE(waitForProgram([&] {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
            if (!error && exe == program) relaunched = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
        return relaunched != 0;
    }, 60s));
    EXPECT_TRUE(waitForProgram([&] { return !fs::exists(staging); }, 90s)) << "the replaced copy was left behind";
    EXPECT_EQ(run(tmux, {"-S", socket().string(), "has-session", "-t", "=ks-kept"}).exitStatus, 0)
        << "the relaunch ended the person's session";
    if (relaunched != 0) {
        std::string window;
        EXPECT_TRUE(waitForProgram([&] {
            window = text::trimmed(
                run(xdotool, {"search", "--onlyvisible", "--pid", std::to_string(relaunched), "--name", "^Moorwick$"}).outputText());
            return !window.empty();
        })) << "the relaunched copy shows no window";
        if (!window.empty()) shoot(window.substr(0, window.find('\n')), "moorwick-update-relaunched");
        ::kill(relaunched, SIGTERM);
        // Not this test's child: it has ended once its program can no longer be read.
        EXPECT_TRUE(waitForProgram([&] {
            std::error_code error;
            return fs::read_symlink(fs::path("/proc") / std::to_string(relaunched) / "exe", error) != program;
        }, 180s));
    }
}

}  // namespace
}  // namespace kestrow::testing
