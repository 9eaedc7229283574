#pragma once

#include "KestrowUI/Terminal/OptionAsMeta.h"

#include <QWidget>

#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QRadioButton;

namespace kestrow {

class AppSettings;
class AwaitableClock;
class UpdateSettingsView;

// The General pane of the settings: which Alt keys the terminals treat as Meta, whether programs
// in terminals may copy, three behaviours of the session list, which agents' plan usage the
// sidebar shows, and at its foot the update controls. Every control writes straight into its
// model and follows it; the pane keeps nothing of its own. Main thread.
class GeneralSettingsView final : public QWidget {
public:
    static constexpr int planUsageMarkSize = 12;
    // `timers` ages the time of the last update check while the pane shows.
    explicit GeneralSettingsView(std::shared_ptr<AppSettings> settings, QWidget* parent = nullptr,
                                 AwaitableClock* timers = nullptr);

    static constexpr int width = 520;
    // Its width, and its height there: the pane is laid out at no other width. (A layout's own
    // hint is its texts' natural width, which would lay every long text out once more.)
    QSize sizeHint() const override;
    // The radio button's text of each choice.
    static std::string optionTitle(OptionAsMeta value);
    // The folding help text, with the session list's day counts.
    static std::string foldingHelp();

    QRadioButton* optionButton(OptionAsMeta value) const;
    QCheckBox* programsMayCopyBox() const { return mayCopy_; }
    QCheckBox* foldsBox() const { return folds_; }
    QCheckBox* ordersBox() const { return orders_; }
    QCheckBox* fadesBox() const { return fades_; }
    QCheckBox* planUsageBox(int index) const { return planUsage_.at(static_cast<std::size_t>(index)); }
    UpdateSettingsView* updates() const { return updates_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    // Leads each plan-usage box with its agent's mark, in the pane's own ink.
    void markPlanUsageBoxes();

    std::shared_ptr<AppSettings> settings_;
    std::array<QRadioButton*, 4> options_{};
    QCheckBox* mayCopy_ = nullptr;
    QCheckBox* folds_ = nullptr;
    QCheckBox* orders_ = nullptr;
    QCheckBox* fades_ = nullptr;
    std::array<QCheckBox*, 2> planUsage_{};
    QFrame* updatesSeparator_ = nullptr;
    UpdateSettingsView* updates_ = nullptr;
};

}  // namespace kestrow
