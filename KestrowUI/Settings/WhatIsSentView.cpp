/*
 * Shows what an update check and the weekly usage report would carry, using the values that
 * AppUpdates gives at that moment. The constructor builds the lasting frame (scroll area,
 * separator and Done button) and hands render() to an ObservedRender. Each render() replaces the
 * whole scrolled page and takes both of its sections from one preview report. The two notes and
 * the sent form are static functions of plain values, so they can be read without opening the
 * dialog.
 */
#include "KestrowUI/Settings/WhatIsSentView.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/Utf8Text.h"
#include "KestrowUI/Settings/SettingsPaneParts.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Usage/UsageCounters.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

namespace {

using namespace SettingsPaneParts;

// Starts from the label's own font, so only the weight differs from the text around it.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Plain text keeps Qt from reading a value with angle brackets or entities as markup: what is
// shown is the characters given.
QLabel* sent(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// Wrapping is turned off again so that a key stays on one line in its narrow column.
QLabel* secondary(const QString& text, QWidget* parent) {
    QLabel* label = helpText(text, parent);
    label->setWordWrap(false);
    return label;
}

// Only column 2 stretches: keys and readable values keep their natural widths, and the sent forms
// take what is left.
QGridLayout* grid() {
    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(14);
    rows->setVerticalSpacing(5);
    rows->setColumnStretch(2, 1);
    return rows;
}

void addRow(QGridLayout* rows, const UsageReport::Parameter& parameter, QWidget* parent) {
    // QGridLayout counts one row even when empty. After User-Agent in row 0 and Request in row 1
    // the next row is 2; in the weekly grid, which starts empty, the first parameter goes to row 1
    // and the unused row 0 shows nothing.
    const int row = rows->rowCount();
    rows->addWidget(secondary(q(parameter.displayKey), parent), row, 0, Qt::AlignLeft | Qt::AlignTop);
    rows->addWidget(new QLabel(q(parameter.displayValue), parent), row, 1, Qt::AlignLeft | Qt::AlignTop);
    QLabel* form = sent(q(WhatIsSentView::sentForm(parameter)), parent);
    QPalette palette = form->palette();
    // The dimmer placeholder colour sets the sent form back behind the readable value beside it.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    form->setPalette(palette);
    rows->addWidget(form, row, 2, Qt::AlignLeft | Qt::AlignTop);
}

}  // namespace

// Joins the two as they stand, without URL encoding: key "firstCheck" and value "1" give
// "firstCheck=1".
std::string WhatIsSentView::sentForm(const UsageReport::Parameter& parameter) {
    return parameter.key + "=" + parameter.value;
}

// Puts the note together in order: when checks happen, then at most one sentence about the
// details, then the network address, which is said in every case.
std::string WhatIsSentView::everyCheckNote(const UsageReport& report, bool checksAutomatically, bool sharing) {
    std::string note = checksAutomatically
                           ? "About once a day, and whenever you choose Check Now or Check for Updates…."
                           : "Only when you choose Check Now or Check for Updates…, while update checks are off.";
    // Sharing off is tested first, so a report that holds firstCheck doesn't bring up its sentence
    // while the parameters themselves are not listed.
    if (!sharing) {
        note += " While Share usage details is off, a check sends only this address and the user agent.";
    } else if (std::ranges::any_of(report.everyCheck, [](const auto& parameter) { return parameter.key == "firstCheck"; })) {
        note += " First check is sent until a check succeeds, and never after.";
    }
    // What the check cannot leave out, said instead of promised away.
    note += " Like any connection, the check also shows the server the network address it comes from.";
    return note;
}

// Sharing decides first: while it is off, the text is the same whether or not checks are
// automatic.
std::string WhatIsSentView::weeklyNote(bool sharing, bool checksAutomatically) {
    if (!sharing) return "Nothing is counted until you turn on Share usage details; these are the values a week starts from.";
    if (checksAutomatically) return "This week’s values so far. They go with the first check seven days after the last report.";
    return "This week’s values so far. They aren’t sent while update checks are off.";
}

WhatIsSentView::WhatIsSentView(std::shared_ptr<AppUpdates> updates, QWidget* parent)
    : QDialog(parent), updates_(std::move(updates)) {
    setObjectName("whatIsSent");
    setWindowTitle("What Moorwick Sends");
    // The dialog deletes itself once Done or Escape closes it, so it must be created with new, and
    // a plain pointer to it is not valid afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(width);
    setMinimumHeight(300);
    setMaximumHeight(620);
    resize(width, 620);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    // Lets the page follow the viewport's width, which its wrapping labels need in order to wrap
    // instead of running wide.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll_, 1);
    outer->addWidget(separator(this));
    auto* buttons = new QDialogButtonBox(this);
    buttons->setContentsMargins(12, 12, 12, 12);
    QPushButton* done = buttons->addButton("Done", QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    outer->addWidget(buttons);
    // Comes last because render() puts its page into scroll_, which must exist by then.
    new ObservedRender(this, [this] { render(); });
}

void WhatIsSentView::render() {
    // Drawn afresh: the scroll area lets the old content go.
    content_ = new QWidget;
    sections_ = new QVBoxLayout(content_);
    sections_->setContentsMargins(20, 20, 20, 20);
    sections_->setSpacing(18);
    // setWidget deletes the previous page with its labels and layouts, so no pointer into an old
    // page may be kept across renders. The page's layout is set before this call, as QScrollArea
    // requires.
    scroll_->setWidget(content_);
    // Without an updates object the page stays empty, and the dialog can still be closed.
    if (!updates_) return;
    // Taken once, so the request line, both lists and the note describe the same report.
    const UsageReport report = updates_->preview();
    const bool automatic = updates_->checksAutomatically();
    const bool sharing = updates_->usage()->sharing.get();

    auto* title = new QLabel("What Moorwick Sends", content_);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    sections_->addWidget(title);

    auto* everyCheck = new QVBoxLayout;
    everyCheck->setSpacing(8);
    everyCheck->addWidget(heading("Every update check sends", content_));
    QGridLayout* rows = grid();
    rows->addWidget(secondary("User-Agent", content_), 0, 0, Qt::AlignLeft | Qt::AlignTop);
    // Spans columns 1 and 2, since this row has no separate readable value.
    rows->addWidget(sent(q(updates_->userAgent()), content_), 0, 1, 1, 2, Qt::AlignLeft | Qt::AlignTop);
    if (const std::optional<std::string> address = updates_->sentURL(report)) {
        // A long query wraps after each "&" (a zero-width space there) instead of being cut.
        QLabel* request = sent(q("GET " + *address).replace("&", QString::fromUtf8("&\u200b")), content_);
        request->setObjectName("whatIsSentRequest");
        rows->addWidget(secondary("Request", content_), 1, 0, Qt::AlignLeft | Qt::AlignTop);
        rows->addWidget(request, 1, 1, 1, 2, Qt::AlignLeft | Qt::AlignTop);
    }
    // The facts of every check go only while the person shares.
    if (sharing) {
        for (const auto& parameter : report.everyCheck) addRow(rows, parameter, content_);
    }
    everyCheck->addLayout(rows);
    everyCheck->addWidget(helpText(q(everyCheckNote(report, automatic, sharing)), content_));
    sections_->addLayout(everyCheck);

    auto* weekly = new QVBoxLayout;
    weekly->setSpacing(8);
    weekly->addWidget(heading("With usage details on, once a week it also sends", content_));
    QGridLayout* weekRows = grid();
    // With no weekly values the heading and the note still stand, over an empty grid. Sharing is
    // not tested here: while it is off, the note explains the values as those a week starts from.
    if (report.weekly) {
        for (const auto& parameter : *report.weekly) addRow(weekRows, parameter, content_);
    }
    weekly->addLayout(weekRows);
    weekly->addWidget(helpText(q(weeklyNote(sharing, automatic)), content_));
    sections_->addLayout(weekly);
    // Takes up spare height, so the sections stay at the top of a tall window.
    sections_->addStretch(1);
}

}  // namespace kestrow
