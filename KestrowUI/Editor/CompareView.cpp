/*
 * Shows the user's unsaved text and the conflicting disk version as one list of removed, added and
 * context lines, with buttons to reload or keep. The static functions build every sentence from
 * plain values, and the dialog only places them. render() is the hub: it reads the buffer, starts
 * compare() when the conflict or the text revision has changed, then picks the message, progress
 * or rows page. compare() diffs in the background, stores the outcome in result_, has showRows()
 * rebuild the list, and asks for another render, which then finds the result.
 */
#include "KestrowUI/Editor/CompareView.h"

#include "KestrowCore/Files/TextFile.h"
#include "KestrowUI/Base/DesktopTitle.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedRender.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// Counted in code points, not bytes or UTF-16 units. It bounds what a single very long line can
// put into a row or into its spoken text.
constexpr qsizetype shownCharacters = 2000;

// Groups digits by the locale, so 12000 reads "12,000" in English. spoken() and the number columns
// use plain digits instead.
std::string number(std::int64_t value, const QLocale& locale) { return locale.toString(qlonglong(value)).toStdString(); }

std::string lines(std::int64_t start, std::int64_t count, const QLocale& locale) {
    if (count == 0) return "no lines";
    if (count == 1) return "line " + number(start, locale);
    return "lines " + number(start, locale) + "\u2013" + number(start + count - 1, locale);
}

// Changes the first byte only, which is enough for the ASCII "on ..." phrases from there(). The
// cast matters because toupper is undefined for negative char values.
std::string capitalised(std::string text) {
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The first characters (code points) of a text, and whether it had more.
std::pair<std::string, bool> firstCharacters(const std::string& text) {
    // Going through UCS-4 keeps the cut from splitting a multi-byte character or a surrogate pair.
    // A text of exactly 2000 code points comes back whole with false; one of 2001 loses its last
    // and gives true.
    const QString whole = QString::fromStdString(text);
    const QList<uint> units = whole.toUcs4();
    if (units.size() <= shownCharacters) return {text, false};
    return {QString::fromUcs4(reinterpret_cast<const char32_t*>(units.constData()), shownCharacters).toStdString(), true};
}

// The colours are mostly transparent, so the row text stays readable over them in light and dark
// palettes. Context lines get a fully transparent colour and not an invalid one, so callers can
// use the result without a check.
QColor kindColour(LineDiff::Kind kind) {
    switch (kind) {
        case LineDiff::Kind::removed: return QColor(255, 59, 48, int(255 * 0.14));
        case LineDiff::Kind::added: return QColor(52, 199, 89, int(255 * 0.16));
        case LineDiff::Kind::context: break;
    }
    return QColor(Qt::transparent);
}

// Removed lines use the true minus sign, which is not ASCII; callers must therefore decode the
// result as UTF-8.
const char* marker(LineDiff::Kind kind) {
    switch (kind) {
        case LineDiff::Kind::removed: return "\u2212";
        case LineDiff::Kind::added: return "+";
        case LineDiff::Kind::context: break;
    }
    return " ";
}

// A missing number still yields six blanks, which keeps the second column and the text aligned.
// Numbers longer than six digits are not cut; they push the rest of the row to the right.
QString numberColumn(const std::optional<std::int64_t>& value) {
    return (value ? QString::number(*value) : QString()).rightJustified(6, u' ');
}

}  // namespace

// The phrase is lower case because it is mostly set inside a sentence; title() capitalises it
// where it starts a part.
std::string CompareView::there(const std::optional<std::string>& machineName) {
    return machineName ? "on " + *machineName : "on disk";
}

std::string CompareView::heading(const std::string& fileName, const std::string& there) {
    return "\u201c" + fileName + "\u201d: your version and the one " + there;
}

std::string CompareView::title(const LineDiff::Hunk& hunk, const std::string& there, const QLocale& locale) {
    return "Yours: " + lines(hunk.oldStart, hunk.oldCount, locale) + " \u00b7 " + capitalised(there) + ": " +
           lines(hunk.newStart, hunk.newCount, locale);
}

std::string CompareView::tooLargeMessage(const LineDiff::TooLarge& tooLarge, const std::string& there, const QLocale& locale) {
    return "The versions differ from line " + number(tooLarge.firstLine, locale) + " on: " +
           number(tooLarge.oldLines, locale) + (tooLarge.oldLines == 1 ? " line" : " lines") + " of yours and " +
           number(tooLarge.newLines, locale) + " " + there + ", too many to compare here.";
}

// Says in words what a row shows by colour, sign and column. A removed line is expected to have an
// old number, an added one a new number, and a context line both; an absent number would be read
// as 0. Long text is cut as in shown(), but without the ellipsis.
std::string CompareView::spoken(const LineDiff::Line& line, const std::string& there) {
    const std::string content = line.text.empty() ? "blank" : firstCharacters(line.text).first;
    const std::string tail = line.missingNewline ? ". No line break at the end of the file" : "";
    const std::string oldNumber = std::to_string(line.oldNumber.value_or(0));
    const std::string newNumber = std::to_string(line.newNumber.value_or(0));
    switch (line.kind) {
        case LineDiff::Kind::removed: return "Only in your version, line " + oldNumber + ": " + content + tail;
        case LineDiff::Kind::added: return "Only " + there + ", line " + newNumber + ": " + content + tail;
        case LineDiff::Kind::context: break;
    }
    const std::string place =
        oldNumber == newNumber ? "line " + oldNumber : "line " + oldNumber + " of yours, " + newNumber + " " + there;
    return "In both, " + place + ": " + content + tail;
}

// Counts over all hunks and leaves context lines out. With no result, or one without hunks, it
// gives nothing, and render() empties the label.
std::optional<std::string> CompareView::summary(const std::optional<LineDiff::Result>& result, const std::string& there) {
    if (!result || result->kind != LineDiff::Result::Kind::hunks) return std::nullopt;
    std::int64_t removed = 0;
    std::int64_t added = 0;
    for (const auto& hunk : result->hunks) {
        for (const auto& line : hunk.lines) {
            removed += line.kind == LineDiff::Kind::removed;
            added += line.kind == LineDiff::Kind::added;
        }
    }
    return std::to_string(removed) + (removed == 1 ? " line" : " lines") + " only in yours \u00b7 " +
           std::to_string(added) + " only " + there;
}

std::string CompareView::shown(const std::string& text) {
    if (text.empty()) return " ";
    const auto [first, cut] = firstCharacters(text);
    return cut ? first + " \u2026" : first;
}

// The conflict is tested before the result, so a result left from an earlier comparison can't hide
// that the conflict is gone. Nothing is returned in two cases, a comparison still awaited and
// hunks to show; render() tells them apart by whether result_ is set.
std::optional<std::string> CompareView::message(const std::optional<EditorBuffer::Conflict>& conflict,
                                                const std::optional<LineDiff::Result>& result, const std::string& there,
                                                const QLocale& locale) {
    if (!conflict || conflict->kind != EditorBuffer::Conflict::Kind::changed) {
        return "The file " + there + " no longer differs from what the editor was loaded from, so there is nothing to compare.";
    }
    if (!result || result->kind == LineDiff::Result::Kind::hunks) return std::nullopt;
    if (result->kind == LineDiff::Result::Kind::tooLarge) return tooLargeMessage(result->tooLarge, there, locale);
    return "Your version and the one " + there + " are the same text.";
}

std::string CompareView::reloadTip(const std::optional<std::string>& machineName) {
    return "Replace your edits with the version " + there(machineName) + ". Ctrl+Shift+Z brings them back.";
}

std::string CompareView::keepTip(const std::optional<std::string>& machineName) {
    return "Keep editing your version. Saving will ask before replacing the file " + there(machineName) + ".";
}

CompareView::CompareView(std::shared_ptr<EditorBuffer> buffer, std::optional<std::string> machineName,
                         std::function<void()> dismiss, QWidget* parent)
    : QDialog(parent), buffer_(std::move(buffer)), machineName_(std::move(machineName)), dismiss_(std::move(dismiss)) {
    setObjectName("compareView");
    setWindowModality(Qt::WindowModal);
    setMinimumSize(520, 300);
    resize(760, 520);
    const std::string place = there(machineName_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 12, 16, 12);
    headerColumn->setSpacing(6);
    setWindowTitle(desktopTitle(heading(buffer_->displayName(), place)));
    title_ = new QLabel(QString::fromStdString(heading(buffer_->displayName(), place)), header);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    headerColumn->addWidget(title_);
    auto* legend = new QHBoxLayout();
    legend->setSpacing(14);
    // Takes sign and colour from the functions that the rows use, so the legend can't disagree
    // with the list.
    const auto legendItem = [&](LineDiff::Kind kind, const std::string& label) {
        auto* swatch = new QLabel(QString::fromUtf8(marker(kind)), header);
        swatch->setFixedSize(16, 16);
        swatch->setAlignment(Qt::AlignCenter);
        const QColor colour = kindColour(kind);
        swatch->setStyleSheet(QString("background: rgba(%1,%2,%3,%4); border-radius: 3px; font-weight: bold;")
                                  .arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF()));
        auto* item = new QHBoxLayout();
        item->setSpacing(5);
        item->addWidget(swatch);
        item->addWidget(new QLabel(QString::fromStdString(label), header));
        legend->addLayout(item);
    };
    legendItem(LineDiff::Kind::removed, "Only in your version");
    legendItem(LineDiff::Kind::added, "Only " + place);
    legend->addStretch(1);
    summary_ = new QLabel(header);
    summary_->setObjectName("compareSummary");
    summary_->setForegroundRole(QPalette::PlaceholderText);
    legend->addWidget(summary_);
    headerColumn->addLayout(legend);
    column->addWidget(header);
    auto* topLine = new QFrame(this);
    topLine->setFrameShape(QFrame::HLine);
    column->addWidget(topLine);

    content_ = new QStackedWidget(this);
    message_ = new QLabel(content_);
    message_->setObjectName("compareMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setMargin(24);
    message_->setForegroundRole(QPalette::PlaceholderText);
    auto* progress = new QProgressBar(content_);
    // An empty range makes the bar a busy indicator, as the diff reports no progress.
    progress->setRange(0, 0);
    progress->setMaximumWidth(120);
    auto* progressHolder = new QWidget(content_);
    auto* progressLayout = new QHBoxLayout(progressHolder);
    progressLayout->addWidget(progress, 0, Qt::AlignCenter);
    rows_ = new QListWidget(content_);
    rows_->setObjectName("compareRows");
    rows_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    rows_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rows_->setWordWrap(true);
    rows_->setUniformItemSizes(false);
    // The order counts: render() selects the progress page by index 1, so it must stay the second
    // page added.
    content_->addWidget(message_);
    content_->addWidget(progressHolder);
    content_->addWidget(rows_);
    column->addWidget(content_, 1);
    auto* bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    column->addWidget(bottomLine);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(12, 12, 12, 12);
    reload_ = new QPushButton(QStringLiteral("Reload"), this);
    reload_->setToolTip(QString::fromStdString(reloadTip(machineName_)));
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then trigger Reload
    // and replace the user's edits.
    reload_->setAutoDefault(false);
    keep_ = new QPushButton(QStringLiteral("Keep Mine"), this);
    keep_->setToolTip(QString::fromStdString(keepTip(machineName_)));
    keep_->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setAutoDefault(false);
    footer->addWidget(reload_);
    footer->addWidget(keep_);
    footer->addStretch(1);
    footer->addWidget(close);
    column->addLayout(footer);

    connect(reload_, &QPushButton::clicked, this, [this] {
        // The reload outlives the sheet, which closes at once.
        auto reloading = [buffer = buffer_](std::stop_token) -> QCoro::Task<> { co_await buffer->reloadFromDisk(); };
        detachUITask(UITask(std::move(reloading), "reload from the compare view"));
        if (dismiss_) dismiss_();
    });
    connect(keep_, &QPushButton::clicked, this, [this] {
        buffer_->keepMine();
        if (dismiss_) dismiss_();
    });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    // Created last because render() uses the buttons, labels and pages built above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// Reached from the Close button and, through QDialog, from Escape. The dialog is still used after
// dismiss_ returns, so that callback must not delete it on the spot; deleteLater is fine.
void CompareView::reject() {
    if (dismiss_) dismiss_();
    QDialog::reject();
}

void CompareView::render() {
    const auto& conflict = buffer_->conflict.get();
    const bool changed = conflict && conflict->kind == EditorBuffer::Conflict::Kind::changed;
    reload_->setVisible(changed);
    // Once the user has kept their version the button has nothing left to do, though the
    // comparison and Reload stay available.
    keep_->setVisible(changed && !buffer_->conflictKept.get());
    const Inputs inputs{conflict, buffer_->textRevision.get()};
    // Recorded before compare() runs, so the render requested when the diff finishes sees equal
    // inputs and doesn't start another diff.
    if (inputs != comparedFor_) {
        comparedFor_ = inputs;
        compare();
    }
    const std::string place = there(machineName_);
    const auto summaryText = summary(result_, place);
    summary_->setText(summaryText ? QString::fromStdString(*summaryText) : QString());
    // The message wins over the other pages; without one, a missing result means progress and a
    // present one means rows.
    const auto text = message(conflict, result_, place, QLocale());
    if (text) {
        message_->setText(QString::fromStdString(*text));
        content_->setCurrentWidget(message_);
    } else if (!result_) {
        content_->setCurrentIndex(1);
    } else {
        content_->setCurrentWidget(rows_);
    }
}

void CompareView::compare() {
    // Cancelled even when no new comparison follows, so a diff of outdated text can't replace the
    // result later.
    comparing_.cancel();
    const auto& conflict = buffer_->conflict.get();
    if (!conflict || conflict->kind != EditorBuffer::Conflict::Kind::changed) return;
    QPointer<CompareView> self(this);
    // Both texts are captured by value, so the worker never touches the buffer, which may be
    // edited meanwhile. Decoding the disk bytes is left to the worker too.
    auto comparing = [self, yours = buffer_->utf8Text(), disk = conflict->data](std::stop_token stop) -> QCoro::Task<> {
        auto work = [yours, disk] { return LineDiff::compare(yours, TextFile::decode(disk).text, 3, LineDiff::defaultLimit); };
        LineDiff::Result found = co_await inBackground(stop, work);
        // The dialog may have been destroyed or a newer comparison begun during the wait, so self
        // is tested before any member is used.
        if (!self || stop.stop_requested()) co_return;
        self->result_ = std::move(found);
        self->showRows();
        // The rows are filled by now, but the progress page stays in front and the summary is
        // outdated until a render runs.
        self->renderer_->renderSoon();
    };
    comparing_ = UITask(std::move(comparing), "compare with the disk");
}

void CompareView::showRows() {
    // Cleared before the early return, so identical or too large versions leave no rows of an
    // earlier diff behind.
    rows_->clear();
    if (!result_ || result_->kind != LineDiff::Result::Kind::hunks) return;
    const std::string place = there(machineName_);
    const QLocale locale;
    for (const auto& hunk : result_->hunks) {
        // Passing rows_ as the parent both appends the item and hands it to the list, which
        // deletes it in clear().
        auto* band = new QListWidgetItem(QString::fromStdString(title(hunk, place, locale)), rows_);
        band->setForeground(palette().color(QPalette::PlaceholderText));
        band->setBackground(palette().color(QPalette::AlternateBase));
        for (const auto& line : hunk.lines) {
            // A line removed at 12 gets "12" right-aligned in the first column, a blank second
            // column, then the minus sign and the text.
            QString text = numberColumn(line.oldNumber) + numberColumn(line.newNumber) + "  " + QString::fromUtf8(marker(line.kind)) +
                           " " + QString::fromStdString(shown(line.text));
            if (line.missingNewline) text += QStringLiteral("\n                 No line break at the end of the file");
            auto* row = new QListWidgetItem(text, rows_);
            row->setBackground(kindColour(line.kind));
            // Without this role a screen reader would read out the padded columns and the sign as
            // they stand.
            row->setData(Qt::AccessibleTextRole, QString::fromStdString(spoken(line, place)));
        }
    }
}

}  // namespace kestrow
