#pragma once

#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Editor/FileSystems.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class AwaitableClock;
class EditorBuffer;
class MarkdownPreviewCoordinator;
class MarkdownPreviewTextView;

// The rendered Markdown of one open file, shown in place of (or beside) its editor. One view
// previews one buffer from the line it opens at; to preview another buffer the host makes a new
// view. Edit › Find searches it with the editor's find bar. Main thread only.
class MarkdownPreviewView final : public QWidget {
public:
    struct Hooks {
        // The ask of takeKeyboard() was handed on.
        std::function<void()> onFocused;
        // Escape was pressed in the view.
        std::function<void()> onEscape;
        // The source line now at the top, once the reader has moved the view.
        std::function<void(std::int64_t line)> onScrolled;
        // A clicked link that is not an in-page anchor; answers an anchor to go to here, or none
        // when it dealt with the link itself.
        std::function<std::optional<std::string>(const std::string& link)> onLink;
        // A dead end: an anchor this document lacks.
        std::function<void()> beep;
    };

    // `fileSystems` reaches the machine of a buffer on a machine, for its images.
    MarkdownPreviewView(std::shared_ptr<EditorBuffer> buffer, FileSystems fileSystems, const TerminalTheme& theme,
                        std::optional<std::int64_t> startLine, Hooks hooks, std::shared_ptr<AwaitableClock> clock = {},
                        QWidget* parent = nullptr);
    ~MarkdownPreviewView() override;

    const std::shared_ptr<EditorBuffer>& buffer() const { return buffer_; }
    // Follows the window's theme.
    void setTheme(const TerminalTheme& theme);
    void setHooks(Hooks hooks);
    // Asks for the keyboard for the text, for the person's `act`.
    void takeKeyboard(KeyboardOwner::Act act);

    // The text shown (one of two, which change places).
    MarkdownPreviewTextView& textView() const;
    MarkdownPreviewCoordinator& coordinator() const { return *coordinator_; }

private:
    void installHooks();

    std::shared_ptr<EditorBuffer> buffer_;
    Hooks hooks_;
    MarkdownPreviewCoordinator* coordinator_ = nullptr;
};

}  // namespace kestrow
