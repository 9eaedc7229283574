#pragma once

#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Files/FilesEnvironment.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace kestrow {

class ObservedRender;

// The strip over an open text file that says where it stands against its disk: changed there
// while edited, the person's version kept, deleted, or read-only. At most one banner; nothing
// (not even the divider) when there is nothing to say. The message and buttons take one row when
// it fits, else the message wraps above the buttons, which stack when even their row does not fit.
class EditorBanners final : public QWidget {
public:
    enum class Banner { none, readOnly, deleted, changed, kept };
    struct Button {
        std::string title;
        std::string help;
        bool operator==(const Button&) const = default;
    };
    struct Wording {
        std::string message;
        std::vector<Button> buttons;
        bool operator==(const Wording&) const = default;
    };
    enum class Layout { row, wrapped, stacked };

    EditorBanners(FilesEnvironment environment, std::shared_ptr<EditorBuffer> buffer, QWidget* parent = nullptr);

    static Banner choose(const std::optional<EditorBuffer::Conflict>& conflict, bool kept,
                         const std::optional<std::string>& readOnlyReason);
    static Wording wording(Banner banner, const std::string& name, const std::optional<std::string>& machine,
                           const std::optional<std::string>& readOnlyReason);

    const std::shared_ptr<EditorBuffer>& buffer() const { return buffer_; }
    Banner shown() const { return shown_; }
    Layout layoutShown() const { return layout_; }
    QPushButton* button(const std::string& title) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void fit();
    void press(const std::string& title);

    FilesEnvironment environment_;
    std::shared_ptr<EditorBuffer> buffer_;
    Banner shown_ = Banner::none;
    std::optional<Wording> wording_;
    Layout layout_ = Layout::row;
    QLabel* symbol_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* buttons_ = nullptr;
    QBoxLayout* buttonLayout_ = nullptr;
    QBoxLayout* content_ = nullptr;
    std::vector<QPushButton*> shownButtons_;
    ObservedRender* renderer_ = nullptr;
    UITask reload_;
};

}  // namespace kestrow
