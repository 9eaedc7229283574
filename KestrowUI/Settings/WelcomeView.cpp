#include "KestrowUI/Settings/WelcomeView.h"

#include "KestrowModel/ProviderInstance.h"
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/NewSession/NewSessionAgentStatus.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

std::vector<std::string> WelcomeView::agentLines(const SessionRunner* runner) {
    std::vector<std::string> lines;
    for (const auto& instance : ProviderInstance::allLocal()) {
        const std::string name(displayName(instance.provider));
        const auto status = NewSessionAgentStatus::of(instance, runner);
        if (status.isReady()) {
            lines.push_back(name + " is ready.");
        } else if (const auto reason = status.reason(instance.provider, std::nullopt)) {
            lines.push_back(*reason);
        } else {
            lines.push_back(name + " is not ready.");
        }
    }
    return lines;
}

WelcomeView::WelcomeView(std::shared_ptr<AppModel> model, bool isSheet, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), isSheet_(isSheet) {
    setObjectName("welcomeView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto* title = new QLabel(tr("Welcome to Moorwick"), this);
    QFont headline = title->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.6);
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    auto* about = new QLabel(tr("Moorwick runs your coding agents in terminals it keeps going, and lists every conversation "
                                "they had, by folder."),
                             this);
    about->setWordWrap(true);
    about->setAlignment(Qt::AlignHCenter);
    layout->addWidget(about);
    agents_ = new QLabel(this);
    agents_->setObjectName("welcomeAgents");
    agents_->setTextFormat(Qt::PlainText);
    agents_->setAlignment(Qt::AlignHCenter);
    agents_->setWordWrap(true);
    layout->addWidget(agents_);
    start_ = new QPushButton(tr("Start a Session"), this);
    start_->setDefault(true);
    layout->addWidget(start_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(start_, &QPushButton::clicked, this, [this] {
        if (isSheet_ && dismiss) {
            auto close = dismiss;
            close();
        }
        model_->showNewSession(std::nullopt);
    });
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void WelcomeView::render() {
    QString text;
    for (const auto& line : agentLines(model_->runner.get())) {
        if (!text.isEmpty()) text += '\n';
        text += QString::fromStdString(line);
    }
    agents_->setText(text);
}

}  // namespace kestrow
