/*
 * Shows a strip above an open buffer when it is read-only or its file changed or was deleted
 * elsewhere. render() reads the buffer's state, choose() turns it into one banner, wording() gives
 * that banner's text and buttons, and the widgets are rebuilt only if the wording differs from the
 * last. A click goes to press() by button title, which acts on the buffer or the workspace; fit()
 * then arranges text and buttons for the width at hand.
 */
#include "KestrowUI/Files/EditorBanners.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace kestrow {

namespace {

// These titles are also the keys by which press() tells the buttons apart, so wording() and
// press() must use the same constants.
constexpr const char* compare = "Compare…";
constexpr const char* reload = "Reload";
constexpr const char* keepMine = "Keep Mine";
constexpr const char* closeButton = "Close";

// Completes phrases of the form "on ...": "on disk", or "on" and the machine's name.
std::string onDisk(const std::optional<std::string>& machine) { return machine ? *machine : "disk"; }

}  // namespace

// A conflict outranks a read-only reason, and a deletion outranks the choice to keep one's own
// version: a kept conflict that turns into a deletion shows the deleted banner.
EditorBanners::Banner EditorBanners::choose(const std::optional<EditorBuffer::Conflict>& conflict, bool kept,
                                            const std::optional<std::string>& readOnlyReason) {
    if (!conflict) return readOnlyReason ? Banner::readOnly : Banner::none;
    if (conflict->kind == EditorBuffer::Conflict::Kind::deleted) return Banner::deleted;
    return kept ? Banner::kept : Banner::changed;
}

EditorBanners::Wording EditorBanners::wording(Banner banner, const std::string& name,
                                              const std::optional<std::string>& machine,
                                              const std::optional<std::string>& readOnlyReason) {
    const std::string there = onDisk(machine);
    const Button compareButton{compare, "See what differs between your version and the one on " + there + "."};
    switch (banner) {
    case Banner::none: return {};
    case Banner::readOnly: return {readOnlyReason.value_or(""), {}};
    case Banner::deleted:
        return {machine ? "\u201C" + name + "\u201D was deleted on " + *machine + ". Saving writes it again."
                        : "\u201C" + name + "\u201D was deleted. Saving writes it again.",
                {{closeButton, ""}}};
    case Banner::changed:
        return {machine ? "This file changed on " + *machine + "." : "Changed on disk while you were editing.",
                {compareButton,
                 {reload, "Replace your edits with the version on " + there + ". Ctrl+Shift+Z brings them back."},
                 {keepMine, "Keep editing your version. Saving will ask before replacing the file on " + there + "."}}};
    case Banner::kept:
        return {"Keeping your version. Saving will ask before replacing the file on " + there + ".",
                {compareButton, {reload, ""}}};
    }
    return {};
}

EditorBanners::EditorBanners(FilesEnvironment environment, std::shared_ptr<EditorBuffer> buffer, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), buffer_(std::move(buffer)) {
    setObjectName("editorBanners");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* strip = new QFrame(this);
    strip->setAutoFillBackground(true);
    strip->setBackgroundRole(QPalette::AlternateBase);
    // Holds the text and the buttons as its two items. fit() turns its direction to put the
    // buttons beside the text or below it.
    content_ = new QBoxLayout(QBoxLayout::LeftToRight, strip);
    content_->setContentsMargins(10, 6, 10, 6);
    content_->setSpacing(8);
    symbol_ = new QLabel(strip);
    symbol_->setAlignment(Qt::AlignTop);
    message_ = new QLabel(strip);
    message_->setObjectName("bannerMessage");
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setWordWrap(true);
    buttons_ = new QWidget(strip);
    buttonLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, buttons_);
    buttonLayout_->setContentsMargins(0, 0, 0, 0);
    buttonLayout_->setSpacing(8);
    auto* said = new QHBoxLayout;
    said->setSpacing(8);
    said->addWidget(symbol_, 0, Qt::AlignTop);
    said->addWidget(message_, 1);
    content_->addLayout(said, 1);
    content_->addWidget(buttons_, 0, Qt::AlignRight);
    outer->addWidget(strip);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);
    // Made last, since render() fills the labels and layouts built above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// Finds a button of the banner now shown by its exact title, or gives null. The pointer is good
// until render() next replaces the buttons.
QPushButton* EditorBanners::button(const std::string& title) const {
    for (auto* shown : shownButtons_) {
        if (shown->text().toStdString() == title) return shown;
    }
    return nullptr;
}

void EditorBanners::render() {
    const auto& machine = buffer_->id().machine;
    const std::optional<std::string> machineName = machine ? std::optional(environment_.machineName(*machine)) : std::nullopt;
    const auto reason = buffer_->readOnlyReason();
    const Banner banner = choose(buffer_->conflict.get(), buffer_->conflictKept.get(), reason);
    const Wording words = wording(banner, FilePathText::name(buffer_->url.get().string()), machineName, reason);
    shown_ = banner;
    setVisible(banner != Banner::none);
    // Stops here when the text and buttons are unchanged, so that a render for another reason does
    // not delete a button in use. wording_ is empty before the first render, so that one goes
    // through.
    if (words == wording_) return;
    wording_ = words;
    const bool warns = banner == Banner::changed || banner == Banner::deleted;
    // Indexed by the banner's numeric value, so the entries must follow the order of the enum's
    // members, and a new member needs one here.
    const char* symbols[] = {"", "🔒", "🗑", "⚠", "ⓘ"};
    symbol_->setText(QString::fromUtf8(symbols[static_cast<int>(banner)]));
    QPalette tinted = symbol_->palette();
    tinted.setColor(QPalette::WindowText, warns ? QColor(0xff, 0x95, 0x00) : palette().color(QPalette::PlaceholderText));
    symbol_->setPalette(tinted);
    message_->setText(QString::fromStdString(words.message));
    // Deleting a widget also takes it out of its layout, so buttonLayout_ is empty before the new
    // buttons go in.
    for (auto* old : shownButtons_) delete old;
    shownButtons_.clear();
    for (const auto& [title, help] : words.buttons) {
        auto* button = new QPushButton(QString::fromStdString(title), buttons_);
        button->setToolTip(QString::fromStdString(help));
        // The title is copied into the handler, because words is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, title] { press(title); });
        buttonLayout_->addWidget(button);
        shownButtons_.push_back(button);
    }
    buttons_->setVisible(!shownButtons_.empty());
    fit();
}

void EditorBanners::press(const std::string& title) {
    WorkspaceFiles& files = *environment_.files;
    if (title == compare) {
        // The conflict may have ended or turned into a deletion since the banner was drawn.
        const auto& conflict = buffer_->conflict.get();
        if (conflict && conflict->kind == EditorBuffer::Conflict::Kind::changed) files.comparing.set(buffer_);
    } else if (title == reload) {
        // The task holds its own share of the buffer and does not use the view, so the buffer
        // lasts until the reload is done.
        reload_ = UITask([buffer = buffer_](std::stop_token) -> QCoro::Task<> { co_await buffer->reloadFromDisk(); });
    } else if (title == keepMine) {
        buffer_->keepMine();
    } else if (title == closeButton) {
        if (const auto front = files.editor()) files.closeTab(front->id);
    }
}

void EditorBanners::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void EditorBanners::fit() {
    // A resize can come before the first render, when there is no text to measure yet.
    if (!wording_) return;
    // The 20 is the strip's left and right margins of 10 each. The 8 added below is the spacing
    // between symbol and message.
    const int room = width() - 20;
    const int symbolWidth = symbol_->sizeHint().width() + 8;
    const int messageWidth = message_->fontMetrics().horizontalAdvance(message_->text());
    // Set to a row before measuring. Buttons left stacked by an earlier call would report the
    // width of a column, and the choice below would be made on the wrong number.
    buttonLayout_->setDirection(QBoxLayout::LeftToRight);
    const int rowOfButtons = shownButtons_.empty() ? 0 : buttons_->sizeHint().width();
    Layout chosen = Layout::row;
    if (!shownButtons_.empty() && symbolWidth + messageWidth + 8 + rowOfButtons > room) {
        // With a symbol part of 24, a message of 300 and buttons of 250, one row needs 24 + 300 +
        // 8 + 250 = 582. A room of 600 keeps the row, 500 puts the buttons in a row below the
        // text, and 200 stacks them, as even the buttons alone do not fit. A banner without
        // buttons stays a row.
        chosen = rowOfButtons <= room ? Layout::wrapped : Layout::stacked;
    }
    layout_ = chosen;
    content_->setDirection(chosen == Layout::row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    buttonLayout_->setDirection(chosen == Layout::stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Wrapped even on one row: an unwrapped label asks for its whole sentence as its least width,
    // which held the pane wider than the window gave it and cut the sentence at its end.
    message_->setWordWrap(true);
}

}  // namespace kestrow
