#include "KestrowUI/Base/PaintingThreads.h"

#include "tests/support/ThreadCount.h"

#include <QImage>
#include <QThreadPool>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// Threads of this process whose kernel name is Qt's for a pool's thread.
int pooledThreads() { return testing::threadsNamed("Thread (pooled)"); }

// Once the painting threads are kept, Qt's conversions and smooth scaling of large images (what
// a paint does on the window's thread, waiting for the pieces it hands to the global pool) start
// no thread: a thread that could not be started would leave that paint waiting for good. The
// threads stay past the pool's usual expiry.
TEST(PaintingThreads, PaintingHandsItsPiecesToThreadsThatAreThereAndStartsNone) {
    background::keepPaintingThreads();
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000));
    const int kept = pooledThreads();
    EXPECT_GE(kept, threads);

    QImage image(2400, 2400, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    for (int round = 0; round < 3; ++round) {
        const QImage scaled = image.scaled(1600, 1600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage converted = image.convertToFormat(QImage::Format_RGB888);
        EXPECT_FALSE(scaled.isNull());
        EXPECT_FALSE(converted.isNull());
    }
    EXPECT_EQ(pooledThreads(), kept) << "a paint started threads of its own";
    EXPECT_EQ(QThreadPool::globalInstance()->expiryTimeout(), -1);
}

}  // namespace
}  // namespace kestrow
