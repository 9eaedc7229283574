/*
 * Puts an open file's buffer into conflict and measures the banner's message and buttons against
 * each other at a run of pane widths. One column, banner and buffer serve the whole test, so every
 * width after the first is reached from the layout the previous one left. State is set on the
 * buffer, and the banner is then waited for while events run, before any geometry is read.
 */
#include "KestrowUI/Files/EditorBanners.h"

#include "tests/KestrowUI/Files/WorkspaceTesting.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// The banner after Keep Mine, and the one before it, say their whole sentence at every width an
// editor has: on one row beside the buttons where it fits, else wrapped above them, never cut.
TEST(EditorBanners, TheSentenceIsReadWholeAtEveryWidth) {
    WorkspaceFixture fixture;
    ASSERT_TRUE(fixture.openLoadedOnTheBox("/p/a.txt"));
    const FilesEnvironment environment = fixture.environmentWithTheBoxNamed("Walkbox");
    const auto buffer = fixture.files->buffer();
    // In a pane laid out as an editor's, which the window makes narrower or wider.
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    // Without margins the banner is exactly as wide as the column, which the wait on its width
    // below relies on.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* banners = new EditorBanners(environment, buffer, &column);
    layout->addWidget(banners);
    // The stretch takes the spare height, so the banner is not pulled up to the column's 300
    // pixels.
    layout->addStretch(1);
    auto* message = banners->findChild<QLabel*>("bannerMessage");
    column.resize(900, 300);
    column.show();
    buffer->conflict.set(EditorBuffer::Conflict::changed(bytesOf("theirs\n")));
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept" : "changed");
        buffer->conflictKept.set(kept);
        ASSERT_TRUE(turnUntil([&] {
            return banners->shown() == (kept ? EditorBanners::Banner::kept : EditorBanners::Banner::changed);
        }));
        // Narrowing and then widening tests both the change to wrapped text and the way back: 480
        // is reached once from 540 and once from 420.
        for (const int width : {900, 840, 780, 720, 660, 600, 540, 480, 420, 480, 540, 600, 660, 720, 780, 840, 900}) {
            SCOPED_TRACE(width);
            column.resize(width, 300);
            // A minimum width above the pane's would hold the banner wider than asked, and this
            // wait would then fail.
            ASSERT_TRUE(turnUntil([&] { return banners->width() == width; }))
                << "the banner holds the pane at " << banners->width();
            QTest::qWait(20);
            const QRect inBanners(message->mapTo(banners, QPoint(0, 0)), message->size());
            EXPECT_TRUE(banners->rect().contains(inBanners)) << "the message stands inside the banner";
            if (message->wordWrap()) {
                EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "wrapped whole";
            } else {
                // A label without word wrap clips what does not fit, so the text's full advance
                // has to fit its contents.
                EXPECT_LE(message->fontMetrics().horizontalAdvance(message->text()), message->contentsRect().width())
                    << message->text().toStdString() << " in " << message->contentsRect().width();
            }
            for (QPushButton* button : banners->findChildren<QPushButton*>()) {
                const QRect shown(button->mapTo(banners, QPoint(0, 0)), button->size());
                EXPECT_FALSE(shown.intersects(inBanners)) << button->text().toStdString();
                EXPECT_TRUE(banners->rect().contains(shown)) << button->text().toStdString();
            }
            if (kept && (width == 540 || width == 900)) saveGrab(*banners, "editor-banner-kept-" + std::to_string(width) + ".png");
        }
    }
}

}  // namespace
}  // namespace kestrow::testing
