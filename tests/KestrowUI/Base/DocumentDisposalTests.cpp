#include "KestrowUI/Base/DocumentDisposal.h"

#include "tests/support/Eventually.h"
#include "tests/support/RunAsNobody.h"

#include <QPointer>
#include <QTextCursor>
#include <QThread>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrow {
namespace {

std::shared_ptr<QTextDocument> filledDocument() {
    auto document = std::make_shared<QTextDocument>();
    QTextCursor cursor(document.get());
    for (int i = 0; i < 200; ++i) cursor.insertText(QStringLiteral("line %1\n").arg(i));
    // Laid out, so its layout and the blocks' layouts go with it.
    document->setTextWidth(400);
    (void)document->size();
    return document;
}

TEST(DocumentDisposal, DeletesOffTheMainThreadOnlyWhatItHoldsAloneAndFinishesWhatWaits) {
    DocumentDisposal disposal;
    std::vector<QPointer<QTextDocument>> given;
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<QTextDocument> document = filledDocument();
        given.emplace_back(document.get());
        disposal.letGo(std::move(document));
    }
    ASSERT_TRUE(testing::eventually([&] { return disposal.pending() == 0; }));
    for (const auto& document : given) EXPECT_TRUE(document.isNull());

    std::shared_ptr<QTextDocument> shared = filledDocument();
    disposal.letGo(shared);
    EXPECT_EQ(disposal.pending(), 0u) << "another holder keeps it";
    EXPECT_EQ(shared->thread(), QThread::currentThread());
    EXPECT_FALSE(shared->toPlainText().isEmpty());

    // Finishing (as the owner goes) waits for every deletion handed over.
    for (int i = 0; i < 8; ++i) {
        std::shared_ptr<QTextDocument> document = filledDocument();
        given.emplace_back(document.get());
        disposal.letGo(std::move(document));
    }
    disposal.finish();
    EXPECT_EQ(disposal.pending(), 0u);
    for (const auto& document : given) EXPECT_TRUE(document.isNull());
    QPointer<QTextDocument> late = shared.get();
    disposal.letGo(std::move(shared));
    EXPECT_TRUE(late.isNull()) << "deleted at once once finished";
}

// Without room for its thread (the account out of processes) a document is let go where it is
// closed, not handed to a thread that never runs, where it would stay for good; the next one,
// once a thread can start, goes off the main thread again.
TEST(DocumentDisposal, ADocumentWhoseThreadCannotStartIsLetGoWhereItIsClosed) {
    const int failed = testing::runAsNobodyOutOfThreads([] {
        DocumentDisposal disposal;
        std::shared_ptr<QTextDocument> refused = filledDocument();
        QPointer<QTextDocument> first = refused.get();
        disposal.letGo(std::move(refused));
        if (!first.isNull() || disposal.pending() != 0) return 1;
        if (!testing::setRoomForThreads(true)) return 125;
        std::shared_ptr<QTextDocument> handed = filledDocument();
        QPointer<QTextDocument> second = handed.get();
        disposal.letGo(std::move(handed));
        if (!testing::eventually([&] { return disposal.pending() == 0; })) return 2;
        disposal.finish();
        return second.isNull() ? 0 : 3;
    });
    EXPECT_EQ(failed, 0) << "124: it threw; 134: an abort";
}

}  // namespace
}  // namespace kestrow
