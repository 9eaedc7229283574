#include "KestrowUI/Overview/OverviewCardView.h"

#include "KestrowUI/Machines/MachineSymbols.h"
#include "tests/KestrowUI/Sessions/ShownElsewhereImage.h"
#include "tests/support/AddedShape.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

// A large card painted white on black with `reply` as its latest reply.
QImage paintedCard(const std::string& reply) {
    OverviewCard card{SessionSummary{*SessionKey::fromRawValue("claude:card")},
                      OverviewCard::State::of(OverviewCard::State::Kind::notRunning)};
    card.content = OverviewExcerpt{std::nullopt, std::nullopt, reply, std::nullopt};
    card.appearance = {QColor(Qt::black), QColor(Qt::white), QFont()};
    QImage image(520, 420, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    OverviewCardView::paint(painter, QRectF(0, 0, image.width(), image.height()),
                            OverviewCardView::Inputs{card, OverviewCardSize::large}, QApplication::palette(),
                            [](const MachineID&) { return std::string(); }, Date{});
    return image;
}

// A small card of a session not running, painted as the overview paints it.
QImage paintedHeader(const OverviewCard& card) {
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    OverviewCardView::paint(painter, QRectF(0, 0, image.width(), image.height()),
                            OverviewCardView::Inputs{card, OverviewCardSize::small}, QApplication::palette(),
                            [](const MachineID&) { return std::string(); }, Date{});
    return image;
}

// The runs of pixel rows that hold light ink on the black panel: one per line of text.
int textBandsIn(const QImage& image) {
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        // Only the rows of the panel, which is black at its left padding.
        bool inked = false;
        for (int x = 20; x < image.width() - 40 && !inked && qGray(image.pixel(16, y)) < 10; ++x) {
            inked = qGray(image.pixel(x, y)) > 120;
        }
        if (inked && !inBand) ++bands;
        inBand = inked;
    }
    return bands;
}

// A reply is shown as it was written: each of its lines starts a line of the card, whether its
// lines end in a line feed or a carriage return and a line feed.
TEST(OverviewCardView, AReplyKeepsItsLineBreaks) {
    EXPECT_EQ(textBandsIn(paintedCard("one")), 1);
    EXPECT_EQ(textBandsIn(paintedCard("first line\nsecond line\nthird line")), 3);
    EXPECT_EQ(textBandsIn(paintedCard("first line\r\nsecond line")), 2);
    EXPECT_EQ(textBandsIn(paintedCard("above\n\nbelow an empty line")), 2);
}

// A card of a session on another computer draws that computer's own icon in its badge's look, and
// one shown in another window the mark the rows and tabs draw, as the rest of the window does.
TEST(OverviewCardView, ACardElsewhereDrawsItsComputersIconAndTheOtherWindowsMark) {
    const MachineID box = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    const OverviewCard plain{SessionSummary{SessionKey::session(ProviderID::claude, "card").qualified(box)},
                             OverviewCard::State::of(OverviewCard::State::Kind::notRunning)};
    for (const auto& badge : {MachineBadge{box, "box", "server.rack", MachineBadge::Look::plain, "box"},
                              MachineBadge{box, "box", "laptopcomputer", MachineBadge::Look::dimmedWithBadge, "box"}}) {
        SCOPED_TRACE(badge.icon);
        OverviewCard onBox = plain;
        onBox.machine = badge;
        EXPECT_TRUE(testing::addsShapeOf(paintedHeader(plain), paintedHeader(onBox),
                                         MachineSymbols::badgePixmap(badge, 10, Qt::black).toImage()));
    }
    OverviewCard elsewhere = plain;
    elsewhere.isElsewhere = true;
    EXPECT_TRUE(testing::addsShapeOf(paintedHeader(plain), paintedHeader(elsewhere), testing::shownElsewhereBadgeImage()));
    elsewhere.machine = MachineBadge{box, "box", "server.rack", MachineBadge::Look::plain, "box"};
    std::filesystem::create_directories("screenshots");
    paintedHeader(elsewhere).scaled(600, 400).save("screenshots/overview-card-on-a-computer-elsewhere.png");
}

}  // namespace
}  // namespace kestrow
