#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/PlanUsage.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Usage/PlanUsagePresentation.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrow {

class AwaitableClock;
class PlanUsageWatch;

// The plan-usage card at the foot of a window's sidebar: one line of figures while closed, a
// block of limits per agent while open. It keeps nothing of its own: the watch says what to
// show and whether the card is open, and the card draws again when the watch changes and every
// 30 seconds, as its times and resets move on. Nothing to show, no card. Main thread.
class PlanUsageSection final : public QWidget {
public:
    static constexpr std::chrono::seconds redrawInterval{30};

    PlanUsageSection(std::shared_ptr<PlanUsageWatch> watch, AwaitableClock& clock, std::function<Date()> now,
                     QWidget* parent = nullptr);
    ~PlanUsageSection() override;

    // One figure of the closed card's summary.
    struct SummaryValue {
        std::string text;
        PlanUsagePresentation::Mood mood;
        bool operator==(const SummaryValue&) const = default;
    };
    // The first two shown limits' figures: an en dash for one whose window has started again.
    static std::vector<SummaryValue> summaryValues(PlanUsageWatch& watch, const PlanUsage& usage, Date now);
    // What a provider row says of a reading older than 20 minutes: "updated 25 min ago", or the
    // age alone when that does not fit; nothing for a fresh one.
    static std::vector<std::string> staleTexts(const PlanUsage& usage, Date now);
    // A limit row's value lines, the first form that fits `width` in `fits`, else the last.
    static std::vector<std::string> valueLines(const PlanUsage::Limit& limit, Date now, const QTimeZone& zone,
                                               const QLocale& locale, const std::function<bool(const std::string&)>& fits);
    // The colour of a figure by mood; `normal` for the calm moods.
    static QColor tint(PlanUsagePresentation::Mood mood, const QColor& normal, const QPalette& palette);

    // Drawn now: the header's button, the summary (closed) and the open card's texts.
    QPushButton* header() const { return header_; }
    QString summaryText() const;
    QStringList openTexts() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void clearContent();
    QCoro::Task<> redrawLoop(AwaitableClock* clock, std::stop_token stop);

    std::shared_ptr<PlanUsageWatch> watch_;
    std::function<Date()> now_;
    AwaitableClock* clock_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QPushButton* header_ = nullptr;
    QWidget* summary_ = nullptr;
    QWidget* blocks_ = nullptr;
    UITask redraw_;
};

}  // namespace kestrow
