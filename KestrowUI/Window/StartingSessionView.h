#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowUI/Terminal/TerminalAppearance.h"

#include <QColor>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace kestrow {

class ProviderMarkView;

// Stands in the session area while a session without a terminal is being resumed or restarted:
// painted in the colours of the terminal about to come, with the agent's mark, a spinner and a
// line saying what is happening.
class StartingSessionView : public QWidget {
    Q_OBJECT

public:
    explicit StartingSessionView(QWidget* parent = nullptr);
    // Without the terminal's appearance (no runner), the desktop's text background and text colour.
    void show(ProviderID provider, const std::string& displayName, bool restarting,
              const std::optional<TerminalAppearance>& appearance);

    static std::string line(ProviderID provider, bool restarting);
    static std::string spoken(const std::string& displayName, bool restarting);
    std::string shownLine() const;
    static constexpr int markSize = 28;
    const ProviderMarkView& mark() const { return *mark_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderMarkView* mark_ = nullptr;
    QLabel* line_ = nullptr;
    QColor background_;
};

}  // namespace kestrow
