#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/SessionArtifact.h"
#include "KestrowUI/Base/MenuItems.h"

#include <QLocale>
#include <QTimeZone>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace kestrow {

class ArtifactsHost;
class ObservedRender;

// The status bar's item for the pages the session in front published or opened: one page is a
// button that opens it, several a menu of them with their links to copy; both carry a context
// menu for the newest. Only pages of the agent's own site are opened or copied. Hidden while the
// session has none.
class ArtifactItem : public QToolButton {
    Q_OBJECT

public:
    static constexpr int widest = 220;

    explicit ArtifactItem(std::shared_ptr<ArtifactsHost> host, QWidget* parent = nullptr);

    // What a person reads, against the time given (dates in `zone`, forms in `locale`).
    struct Wording {
        Date now;
        QTimeZone zone = QTimeZone::systemTimeZone();
        QLocale locale{};
    };
    static std::string menuTitle(const SessionArtifact& artifact, const Wording& wording);
    static std::string help(const std::vector<SessionArtifact>& artifacts, const Wording& wording);
    static std::string accessibleLabel(const std::vector<SessionArtifact>& artifacts);
    // "+N" after the newest title, none for one page.
    static std::string othersMark(std::size_t count);

    // The menu of several pages and the context menu, as drawn.
    std::vector<MenuItem> menuItems(const Wording& wording) const;
    std::vector<MenuItem> contextItems() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void render();
    void open(const SessionArtifact& artifact) const;
    void copy(const SessionArtifact& artifact) const;

    std::shared_ptr<ArtifactsHost> host_;
    std::vector<SessionArtifact> shown_;
    QMenu* menu_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
