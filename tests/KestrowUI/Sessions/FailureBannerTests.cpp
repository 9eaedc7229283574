#include "KestrowUI/Sessions/FailureBanner.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace kestrow {
namespace {

// The message leads, after its triangle, in the caption at medium weight and the primary ink; the
// suggestion stands on its own line under it, smaller and in the secondary ink, and only when the
// error has one. Nothing else is in the strip: no button, no way to dismiss it.
TEST(FailureBanner, SaysTheMessageOverItsSuggestionAndHidesWithoutAnError) {
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* banner = new FailureBanner(&holder);
    layout->addWidget(banner);
    layout->addStretch(1);
    holder.resize(320, 200);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_FALSE(banner->isVisible());

    const KestrowError suggested = KestrowError::missingFolder("/home/ann/src/gone/");
    ASSERT_TRUE(suggested.recoverySuggestion());
    struct Case {
        KestrowError error;
        bool suggests;
    };
    for (const Case& c : {Case{suggested, true}, Case{KestrowError::message("The session list could not be read."), false}}) {
        SCOPED_TRACE(c.error.message());
        banner->showError(c.error);
        ASSERT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->message()->text().toStdString(), c.error.message());
        EXPECT_EQ(banner->suggestion()->isVisible(), c.suggests);
        if (c.suggests) {
            EXPECT_EQ(banner->suggestion()->text().toStdString(), *c.error.recoverySuggestion());
        }
        EXPECT_GT(banner->suggestion()->mapTo(banner, QPoint(0, 0)).y(), banner->message()->mapTo(banner, QPoint(0, 0)).y());
        EXPECT_FALSE(banner->symbol()->pixmap().isNull());
        EXPECT_TRUE(banner->findChildren<QAbstractButton*>().isEmpty());
    }
    const QFont message = banner->message()->font();
    const QFont suggestion = banner->suggestion()->font();
    EXPECT_EQ(message.weight(), QFont::Medium);
    EXPECT_LT(message.pointSizeF(), holder.font().pointSizeF()) << "the caption is smaller than the text around it";
    EXPECT_LT(suggestion.pointSizeF(), message.pointSizeF());
    EXPECT_EQ(banner->message()->palette().color(QPalette::WindowText), holder.palette().color(QPalette::WindowText));
    EXPECT_EQ(banner->suggestion()->palette().color(QPalette::WindowText), markInk(holder.palette()));

    // In the narrowest sidebar both texts wrap whole, none cut at the banner's foot.
    banner->showError(suggested);
    holder.resize(220, 200);
    QTest::qWait(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->suggestion()->width() < 220; }));
    for (QLabel* label : {banner->message(), banner->suggestion()}) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    EXPECT_GT(banner->suggestion()->height(), QFontMetrics(banner->suggestion()->font()).height()) << "the suggestion wraps";
    testing::saveGrab(holder, "failure-banner.png");
    banner->showError(std::nullopt);
    EXPECT_FALSE(banner->isVisible());
}

}  // namespace
}  // namespace kestrow
