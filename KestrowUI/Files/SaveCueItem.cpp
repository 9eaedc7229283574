/*
 * Shows how the last save to a machine went and whether an outside change was just taken in.
 * OutsideReloadItem follows the buffer in front and builds new labels for each one; the labels
 * then render themselves from that buffer. Both labels ask for the width of their longest text,
 * can shrink to a bare symbol and choose their text again on a resize. Each remembers in seen_
 * what it last rendered, so that what is there at the first pass is not announced.
 */
#include "KestrowUI/Files/SaveCueItem.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QHBoxLayout>

#include <limits>

namespace kestrow {

namespace {

const QString reloadSymbol = QStringLiteral("⟳");

QString symbolOf(EditorBuffer::SaveCue::Kind kind) {
    switch (kind) {
    case EditorBuffer::SaveCue::Kind::saved: return QStringLiteral("✓");
    case EditorBuffer::SaveCue::Kind::checking: return QStringLiteral("⌛");
    // Any other kind, one added later included, reads as a warning.
    default: return QStringLiteral("⚠");
    }
}

}  // namespace

SaveCueItem::SaveCueItem(FilesEnvironment environment, std::shared_ptr<EditorBuffer> buffer, QWidget* parent)
    : QLabel(parent), environment_(std::move(environment)), buffer_(std::move(buffer)) {
    setObjectName("saveCue");
    setTextFormat(Qt::PlainText);
    setForegroundRole(QPalette::PlaceholderText);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

std::optional<std::string> SaveCueItem::text(const EditorBuffer::SaveCue& cue, const std::optional<MachineID>& machine,
                                             const FilesEnvironment& environment) {
    if (!machine) return std::nullopt;
    // With a machine given, badge() always returns one, so the dereferences below hold.
    const auto badge = environment.badge(machine);
    return EditorBuffer::sentence(cue, badge->name, badge->state);
}

QString SaveCueItem::fitted(const QString& symbol, const QString& sentence, int width, const QFontMetrics& metrics) {
    const QString whole = symbol + " " + sentence;
    if (metrics.horizontalAdvance(whole) <= width) return whole;
    const QString ellipsis = QStringLiteral("\u2026");
    // Drops one word at a time from the end. "Saved on build, just now" is tried as "Saved on
    // build, just…" and then, its comma removed, as "Saved on build…". The loop must stop at 0,
    // since a search from -1 would start at the end again.
    for (qsizetype end = sentence.lastIndexOf(' '); end > 0; end = sentence.lastIndexOf(' ', end - 1)) {
        QString words = sentence.left(end);
        while (!words.isEmpty() && (words.back() == ',' || words.back() == ';' || words.back() == ':')) words.chop(1);
        const QString cut = symbol + " " + words + ellipsis;
        if (metrics.horizontalAdvance(cut) <= width) return cut;
    }
    return symbol;
}

QSize SaveCueItem::sizeHint() const {
    if (sentence_.isEmpty()) return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    // Measures the whole sentence, not the cut text on show; otherwise a cue once shortened would
    // never ask for its room back.
    return {fontMetrics().horizontalAdvance(symbol_ + " " + sentence_) + margins.left() + margins.right(),
            QLabel::sizeHint().height()};
}

QSize SaveCueItem::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // Before the first cue there is no symbol yet, so the warning sign's width is used.
    return {fontMetrics().horizontalAdvance(symbol_.isEmpty() ? QStringLiteral("\u26A0") : symbol_) + margins.left() +
                margins.right(),
            QLabel::minimumSizeHint().height()};
}

QString SaveCueItem::shownFit() const { return fitted(symbol_, sentence_, contentsRect().width(), fontMetrics()); }

void SaveCueItem::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Changing the text here does not change the width asked for, which comes from symbol_ and
    // sentence_, so resizing does not feed on itself.
    if (!sentence_.isEmpty()) setText(shownFit());
}

void SaveCueItem::render() {
    const auto& cue = buffer_->saveCue.get();
    const auto shown = cue ? text(*cue, buffer_->id().machine, environment_) : std::nullopt;
    setVisible(shown.has_value());
    if (shown) {
        symbol_ = symbolOf(cue->kind);
        sentence_ = QString::fromStdString(*shown);
        setText(shownFit());
        setToolTip(sentence_);
        setAccessibleName(sentence_);
        // A new sentence can be cut to the same text as the old one, and then setText() changes
        // nothing; the layout still has to learn of the new width.
        updateGeometry();
    }
    // Only a change seen while shown is spoken.
    if (seen_ && *seen_ != cue && shown) environment_.announce(*shown);
    // Recorded even while hidden, so a cue that goes away and comes back the same is spoken again.
    // The outer optional is empty only before the first pass.
    seen_ = cue;
}

OutsideReloadCue::OutsideReloadCue(FilesEnvironment environment, std::shared_ptr<EditorBuffer> buffer, QWidget* parent)
    : QLabel(parent), environment_(std::move(environment)), buffer_(std::move(buffer)) {
    setObjectName("outsideReloadCue");
    setForegroundRole(QPalette::PlaceholderText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

QString OutsideReloadCue::name() const { return QString::fromStdString(FilePathText::name(buffer_->url.get().string())); }

QString OutsideReloadCue::form(const QString& name, int width, const QFontMetrics& metrics) {
    const QString forms[] = {
        reloadSymbol + " " + name + " updated from disk · Ctrl+Shift+Z to undo",
        reloadSymbol + " Updated from disk · Ctrl+Shift+Z to undo",
        reloadSymbol + " Updated",
    };
    // Ordered from longest to shortest, so the first that fits is the longest: the name goes
    // first, then the key hint, then the words.
    for (const QString& text : forms) {
        if (metrics.horizontalAdvance(text) <= width) return text;
    }
    return reloadSymbol;
}

std::string OutsideReloadCue::help(const std::string& name) {
    return "Something outside Moorwick changed \u201C" + name +
           "\u201D, and the editor took the change. Ctrl+Shift+Z in the editor brings back what was here.";
}

// It asks for its longest form and takes the longest that fits what it is given: asking for the
// text it shows would keep it at the short form it was first given room for.
QSize OutsideReloadCue::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // No text is wider than the largest int, so form() returns its first and longest form.
    return {metrics.horizontalAdvance(form(name(), std::numeric_limits<int>::max(), metrics)), QLabel::sizeHint().height()};
}

QSize OutsideReloadCue::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(reloadSymbol), QLabel::minimumSizeHint().height()};
}

void OutsideReloadCue::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // A hidden cue needs no text yet; render() sets it when the cue appears.
    if (buffer_->showsOutsideReload.get()) setText(form(name(), width(), fontMetrics()));
}

void OutsideReloadCue::render() {
    const bool shows = buffer_->showsOutsideReload.get();
    setVisible(shows);
    const QString shownName = name();
    if (shows) {
        setText(form(shownName, width(), fontMetrics()));
        setToolTip(QString::fromStdString(help(shownName.toStdString())));
        setAccessibleName(shownName + " updated from disk");
    }
    // Spoken only on the step from hidden to shown; a new name while the cue is up changes the
    // text silently.
    if (seen_ && !*seen_ && shows) {
        environment_.announce(shownName.toStdString() + " was updated from disk. Ctrl+Shift+Z brings back what was here.");
    }
    seen_ = shows;
}

OutsideReloadItem::OutsideReloadItem(FilesEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
    setObjectName("outsideReloadItem");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void OutsideReloadItem::render() {
    const auto buffer = environment_.files->buffer();
    setVisible(buffer != nullptr);
    // With the same buffer the labels keep themselves up to date. shown_ also keeps the former
    // buffer alive until it is replaced, so a new buffer cannot take its address and pass for it.
    if (buffer == shown_) return;
    // Another file's cues are new views: nothing is carried over or spoken from the old ones.
    delete saveCue_;
    delete reloadCue_;
    saveCue_ = nullptr;
    reloadCue_ = nullptr;
    shown_ = buffer;
    if (!buffer) return;
    if (buffer->id().machine) {
        saveCue_ = new SaveCueItem(environment_, buffer, this);
        layout()->addWidget(saveCue_);
    }
    // The labels hold the buffer themselves and are children of this widget, which deletes them if
    // no change of buffer does so first.
    reloadCue_ = new OutsideReloadCue(environment_, buffer, this);
    layout()->addWidget(reloadCue_);
}

}  // namespace kestrow
