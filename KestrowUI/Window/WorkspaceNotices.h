#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class NoticesHost;
class ObservedRender;

// The notices at the top of the workspace column, under the failure banner: one banner per
// format notice, the outcome of arranging windows, then at most one phone console bar. Follows the
// window's host. (A link that opened nothing is said over the panes: LinkNoticeOverlay.)
class WorkspaceNotices : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* questionWaits =
        "Moorwick\u2019s console in the Claude app is waiting for an answer in Settings \u203a Claude App.";

    explicit WorkspaceNotices(std::shared_ptr<NoticesHost> host, QWidget* parent = nullptr);

    // The phone bar's message and whether it points to the settings; none when no bar shows. A
    // question that waits goes before the one-time notice.
    struct PhoneBar {
        std::string message;
        bool opensSettings = false;
        bool operator==(const PhoneBar&) const = default;
    };
    static std::optional<PhoneBar> phoneBar(const NoticesHost& host);

private:
    void render();

    std::shared_ptr<NoticesHost> host_;
    QWidget* body_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
