#include "KestrowUI/Usage/FormatNoticeBanner.h"
#include "KestrowUI/Base/PaintStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>

namespace kestrow {

namespace {

std::string agentOn(const FormatNotice& notice, const std::optional<std::string>& machine) {
    return machine ? notice.cli() + " on " + *machine : notice.cli();
}


}  // namespace

std::string FormatNoticeBanner::title(const FormatNotice& notice, const std::optional<std::string>& machine) {
    return "Moorwick can\u2019t make sense of part of " + agentOn(notice, machine);
}

std::string FormatNoticeBanner::detail(const FormatNotice& notice) {
    std::string problem = notice.problem;
    if (!problem.empty() && std::islower(static_cast<unsigned char>(problem[0]))) {
        problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    }
    return problem + ". " + notice.consequence();
}

std::string FormatNoticeBanner::dismissHelp(const FormatNotice& notice, const std::optional<std::string>& machine) {
    return "Hide this until " + agentOn(notice, machine) + " is updated";
}

FormatNoticeBanner::FormatNoticeBanner(FormatNotice notice, std::optional<std::string> machine,
                                       std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent) {
    setObjectName("formatNoticeBanner");
    setAccessibleName(QString::fromStdString(title(notice, machine)));
    setAutoFillBackground(true);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Window, QColor(255, 149, 0, 38));
    setPalette(tinted);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    auto* symbol = new QLabel(QStringLiteral("\u26A0"), this);
    QPalette orange = symbol->palette();
    orange.setColor(QPalette::WindowText, QColor(255, 149, 0));
    symbol->setPalette(orange);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* heading = new QLabel(QString::fromStdString(title(notice, machine)), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(scaledFont(font(), 0.9, QFont::Medium));
    words->addWidget(heading);
    auto* more = new QLabel(QString::fromStdString(detail(notice)), this);
    more->setObjectName("formatNoticeDetail");
    more->setTextFormat(Qt::PlainText);
    more->setWordWrap(true);
    more->setFont(scaledFont(font(), 0.82, QFont::Normal));
    QPalette secondary = more->palette();
    QColor ink = secondary.color(QPalette::WindowText);
    ink.setAlphaF(0.6f);
    secondary.setColor(QPalette::WindowText, ink);
    more->setPalette(secondary);
    words->addWidget(more);
    row->addLayout(words, 1);
    dismiss_ = new QPushButton(QStringLiteral("Dismiss"), this);
    dismiss_->setFont(scaledFont(dismiss_->font(), 0.85, QFont::Normal));
    dismiss_->setToolTip(QString::fromStdString(dismissHelp(notice, machine)));
    connect(dismiss_, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] {
        if (dismiss) dismiss();
    });
    row->addWidget(dismiss_, 0, Qt::AlignTop);
}

}  // namespace kestrow
