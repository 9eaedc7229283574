#pragma once

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

namespace kestrow::testing::appmodel {

// A window model whose runner holds real shells of the private tmux server.
class RealShellsTest : public ::testing::Test {
protected:
    // A plain shell: the account's login profile may run anything, and waits on other shells.
    ManagerFixture managerFixture{ManagerFixture::Settings{.shellCommand = std::vector<std::string>{"/bin/sh"}}};
    std::shared_ptr<ProcessManager> manager = managerFixture.makeManager();
    TimerAwaitableClock viewClock;
    std::unique_ptr<TerminalViewRegistry> registry =
        std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), viewClock);
    Fixture f;
    QObject eventsOwner;
    std::shared_ptr<AppModel> model;
    SessionSummary session = summaryOf("claude:s");

    // A runner over the real manager, fed its process events.
    void startRunner() {
        SessionRunner::Collaborators services;
        services.processes = manager;
        services.terminals = registry.get();
        services.clock = f.timers.get();
        f.runner = std::make_shared<SessionRunner>(services);
        bridgeStream<ProcessEvent>(&eventsOwner, manager->events(), [this](ProcessEvent event) {
            f.runner->handle(event);
        });
    }
    // Kills the session's shells and waits until the runner holds none.
    void killShells() {
        for (const auto& each : f.runner->shells.shellsOf(session.key)) manager->stop(each.execution.id, StopMode::kill);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f.runner->shells.holds(session.key) && f.runner->shells.isIdle(); }, 15000));
    }
    // Lets go of the model, the runner, the views and the manager, in that order.
    void releaseAll() {
        model.reset();
        f.runner.reset();
        registry.reset();
        QCoreApplication::processEvents();
        managerFixture.release(manager);
    }
};

}  // namespace kestrow::testing::appmodel
