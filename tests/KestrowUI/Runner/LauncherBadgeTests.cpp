/*
 * Checks the launcher badge end to end: a runner's records go in, and the badge's signals come out
 * over a real D-Bus session bus started just for the test. Two separate connections stand for the
 * sender and the desktop that listens. Updates arrive through the event loop, so the test waits
 * for them to reach the listener before reading them. Without a dbus-daemon the test is skipped.
 */
#include "KestrowUI/Runner/LauncherBadge.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "tests/support/SessionKeys.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

namespace kestrow {
namespace {

// A session bus of the test's own, from dbus-daemon; ended by its pid.
class PrivateSessionBus {
public:
    // Any step that fails returns early and leaves the address empty or the pid at 0, which
    // isRunning reports, so the test can skip instead of fail.
    PrivateSessionBus() {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return;
        // With --fork the launched process exits once the daemon runs in the background, so pclose
        // does not wait for the bus itself. The address is read as the first line and the pid as
        // the second.
        FILE* out = popen("/usr/bin/dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (out == nullptr) return;
        char line[512];
        // The line break is cut off because the address is passed on as it is; stoi below stops at
        // it by itself.
        if (fgets(line, sizeof line, out) != nullptr) address_ = std::string(line).substr(0, std::string(line).find('\n'));
        if (fgets(line, sizeof line, out) != nullptr) pid_ = std::stoi(line);
        pclose(out);
    }
    ~PrivateSessionBus() {
        // The daemon outlives pclose, so it has to be ended here. The check matters: kill with pid
        // 0 would signal the test's own process group.
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    bool isRunning() const { return !address_.empty() && pid_ > 0; }
    // Qt keeps connections under their name for the whole process, so each needs a name of its own
    // and is closed by it later.
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
    }

private:
    std::string address_;
    int pid_ = 0;
};

}  // namespace

// Reads every launcher-entry update on the bus.
class BadgeListener final : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString application;
        qint64 count;
        bool visible;
    };
    std::vector<Update> updates;

public slots:
    // The parameter types must agree with the SLOT text used to connect, or the D-Bus connection
    // is refused at run time and not by the compiler.
    void updated(const QString& application, const QVariantMap& properties) {
        updates.push_back({application, properties.value("count").toLongLong(), properties.value("count-visible").toBool()});
    }
};

namespace {

using testing::key;

// Each record waits for input; whether it also carries a request decides if it can count as
// blocked.
SessionRunner::Running asking(const std::string& text, std::optional<ReportedActivity::Request> request) {
    SessionRunner::Running record{key(text), Execution{ExecutionID::random(), ProviderID::claude, "/w/", Date{}, false,
                                                       std::nullopt, std::nullopt, ExecutionHost{ExecutionHost::Tmux{"s", "p"}}}};
    record.activity = ReportedActivity{SessionState::waitingForInput, request};
    return record;
}

TEST(LauncherBadge, SendsTheBlockedCountOverTheSessionBus) {
    PrivateSessionBus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon here";
    QDBusConnection sender = bus.connect("badge-sender");
    QDBusConnection receiver = bus.connect("badge-listener");
    ASSERT_TRUE(sender.isConnected() && receiver.isConnected());
    BadgeListener listener;
    // Empty service and path match any sender and object, leaving the interface and the signal
    // name as the filter.
    ASSERT_TRUE(receiver.connect(QString(), QString(), LauncherBadge::interfaceName, "Update", &listener,
                                 SLOT(updated(QString, QVariantMap))));

    auto runner = std::make_shared<SessionRunner>();
    runner->record(asking("claude:asks", ReportedActivity::Request::permission));
    runner->record(asking("claude:idle", std::nullopt));
    runner->record(asking("claude:far@build-box", ReportedActivity::Request::question));  // its machine is not connected
    {
        LauncherBadge badge(runner, sender);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !listener.updates.empty(); }, 5000));
        EXPECT_EQ(listener.updates.back().application, "application://co.hollowbay.Kestrow.desktop");
        // Of the three records only "claude:asks" counts: "claude:idle" waits without a request,
        // and the third is on a machine that is not connected.
        EXPECT_EQ(listener.updates.back().count, 1);
        EXPECT_TRUE(listener.updates.back().visible);

        // Ending the one blocked session brings the count to 0, which is still sent, now with the
        // badge hidden.
        runner->recordEnd(key("claude:asks"), ExitStatus::exited(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return listener.updates.size() == 2; }, 5000));
        EXPECT_EQ(listener.updates.back().count, 0);
        EXPECT_FALSE(listener.updates.back().visible);

        runner->record(asking("claude:idle", std::nullopt));  // a change that leaves the count
        QCoreApplication::processEvents();
        runner->record(asking("claude:asks", ReportedActivity::Request::question));
        ASSERT_TRUE(QTest::qWaitFor([&] { return listener.updates.size() >= 3; }, 5000));
        // Waiting for at least three and then requiring exactly three exposes a needless update: a
        // repeated 0 would arrive before the final 1.
        EXPECT_EQ(listener.updates.size(), 3u);
        EXPECT_EQ(listener.updates[2].count, 1) << "the unchanged count was not sent in between";
    }
    // The badge's scope has ended by now, so nothing sends any more. The bus was declared first
    // and is destroyed last, after both connections are closed.
    QDBusConnection::disconnectFromBus("badge-sender");
    QDBusConnection::disconnectFromBus("badge-listener");
}

}  // namespace
}  // namespace kestrow

#include "LauncherBadgeTests.moc"
