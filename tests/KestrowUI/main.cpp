#include "KestrowUI/Base/InOwnThread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>
#include <QTest>

#include <cstdlib>

namespace {

// QTest's pointer keeps the buttons it last pressed for the whole process, and a widget's double
// click leaves its button down: each test starts with none held, as a person's pointer does.
class ReleasedPointer : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { QTestPrivate::qtestMouseButtons = Qt::NoButton; }
};

}  // namespace

// The interface's tests build widgets, which need one QApplication for the whole run. They draw
// off screen unless told otherwise.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Tests make their own repositories in temporary folders; a repository named by the shell
    // that runs them would take their commits, branches and worktrees instead.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"}) unsetenv(name);
    QApplication application(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReleasedPointer);
    const int result = RUN_ALL_TESTS();
    // As the application does at its end: calls still under way on threads of their own or on the
    // pool (a folder's watch, a colour told to tmux as a test ended) are delivered, so that the
    // coroutines waiting for them end.
    [[maybe_unused]] const bool delivered = QTest::qWaitFor(
        [] {
            return kestrow::background::ownThreadCallsUnderWay() == 0 && kestrow::background::pool().activeThreadCount() == 0;
        },
        5000);
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return result;
}
