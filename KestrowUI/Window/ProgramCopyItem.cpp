/*
 * Turns the latest copy held by ProgramCopies into a one-line label and hides the label while
 * there is none. render() stores the words for source and count, sizeHint() measures them in full,
 * and fit() shows the longest form that the given width allows. A resize runs fit() again on the
 * stored words, so they must be set before the geometry is updated. The copy's serial decides
 * whether the notice is spoken, so rendering the same copy again stays silent.
 */
#include "KestrowUI/Window/ProgramCopyItem.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Terminal/ProgramCopies.h"
#include "KestrowUI/Common/ToolbarIcons.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace kestrow {

namespace {

constexpr int symbolSize = 16;
constexpr int symbolGap = 4;

}  // namespace

ProgramCopyItem::ProgramCopyItem(std::shared_ptr<SessionRunner> runner, ProgramCopies* copies, Announcer announcer, QWidget* parent)
    : QLabel(parent), runner_(std::move(runner)), copies_(copies), announcer_(std::move(announcer)) {
    setObjectName("programCopyItem");
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The text starts after the clipboard symbol, which paintEvent draws in the margin.
    setIndent(symbolSize + symbolGap);
    symbol_ = toolbarIcon("clipboard", palette().color(QPalette::PlaceholderText));
    hide();
    // render() calls announce without testing it, so an empty one is replaced here, before the
    // renderer that runs render() is made.
    if (!announcer_.announce) {
        announcer_ = Announcer::accessibility(this);
    }
    renderer_ = new ObservedRender(this, [this] { render(); });
}

std::string ProgramCopyItem::source(const SessionRunner* runner, const ExecutionID& execution) {
    if (!runner) {
        return "A session";
    }
    const auto live = runner->liveSessions();
    // Gives the quoted name of the first live session that matches, or none.
    const auto nameOf = [&](const auto& matches) -> std::optional<std::string> {
        for (const auto& each : live) {
            if (matches(each)) return "“" + each.displayName + "”";
        }
        return std::nullopt;
    };
    // A session's own program is looked for before the shells, because only an execution that is
    // no session's own needs its owner looked up.
    if (auto own = nameOf([&](const SessionRunner::Running& each) { return each.execution.id == execution; })) {
        return *own;
    }
    const auto owner = runner->shells.owner(execution);
    if (!owner) {
        return "A session";
    }
    if (auto beside = nameOf([&](const SessionRunner::Running& each) { return each.session == *owner; })) {
        return "A terminal beside " + *beside;
    }
    return "A terminal";
}

std::string ProgramCopyItem::count(int characters, const QLocale& locale) {
    // Only exactly 1 is singular, so 0 reads "0 characters". The locale groups the digits: 1234
    // becomes "1,234 characters" in US English.
    return characters == 1 ? "1 character" : locale.toString(characters).toStdString() + " characters";
}

std::string ProgramCopyItem::fitting(const std::string& source, const std::string& count, int width, const QFontMetrics& metrics) {
    // The forms run from longest to shortest and the first that fits wins. With texts 200, 120 and
    // 50 wide and a width of 150, 20 + 200 is too much and 20 + 120 fits, so the count form is
    // shown.
    for (const std::string& form : {source + " copied " + count, "Copied " + count, std::string("Copied")}) {
        if (symbolSize + symbolGap + metrics.horizontalAdvance(QString::fromStdString(form)) <= width) {
            return form;
        }
    }
    return std::string();
}

QSize ProgramCopyItem::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // Measured from the whole notice, not the text now shown. A label once cut short would
    // otherwise ask only for its short form and not grow back when there is room.
    const QString whole = QString::fromStdString(source_ + " copied " + count_);
    return {symbolSize + symbolGap + metrics.horizontalAdvance(whole) + 2 * margin(),
            std::max(symbolSize, QLabel::sizeHint().height())};
}

QSize ProgramCopyItem::minimumSizeHint() const {
    return {symbolSize + 2 * margin(), std::max(symbolSize, QLabel::minimumSizeHint().height())};
}

void ProgramCopyItem::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ProgramCopyItem::fit() {
    // The text never changes the size asked for, so choosing it here starts no new layout pass.
    setText(QString::fromStdString(fitting(source_, count_, contentsRect().width(), fontMetrics())));
}

void ProgramCopyItem::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    const QRect area = contentsRect();
    QPainter painter(this);
    // Drawn over the label's own painting, in the indent the text leaves free, and centred in
    // height: an area 24 high puts the symbol 4 below its top.
    symbol_.paint(&painter, QRect(area.left(), area.top() + (area.height() - symbolSize) / 2, symbolSize, symbolSize));
}

void ProgramCopyItem::render() {
    const auto copy = copies_ ? copies_->latest() : std::nullopt;
    if (!copy) {
        // Forgetting the serial lets the next copy be spoken whatever number it carries.
        serial_.reset();
        hide();
        return;
    }
    source_ = source(runner_.get(), copy->execution);
    count_ = count(copy->characters, QLocale());
    updateGeometry();
    fit();
    const std::string whole = source_ + " copied " + count_;
    setAccessibleName(QString::fromStdString(whole + " to the clipboard"));
    setToolTip(QString::fromStdString("A program in " + source_ +
                                      " put text on the clipboard. Settings › General can stop programs in terminals from doing that."));
    show();
    if (serial_ != copy->serial) {
        serial_ = copy->serial;
        announcer_.announce(whole + " to the clipboard.");
    }
}

}  // namespace kestrow
