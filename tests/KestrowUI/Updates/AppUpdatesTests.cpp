/*
 * Takes the updater through whole updates against an HTTPS server inside the test process, with a
 * small installed copy in a temporary folder. `offer()` publishes a signed feed and archive; a
 * check then finds the release, a download stages it beside the copy, and the swap at quit puts it
 * in place. Each test bends one part of that path, such as a signature, a redirect, a setting, the
 * date or the trusted certificates, and reads the resulting status, the files on disk and the
 * requests the server saw. Network steps run on the event loop, so the tests wait for a phase to
 * end before they look. The date comes from the fixture and moves only when a test moves it.
 */
#include "KestrowUI/Updates/AppUpdates.h"

#include "KestrowUI/Updates/UpdatePrompt.h"
#include "KestrowUI/Usage/UsageCounters.h"

#include "tests/KestrowCore/Updates/UpdateFixtures.h"
#include "tests/KestrowUI/Base/Settles.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <cstdlib>
#include <map>

namespace kestrow {
namespace {

using testing::gzipped;
using testing::tarOf;
using testing::TestKey;

// An HTTPS server on 127.0.0.1 with a certificate made for the test. Each path answers with its
// body, sends the client elsewhere, or stalls (accepts and never answers).
class LocalHttpsServer {
public:
    // At most one behaviour applies to a request, in the order the server tests them: `failing`,
    // then `stalls`, then `redirect`, and the body if none of those is set.
    struct Route {
        QByteArray body;
        std::string redirect{};
        bool stalls = false;
        bool failing = false;
    };

    explicit LocalHttpsServer(const testing::TempDir& folder) {
        const auto key = folder / "server-key.pem";
        const auto certificate = folder / "server-certificate.pem";
        const std::string made = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                 "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                 key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(made.c_str()), 0);
        // `value(0)` gives a null certificate when the file held none, where indexing an empty
        // list would be an error.
        certificate_ = QSslCertificate::fromPath(QString::fromStdString(certificate.string())).value(0);
        QFile keyFile(QString::fromStdString(key.string()));
        keyFile.open(QIODevice::ReadOnly);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate_);
        // The algorithm must match the elliptic-curve key made by the command above, since QSslKey
        // is told what to expect and does not find it out.
        configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
        server_.setSslConfiguration(configuration);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
        // Port 0 lets the system pick a free one, so test runs side by side don't collide.
        // `address()` therefore has meaning only once the server listens.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }

    const QSslCertificate& certificate() const { return certificate_; }
    std::string address(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    // Looked up when a request arrives, so a test can change what a path answers between two
    // checks of the same updater.
    std::map<std::string, Route> routes;
    // Every request's head, as received.
    std::vector<QByteArray> heads;

private:
    void accept() {
        // Several connections can be waiting for one signal, so the queue is emptied each time.
        while (auto* socket = server_.nextPendingConnection()) {
            // The socket is also the context of the connection, so the handler ends with it.
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { answer(*socket); });
        }
    }
    void answer(QTcpSocket& socket) {
        auto& request = requests_[&socket];
        request += socket.readAll();
        // A request can arrive in pieces. Nothing is answered until the blank line that ends the
        // head is there; until then the text is kept for the next call.
        if (!request.contains("\r\n\r\n")) return;
        // Recorded before the route is chosen, so requests that fail, stall or find nothing are
        // counted as well.
        heads.push_back(request.left(request.indexOf("\r\n\r\n")));
        const auto target = request.split(' ').value(1).toStdString();
        // Routes are found without the query, while `heads` keeps it for the tests that look at
        // what was sent.
        const auto path = target.substr(0, target.find('?'));
        const auto found = routes.find(path);
        QByteArray response;
        if (found == routes.end()) {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (found->second.failing) {
            response = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (found->second.stalls) {
            // Leaves the connection open and silent, so only the client's own stall limit can end
            // the wait.
            return;
        } else if (!found->second.redirect.empty()) {
            response = "HTTP/1.1 302 Found\r\nLocation: " + QByteArray::fromStdString(found->second.redirect) +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            // The length given here is the true one. A wrong size is announced only in the feed,
            // so it is the updater's comparison with the feed that is tested, not HTTP's.
            response = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(found->second.body.size()) +
                       "\r\nConnection: close\r\n\r\n" + found->second.body;
        }
        socket.write(response);
        // Closes only after the bytes already queued have been sent.
        socket.disconnectFromHost();
    }

    QSslServer server_;
    QSslCertificate certificate_;
    std::map<QTcpSocket*, QByteArray> requests_;
};

std::string manifest(int build) {
    // Build 4 gives the short version "1.4" and the version "4", the latter as a string.
    return R"({"identifier":"co.hollowbay.Kestrow","shortVersion":"1.)" + std::to_string(build) + R"(","version":")" +
           std::to_string(build) + R"("})";
}

// An update's steps (a fetch, a check of its signature, an unpacking) take longer than a view's.
bool updateSettles(const std::function<bool()>& condition) {
    return testing::settles(condition, std::chrono::seconds(20));
}

class AppUpdatesTest : public ::testing::Test {
protected:
    testing::TempDir folder{"app-updates"};
    TestKey key;
    // Declared after `folder`, because the server writes its key and certificate there while it is
    // being built.
    LocalHttpsServer server{folder};
    std::filesystem::path bundle = folder / "Moorwick";
    // What the updater chose to tell the person, in order. Tests of silent checks rely on this
    // staying empty.
    std::vector<AppUpdates::Status> answers;

    void SetUp() override {
        folder.write("Moorwick/manifest.json", manifest(3));
        folder.write("Moorwick/bin/moorwick", "old");
    }

    // A release of `build` whose archive holds `archive` (a good one when empty), signed by
    // `signer`, announced with its true size plus `sizeError`.
    void offer(int build, std::string archive = {}, const TestKey* signer = nullptr, std::int64_t sizeError = 0) {
        // '0' marks a regular file in a tar archive. The program is given mode 0755 so that it can
        // be run once unpacked.
        if (archive.empty()) archive = gzipped(tarOf({{"manifest.json", '0', manifest(build)}, {"bin/moorwick", '0', "new", 0755}}));
        server.routes["/moorwick.tar.gz"] = {QByteArray::fromStdString(archive)};
        // The archive's signature lies inside the feed, and the feed has a signature of its own.
        // `signer` changes only the first, so a release signed by a stranger is still found by a
        // check and fails when it is downloaded. A `sizeError` of -10 announces ten bytes fewer
        // than the server sends.
        const std::string feed = R"({"version":"1.)" + std::to_string(build) + R"(","build":)" + std::to_string(build) +
                                 R"(,"archive":")" + server.address("/moorwick.tar.gz") + R"(","size":)" +
                                 std::to_string(static_cast<std::int64_t>(archive.size()) + sizeError) +
                                 R"(,"signature":")" + (signer ? *signer : key).sign(archive) + R"("})";
        server.routes["/feed.json"] = {QByteArray::fromStdString(feed)};
        server.routes["/feed.json.sig"] = {QByteArray::fromStdString(key.sign(feed))};
    }

    AppUpdates::Copy copy() const {
        // The running build 3 and version 1.3 match the manifest written in `SetUp`, so `offer(4)`
        // is newer, `offer(3)` is the same and `offer(2)` is older.
        return {bundle, server.address("/feed.json"), key.publicKey(), "3", "1.3", bundle / "bin/moorwick"};
    }
    std::shared_ptr<UserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    Date now = dateFromSecondsSince1970(1'800'000'000);
    AppUpdates::Connection connection(std::chrono::milliseconds stall = std::chrono::seconds(20)) const {
        // Trusts the test server's own certificate, without which each check would fail at the TLS
        // handshake.
        AppUpdates::Connection made{stall, {server.certificate()}};
        return made;
    }
    std::shared_ptr<AppUpdates> updates(std::chrono::milliseconds stall = std::chrono::seconds(20)) {
        return updates(connection(stall));
    }
    std::shared_ptr<AppUpdates> updates(AppUpdates::Connection connection) {
        // The date is read through the fixture on every call, so changing `now` also moves time
        // for an updater that already exists.
        AppUpdates::Keeping keeping{defaults, UsageSystem{12, UsageReport::Architecture::x86_64}, [this] { return now; }};
        auto made = std::make_shared<AppUpdates>(copy(), AppUpdates::availability(copy()), std::move(connection),
                                                 std::move(keeping));
        // A test that calls `setAnswers` again replaces this, and `answers` then stays empty.
        made->setAnswers([this](const AppUpdates::Status& status) { answers.push_back(status); });
        return made;
    }
    // Checks, and takes what was found; the status it ends with.
    AppUpdates::Status checkAndTake(AppUpdates& subject) {
        subject.checkNow();
        EXPECT_TRUE(updateSettles([&] { return subject.status().phase != AppUpdates::Phase::checking; }));
        // A check that ended up to date or failed has nothing to download, so its status is the
        // final one.
        if (subject.status().phase != AppUpdates::Phase::found) return subject.status();
        subject.installAtQuit();
        EXPECT_TRUE(updateSettles([&] { return subject.status().phase != AppUpdates::Phase::downloading; }));
        return subject.status();
    }
};

// A newer signed release is offered, staged beside the copy without touching it, and put in
// place only at quit; the replaced copy goes when the new one starts.
TEST_F(AppUpdatesTest, ANewerSignedReleaseIsStagedAndSwappedInAtQuit) {
    offer(4);
    auto subject = updates();
    ASSERT_TRUE(subject->canCheck());
    const auto ended = checkAndTake(*subject);
    ASSERT_EQ(ended.phase, AppUpdates::Phase::staged) << ended.message;
    EXPECT_EQ(ended.waitingVersion, "1.4");
    // One answer when the release is found and one when it is staged.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].phase, AppUpdates::Phase::found);
    EXPECT_EQ(answers[0].message, "Moorwick 1.4 is available; you have 1.3.");
    EXPECT_EQ(testing::fileText(bundle / "bin/moorwick"), "old");
    EXPECT_EQ(testing::fileText(folder / ".Moorwick.update/bin/moorwick"), "new");
    ASSERT_EQ(server.heads.size(), 3u) << "the feed, its signature, the archive";
    for (const QByteArray& head : server.heads) {
        // Sharing is off by default, so no request may carry a query.
        EXPECT_FALSE(head.split(' ').value(1).contains('?')) << "nothing about this computer is sent: " << head.toStdString();
        // Header names may come in any case, so the head is lowered before the search.
        EXPECT_TRUE(head.toLower().contains("user-agent: moorwick/1.3 kestrowupdater/1")) << head.toStdString();
    }

    // Asked as build 3, with build 4 staged, so the folder has to stay. Asked again as build 4
    // after the swap, nothing in it is newer any more and it goes.
    AppUpdates::removeLeftovers(bundle, "3");
    EXPECT_TRUE(std::filesystem::exists(folder / ".Moorwick.update")) << "a newer staged update stays";
    ASSERT_TRUE(subject->swapAtQuit());
    EXPECT_EQ(testing::fileText(bundle / "bin/moorwick"), "new");
    // The first swap used up the staged update, so a second one finds nothing to do.
    EXPECT_FALSE(subject->swapAtQuit());
    AppUpdates::removeLeftovers(bundle, "4");
    EXPECT_FALSE(std::filesystem::exists(folder / ".Moorwick.update")) << "the replaced copy goes";

    // The updater still goes by the build it was created with, which is 3, although the files on
    // disk are now those of 4. An offer of 3 is therefore not newer.
    offer(3);
    subject->checkNow();
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase != AppUpdates::Phase::checking; }));
    EXPECT_EQ(subject->status().phase, AppUpdates::Phase::upToDate);
    EXPECT_EQ(subject->status().message, "Moorwick 1.3 is the newest version.");
}

// The prompt for a found release leaves the application usable; "Later" takes nothing, "Install at
// Quit" stages it and says so.
TEST_F(AppUpdatesTest, ThePromptInstallsAtQuitOrLeavesItForLater) {
    offer(4);
    auto subject = updates();
    // Becomes null when the box is deleted, so the waits below can't take a closed and deleted box
    // for a new one.
    QPointer<QMessageBox> shown;
    // Takes the place of the fixture's recorder and opens the real prompt for each status
    // reported.
    subject->setAnswers([&](const AppUpdates::Status& status) { shown = UpdatePrompt::show(subject, status, nullptr); });
    const auto press = [&](const char* title) {
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->windowModality(), Qt::NonModal);
        for (QAbstractButton* button : shown->buttons()) {
            if (button->text() == QString::fromUtf8(title)) return button->click();
        }
        FAIL() << "no button " << title;
    };
    // "Later" goes first: the second round can find the release again only if the first took
    // nothing.
    for (const char* answer : {UpdatePrompt::laterTitle, UpdatePrompt::installTitle}) {
        SCOPED_TRACE(answer);
        subject->checkNow();
        ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::found && shown; }));
        EXPECT_EQ(shown->text(), "A new version of Moorwick is available.");
        press(answer);
    }
    // The last press started the download, so the box waited for here is the one that reports the
    // staged update.
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::staged && shown; }));
    EXPECT_EQ(shown->text(), "Moorwick 1.4 installs when you quit.");
    EXPECT_TRUE(std::filesystem::exists(folder / ".Moorwick.update"));
    shown->close();
}

// Each fault ends the check or the download with its reason, leaves the copy as it was and
// stages nothing.
TEST_F(AppUpdatesTest, FaultsSayWhyAndChangeNothing) {
    const TestKey stranger;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string says;
        // Long enough not to matter for the cases that get an answer; only the stalled server
        // shortens it, so that the test need not wait the full time.
        std::chrono::milliseconds stall = std::chrono::seconds(20);
    };
    // The faults strike at different steps. A bad or missing feed signature, a redirect to plain
    // http or a stall ends the check itself, while a stranger's archive, a wrong size or a name
    // that climbs out ends the download. The climbing archive is signed with the right key, so the
    // unpacking has to refuse it. The lower build is no fault, but must change just as little.
    const std::vector<Case> cases{
        {"feed signed by another key",
         [&] {
             offer(4);
             server.routes["/feed.json.sig"].body = QByteArray::fromStdString(stranger.sign("x"));
         },
         "The update feed’s signature does not match, so Moorwick did not read it."},
        {"archive signed by another key", [&] { offer(4, {}, &stranger); }, "signature"},
        {"archive longer than announced", [&] { offer(4, {}, nullptr, -10); },
         "The update server sent more than the update feed announced."},
        {"archive that climbs out", [&] { offer(4, gzipped(tarOf({{"../x", '0', "x"}}))); },
         "The update’s archive holds a name that climbs out of its folder."},
        {"lower build", [&] { offer(2); }, "Moorwick 1.3 is the newest version."},
        {"feed without a signature",
         [&] {
             offer(4);
             // Removes the signature only, so the feed itself still arrives and has to be refused
             // unread.
             server.routes.erase("/feed.json.sig");
         },
         "The update feed isn’t signed, so Moorwick did not read it."},
        {"feed sent on to plain http",
         [&] {
             offer(4);
             // Empty body and a redirect to plain http. The updater must stop at the redirect
             // instead of connecting to that address.
             server.routes["/feed.json"] = {{}, "http://127.0.0.1:1/feed.json"};
         },
         "The update server sent Moorwick to an address that is not on https, so it didn’t follow."},
        {"stalled server",
         [&] {
             offer(4);
             server.routes["/feed.json"].stalls = true;
         },
         "The update server stopped answering.", std::chrono::milliseconds(300)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The cases share one server. Each begins with `offer()`, which sets all three routes
        // anew, so an erased signature or a stalled feed from one case does not reach the next.
        each.arrange();
        auto subject = updates(each.stall);
        const auto ended = checkAndTake(*subject);
        EXPECT_NE(ended.phase, AppUpdates::Phase::staged);
        // A search and not a comparison, because the case of the stranger's archive names only one
        // word of the message.
        EXPECT_NE(ended.message.find(each.says), std::string::npos) << ended.message;
        EXPECT_FALSE(ended.waitingVersion);
        EXPECT_FALSE(subject->swapAtQuit());
        EXPECT_EQ(testing::fileText(bundle / "bin/moorwick"), "old");
        EXPECT_FALSE(std::filesystem::exists(folder / ".Moorwick.update"));
        // The update folder lies directly inside `folder`, so an entry named `../x` would come out
        // here if it were unpacked.
        EXPECT_FALSE(std::filesystem::exists(folder / "x"));
    }
}

// The box after a failed check says the check failed; only a failed download is an update that
// could not be made.
TEST_F(AppUpdatesTest, AFailedCheckIsToldApartFromAFailedUpdate) {
    const TestKey stranger;
    offer(4);
    // With no signature to fetch, the check fails before it can offer anything, which gives the
    // first of the two headings.
    server.routes.erase("/feed.json.sig");
    auto subject = updates();
    QPointer<QMessageBox> shown;
    subject->setAnswers([&](const AppUpdates::Status& status) { shown = UpdatePrompt::show(subject, status, nullptr); });
    subject->checkNow();
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::failed && shown; }));
    EXPECT_EQ(shown->text(), "Moorwick couldn’t check for updates.");
    EXPECT_EQ(shown->informativeText(), "The update feed isn’t signed, so Moorwick did not read it. Nothing was changed.");
    // Clears the pointer, so the wait that follows is met only by a new box.
    delete shown.data();

    // Restores the signature of the feed and spoils that of the archive: the check now succeeds
    // and the failure moves to the download.
    offer(4, {}, &stranger);
    subject->checkNow();
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::found && shown; }));
    delete shown.data();
    subject->installAtQuit();
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::failed && shown; }));
    EXPECT_EQ(shown->text(), "Moorwick couldn’t update itself.");
}

// Whether a copy updates itself, and the reason shown when it does not; one that cannot never
// starts a check.
TEST_F(AppUpdatesTest, ACopyThatCannotUpdateItselfSaysWhy) {
    const std::string builtHere =
        "This copy was built on this computer rather than for the download page, so it doesn’t update itself.";
    const std::string notSigned =
        "This copy wasn’t signed for distribution, so it doesn’t update itself. Copies from the download page do.";
    struct Case {
        const char* name;
        // Each change spoils one thing in an otherwise good copy, so the reason can only come from
        // that. The first case changes nothing and must give no reason.
        std::function<void(AppUpdates::Copy&)> change;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases{
        {"a release copy", [](AppUpdates::Copy&) {}, std::nullopt},
        {"a development build", [](AppUpdates::Copy& c) { c.bundle.clear(); }, builtHere},
        {"no feed", [](AppUpdates::Copy& c) { c.feed.reset(); }, builtHere},
        {"an empty feed", [](AppUpdates::Copy& c) { c.feed = ""; }, builtHere},
        {"no build number", [](AppUpdates::Copy& c) { c.build = "3a"; }, builtHere},
        {"a feed on plain http", [](AppUpdates::Copy& c) { c.feed = "http://127.0.0.1/feed.json"; },
         "This copy’s update feed is not on https, so it doesn’t update itself."},
        {"no key", [](AppUpdates::Copy& c) { c.publicKey.reset(); }, notSigned},
        {"a key of the wrong length", [](AppUpdates::Copy& c) { c.publicKey = "AAAA"; }, notSigned},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto changed = copy();
        each.change(changed);
        EXPECT_EQ(AppUpdates::availability(changed).unavailableBecause, each.reason);
        // The good copy ends here. The lines below are about copies that cannot update themselves.
        if (!each.reason) continue;
        auto subject = std::make_shared<AppUpdates>(changed, AppUpdates::availability(changed));
        EXPECT_FALSE(subject->canCheck());
        subject->checkNow();
        // The phase is still idle right after the call, so the check was not even begun.
        EXPECT_EQ(subject->status().phase, AppUpdates::Phase::idle);
        // Its choices last for the run only; installing without asking is not kept at all.
        subject->setChecksAutomatically(true);
        // Turning this on has no effect for such a copy, while the choice of daily checks above
        // does hold.
        subject->setInstallsAutomatically(true);
        EXPECT_TRUE(subject->checksAutomatically());
        EXPECT_FALSE(subject->installsAutomatically());
        // The fourth parameter carries the choice of automatic checks, so it reads "1" after the
        // call above.
        EXPECT_TRUE(subject->preview().everyCheck.at(3).value == "1") << "the preview follows the choice";
        EXPECT_FALSE(subject->usage()->isEnabled);
    }

    // A folder this user can't write to, and its parent.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    // The bundle itself is open to everyone and only its parent is closed. That is enough to rule
    // out updating, because the new copy is staged beside the bundle and swapped in there.
    std::filesystem::permissions(bundle, std::filesystem::perms(0777));
    // Root ignores permission bits, so the question is asked as an unprivileged user. The answer
    // comes back as a number, 0 when the expected reason was given.
    const auto unwritableParent = testing::runAsNobody([&] {
        return AppUpdates::availability(copy()).unavailableBecause ==
                       "Moorwick can’t update itself while it runs from a folder it can’t write to."
                   ? 0
                   : 1;
    });
    EXPECT_EQ(unwritableParent, 0);
}

// The daily check runs when a day has passed since the last one, says nothing unless it finds a
// release, and with installing at quit on takes that release without asking. The settings are
// kept, and written only when they change.
TEST_F(AppUpdatesTest, TheDailyCheckRunsWhenDueAndAsksOnlyWhatTheSettingsLeaveOpen) {
    offer(3);
    AppUpdates::Connection often = connection();
    // The updater looks every 20 real milliseconds whether a check is due, but the hour between
    // checks is measured on the fixture's date. Real time alone therefore never makes a second
    // check due.
    often.schedule = std::chrono::milliseconds(20);
    often.checkEvery = std::chrono::hours(1);
    auto subject = updates(often);
    EXPECT_TRUE(subject->checksAutomatically()) << "checks are daily unless turned off";
    EXPECT_FALSE(subject->installsAutomatically());
    EXPECT_FALSE(defaults->value(AppUpdates::checksAutomaticallyKey)) << "a default is never written";
    // Nobody called `checkNow`: with no earlier check on record, the first look finds one due.
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::upToDate; }));
    EXPECT_TRUE(answers.empty()) << "an automatic check that finds nothing says nothing";
    EXPECT_EQ(subject->lastChecked(), std::optional<Date>(now));
    EXPECT_EQ(defaults->real(AppUpdates::lastCheckKey), std::optional<double>(secondsSince1970(now)));
    // The feed and its signature, once. Further looks have sent nothing because `now` has not
    // moved.
    EXPECT_EQ(server.heads.size(), 2u);

    subject->setInstallsAutomatically(true);
    EXPECT_EQ(defaults->boolean(AppUpdates::installsAutomaticallyKey), std::optional<bool>(true));
    // Published before the date moves, so that the check which then becomes due already sees the
    // new build.
    offer(4);
    // One minute more than the interval set above.
    now += std::chrono::minutes(61);
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::staged; }));
    EXPECT_TRUE(answers.empty()) << "taken without asking";
    EXPECT_EQ(subject->status().waitingVersion, "1.4");
    // The two requests of the first check and three of this one.
    EXPECT_EQ(server.heads.size(), 5u) << "one check a day: feed, signature, archive";

    subject->setChecksAutomatically(false);
    EXPECT_EQ(defaults->boolean(AppUpdates::checksAutomaticallyKey), std::optional<bool>(false));
    EXPECT_TRUE(subject->installsAutomatically()) << "kept, though it waits on the daily check";
}

// A check sends the usage report only while the person shares; a week whose check got no feed
// goes again with the next one, under the same mark, so that a server which had it can tell.
TEST_F(AppUpdatesTest, OnlyAPersonWhoSharesSendsTheReportAndAResentWeekKeepsItsMark) {
    offer(3);
    auto subject = updates();
    const auto checked = [&] {
        subject->checkNow();
        EXPECT_TRUE(updateSettles([&] { return subject->status().phase != AppUpdates::Phase::checking; }));
        // Picks the feed request of the latest check. A check that succeeds asks for the feed and
        // then its signature, so the feed is second from the end; one that fails on the feed never
        // asks for the signature, so it is the last.
        return server.heads.at(server.heads.size() - (subject->status().phase == AppUpdates::Phase::failed ? 1 : 2));
    };
    EXPECT_FALSE(checked().split(' ').value(1).contains('?')) << "nothing is sent while sharing is off";

    subject->usage()->setSharingFromSettings(true);
    // Taken before the date moves, since the week begins when sharing is turned on. At this date
    // the mark is `weekId=1800000000`.
    const Date weekStart = now;
    const std::string mark = "weekId=" + std::to_string(static_cast<long long>(secondsSince1970(weekStart)));
    server.routes["/feed.json"].failing = true;
    // Moves the date so that a mark made from the time of the check would differ from one made
    // from the start of the week.
    now += std::chrono::hours(1);
    const QByteArray failed = checked();
    EXPECT_EQ(subject->status().phase, AppUpdates::Phase::failed);
    EXPECT_TRUE(failed.contains("osVersion=12")) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QByteArray::fromStdString(mark))) << failed.toStdString();
    // A failed check gives its week back instead of leaving it marked as sent, so the next check
    // can send it again.
    EXPECT_FALSE(subject->usage()->inFlight()) << "the week counts again";
    EXPECT_EQ(subject->usage()->week.get()->start, weekStart);

    server.routes["/feed.json"].failing = false;
    now += std::chrono::hours(1);
    const QByteArray resent = checked();
    EXPECT_EQ(subject->status().phase, AppUpdates::Phase::upToDate);
    EXPECT_TRUE(resent.contains(QByteArray::fromStdString(mark))) << resent.toStdString();
    EXPECT_FALSE(subject->usage()->inFlight());
    // The new week starts at the check that delivered the old one, two hours after `weekStart`.
    EXPECT_EQ(subject->usage()->week.get()->start, now) << "delivered: a fresh week counts on";
    EXPECT_FALSE(subject->usage()->firstCheck.get());
}

TEST_F(AppUpdatesTest, TheQueryAndTheAddressesOfACheck) {
    struct Case {
        std::vector<UsageReport::Parameter> parameters;
        std::string query;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{{"a key", "x=y&z+1", "", ""}}, "a%20key=x%3Dy%26z%2B1"},
        {{{"one", "1", "", ""}, {"two", "ä", "", ""}}, "one=1&two=%C3%A4"},
    };
    for (const auto& each : cases) EXPECT_EQ(AppUpdates::query(each.parameters), each.query);

    auto subject = updates();
    UsageReport report;
    report.everyCheck = {{"first", "1", "", ""}};
    // This address is built whether or not the person shares; `sentURL` is the one that follows
    // the setting, and gives the bare feed until sharing is on.
    EXPECT_EQ(subject->everyCheckURL(report), server.address("/feed.json") + "?first=1");
    EXPECT_EQ(subject->sentURL(report), server.address("/feed.json")) << "nothing while not sharing";
    subject->usage()->setSharingFromSettings(true);
    EXPECT_EQ(subject->sentURL(report), server.address("/feed.json") + "?first=1");
    auto queried = copy();
    // A feed that already has a query keeps it, and the parameters are joined on with `&` instead
    // of a second `?`.
    queried.feed = *queried.feed + "?channel=beta";
    AppUpdates withQuery(queried, {}, connection());
    EXPECT_EQ(withQuery.everyCheckURL(report), *queried.feed + "&first=1");
    AppUpdates withoutFeed(AppUpdates::Copy{}, {"none"});
    EXPECT_EQ(withoutFeed.everyCheckURL(report), std::nullopt);
}

// "Install and Relaunch" stages the release and asks to quit; the quit asked within a minute is
// that relaunch, also after a quit called off, and the new copy is started once it is in place.
TEST_F(AppUpdatesTest, ARelaunchIsTheQuitThatGoesAheadWithinAMinute) {
    offer(4);
    auto subject = updates();
    int quitsAsked = 0;
    // Stands in for quitting: it only counts, so the test can go on and play the quit itself.
    subject->requestQuit = [&] { ++quitsAsked; };
    subject->checkNow();
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::found; }));
    subject->installAtQuit(true);
    ASSERT_TRUE(updateSettles([&] { return subject->status().phase == AppUpdates::Phase::staged; }));
    EXPECT_EQ(quitsAsked, 1);
    // Only the answer for the found release. Staging for a relaunch asks to quit instead of
    // opening a prompt.
    EXPECT_EQ(answers.size(), 1u) << "no prompt for what is about to relaunch";

    // The minute is open at its end: 60 seconds is too late and 59 still counts.
    EXPECT_FALSE(subject->takeRelaunch(now + std::chrono::seconds(60)));
    EXPECT_TRUE(subject->takeRelaunch(now + std::chrono::seconds(59)));
    // The quit was called off (an unsaved file): the next request within the minute is still it.
    EXPECT_TRUE(subject->takeRelaunch(now + std::chrono::seconds(59)));
    // Asking about the relaunch does not use it up; this call does, once the quit can no longer be
    // called off.
    subject->quitGoesAhead();
    EXPECT_FALSE(subject->takeRelaunch(now)) << "used up";
    // The swap comes before the program is asked for, so the path names the new copy.
    ASSERT_TRUE(subject->swapAtQuit());
    EXPECT_EQ(subject->relaunchProgram(), std::optional<std::filesystem::path>(bundle / "bin/moorwick"));
    EXPECT_EQ(testing::fileText(bundle / "bin/moorwick"), "new");

}

// An installed copy started by a test trusts that test's server through the one variable; the
// connection trusts nothing but the system's certificates otherwise.
TEST_F(AppUpdatesTest, TheTestsCertificateIsTrustedOnlyThroughItsVariable) {
    offer(3);
    const auto check = [&](const QList<QSslCertificate>& trusted) {
        AppUpdates::Connection connection;
        connection.trusted = trusted;
        // Built by hand because the fixture's `connection()` already trusts the server. Here the
        // list passed in is the only thing that differs between the two checks.
        auto subject = std::make_shared<AppUpdates>(copy(), AppUpdates::availability(copy()), connection);
        subject->checkNow();
        EXPECT_TRUE(updateSettles([&] { return subject->status().phase != AppUpdates::Phase::checking; }));
        return subject->status().phase;
    };
    ::unsetenv(AppUpdates::trustedCertificatesVariable);
    EXPECT_TRUE(AppUpdates::trustedFromEnvironment().isEmpty());
    // The certificate is signed by itself and not known to the system, so without the list the
    // handshake fails, and the check with it.
    EXPECT_EQ(check(AppUpdates::trustedFromEnvironment()), AppUpdates::Phase::failed);
    ::setenv(AppUpdates::trustedCertificatesVariable, (folder / "server-certificate.pem").c_str(), 1);
    // Read while the variable is set and used after it is unset, which shows that the trust lies
    // in the list handed over and not in the environment at the time of the check.
    const auto trusted = AppUpdates::trustedFromEnvironment();
    ::unsetenv(AppUpdates::trustedCertificatesVariable);
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_EQ(check(trusted), AppUpdates::Phase::upToDate);
}

}  // namespace
}  // namespace kestrow
