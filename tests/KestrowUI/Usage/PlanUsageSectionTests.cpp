#include "KestrowUI/Usage/PlanUsageSection.h"

#include "KestrowUI/Usage/PlanUsageWatch.h"
#include "KestrowUI/Usage/UsageBar.h"
#include "tests/KestrowUI/Base/Settles.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

const Date noonUTC = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + 12h;

using testing::settles;

void saveInTempDir(QWidget& widget, const std::string& name) {
    QCoreApplication::processEvents();
    const auto directory = std::filesystem::path(::testing::TempDir()) / "screenshots";
    std::filesystem::create_directories(directory);
    widget.grab().save(QString::fromStdString((directory / name).string()));
}

// Closed, the card sums up each agent's first two limits; a click opens it on its limit rows.
// Nothing to show, no card; a reset limit reads as an en dash and drops the reading once all
// of its limits have reset by the next redraw.
TEST(PlanUsageSection, SumsUpClosedOpensOnAClickAndGoesWithNothingToShow) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->set(PlanUsageWatch::expandedKey, false);
    auto watch = std::make_shared<PlanUsageWatch>(defaults);
    ManualAwaitableClock clock;
    Date now = noonUTC;
    auto owned = std::make_unique<PlanUsageSection>(watch, clock, [&] { return now; });
    PlanUsageSection& card = *owned;
    card.resize(260, 300);
    EXPECT_TRUE(card.isHidden());

    const PlanUsage claude{ProviderID::claude,
                           "Max",
                           {{PlanUsage::Window::session(), 30.4, noonUTC + 2h, std::nullopt},
                            {PlanUsage::Window::weekly(), 12, noonUTC + 72h, noonUTC - 30min},
                            {PlanUsage::Window::model("Opus"), 91, noonUTC + 72h, std::nullopt}},
                           noonUTC - 25min,
                           PlanUsage::Source::agentServer};
    const PlanUsage codex{ProviderID::codex, std::nullopt,
                          {{PlanUsage::Window::session(), 70, noonUTC - 1min, std::nullopt},
                           {PlanUsage::Window::weekly(), 20, noonUTC + 30s, std::nullopt}},
                          noonUTC,
                          PlanUsage::Source::sessionResponses};
    watch->observe(PlanUsageWatch::Readings{{ProviderID::claude, claude}, {ProviderID::codex, codex}});
    ASSERT_TRUE(settles([&] { return card.isVisible() && card.header(); }));
    EXPECT_EQ(card.summaryText(), "30% · 12%  \u2013 · 20%");
    EXPECT_EQ(card.header()->toolTip(), "Show plan usage");
    card.resize(260, card.sizeHint().height());
    saveInTempDir(card, "plan-usage-closed.png");

    card.header()->click();
    EXPECT_TRUE(watch->isExpanded().get());
    EXPECT_EQ(defaults->boolean(PlanUsageWatch::expandedKey), true);
    ASSERT_TRUE(settles([&] { return card.openTexts().contains("Current week (Opus)"); }));
    const QStringList texts = card.openTexts();
    EXPECT_TRUE(texts.contains("Claude Code"));
    EXPECT_TRUE(texts.contains("Max"));
    EXPECT_TRUE(texts.contains("updated 25 min ago"));
    EXPECT_TRUE(texts.contains("5-hour limit"));
    card.resize(260, card.sizeHint().height());
    saveInTempDir(card, "plan-usage-open.png");

    // The next redraw finds every one of Codex's limits reset: its block goes.
    now = noonUTC + 1min;
    clock.advance(PlanUsageSection::redrawInterval);
    ASSERT_TRUE(settles([&] { return !card.openTexts().contains("5-hour limit"); }));
    watch->setShows(false, ProviderID::claude);
    ASSERT_TRUE(settles([&] { return card.isHidden(); }));
    // The card's redraw sleeps on the clock: it goes, and its sleep ends, before the clock.
    owned.reset();
    ASSERT_TRUE(settles([&] { return clock.sleepers() == 0; }));
}

TEST(UsageBar, FillAndTickStayOnTheBar) {
    const QRectF bar(0, 0, 200, 6);
    EXPECT_FALSE(UsageBar::fillRect(0, bar));
    EXPECT_EQ(UsageBar::fillRect(0.005, bar)->width(), 6);  // a dot, not a sliver
    EXPECT_EQ(UsageBar::fillRect(1.3, bar)->width(), 200);
    EXPECT_EQ(UsageBar::tickRect(0.5, bar).left(), 99.5);
    EXPECT_EQ(UsageBar::tickRect(0, bar).left(), 0);
    EXPECT_EQ(UsageBar::tickRect(1, bar).right(), 200);
    const PlanUsage::Limit reset{PlanUsage::Window::session(), 95, noonUTC, std::nullopt};
    EXPECT_EQ(UsageBar::fillOf(reset, noonUTC), 0);
    EXPECT_EQ(UsageBar::fillOf({PlanUsage::Window::session(), 130, std::nullopt, std::nullopt}, noonUTC), 1);
}

}  // namespace
}  // namespace kestrow
