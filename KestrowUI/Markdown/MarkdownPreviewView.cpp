#include "KestrowUI/Markdown/MarkdownPreviewView.h"

#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorPalette.h"
#include "KestrowUI/Editor/EditorPlacement.h"
#include "KestrowUI/Markdown/MarkdownPreviewCoordinator.h"
#include "KestrowUI/Markdown/MarkdownPreviewTextView.h"

#include <QApplication>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrow {

MarkdownPreviewView::MarkdownPreviewView(std::shared_ptr<EditorBuffer> buffer, FileSystems fileSystems, const TerminalTheme& theme,
                                         std::optional<std::int64_t> startLine, Hooks hooks,
                                         std::shared_ptr<AwaitableClock> clock, QWidget* parent)
    : QWidget(parent), buffer_(std::move(buffer)), hooks_(std::move(hooks)) {
    setObjectName("markdownPreview");
    // Counts as the editor for where the keyboard is (Escape, toggles, go to line).
    setProperty(EditorPlacement::editorProperty, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The find bar looks for the area of the text it searches by this name.
    auto* area = new QStackedWidget(this);
    area->setObjectName("editorArea");
    // Two texts, the one shown over the other: a document that opens far down is laid out in the
    // one under it first. Both are laid out at the area's size, so they change places as they are.
    static_cast<QStackedLayout*>(area->layout())->setStackingMode(QStackedLayout::StackAll);
    auto* text = new MarkdownPreviewTextView(area);
    auto* other = new MarkdownPreviewTextView(area);
    area->addWidget(text);
    area->addWidget(other);
    area->setCurrentWidget(text);
    layout->addWidget(area);
    if (!clock) clock = std::make_shared<TimerAwaitableClock>();
    coordinator_ = new MarkdownPreviewCoordinator(*text, std::move(clock), other);
    installHooks();
    coordinator_->show(buffer_, std::move(fileSystems), EditorPalette(theme), startLine);
}

MarkdownPreviewView::~MarkdownPreviewView() { coordinator_->tearDown(); }

void MarkdownPreviewView::installHooks() {
    coordinator_->hooks = MarkdownPreviewCoordinator::Hooks{
        hooks_.onScrolled,
        hooks_.onLink,
        hooks_.onEscape,
        hooks_.beep ? hooks_.beep : std::function<void()>([] { QApplication::beep(); }),
    };
}

MarkdownPreviewTextView& MarkdownPreviewView::textView() const { return coordinator_->textView(); }

void MarkdownPreviewView::setTheme(const TerminalTheme& theme) { coordinator_->paint(EditorPalette(theme)); }

void MarkdownPreviewView::setHooks(Hooks hooks) {
    hooks_ = std::move(hooks);
    installHooks();
}

void MarkdownPreviewView::takeKeyboard(KeyboardOwner::Act act) { coordinator_->takeKeyboard(act, hooks_.onFocused); }

}  // namespace kestrow
