#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowUI/Editor/EditorPalette.h"
#include "KestrowUI/Editor/EditorPlace.h"

#include <QPointer>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QWidget;

namespace kestrow {

class DocumentDisposal;
class EditorBuffer;
class EditorFindBar;
class EditorPage;

// A window's editor pages: the pages of its six most recently shown tabs, kept with their
// scroll position and selection, in the one editor area the window shows them in. A page that
// falls out hands its place to `onLetGo`; the tab's next page starts there. A page closed lets its
// document go to a disposal that outlives the pages (the application's), so that a long one is
// not deleted on this thread. Main thread only.
class EditorPages {
public:
    static constexpr std::size_t capacity = 6;

    // The pages' documents go to `documents` once done with; without one, to a disposal of
    // their own, finished as they go.
    explicit EditorPages(std::shared_ptr<DocumentDisposal> documents = nullptr);
    ~EditorPages();
    EditorPages(const EditorPages&) = delete;
    EditorPages& operator=(const EditorPages&) = delete;

    // The editor area, made on first use; whoever places it in a window owns the widget.
    QWidget* area();
    // Shows the tab's page of the buffer (its cached one, else a new one at `place`).
    std::shared_ptr<EditorPage> show(const Uuid& tab, const std::shared_ptr<EditorBuffer>& buffer,
                                     const std::optional<EditorPlace>& place);
    // Puts the shown page out of sight (it stays cached).
    void putAway();
    const std::shared_ptr<EditorPage>& shown() const { return shown_; }
    std::optional<Uuid> shownTab() const { return shownTab_; }
    // The tab's cached page when it shows that very buffer.
    std::shared_ptr<EditorPage> page(const Uuid& tab, const EditorBuffer& showing) const;
    // Tabs, most recently shown first.
    const std::vector<Uuid>& order() const { return order_; }
    void drop(const Uuid& tab);
    void dropAll();
    // The place of the tab's page of that buffer; none without one.
    std::optional<EditorPlace> place(const Uuid& tab, const EditorBuffer& showing) const;
    // Shows the tab's page at the place next time; false when it has no page of this buffer.
    bool setPlace(const Uuid& tab, const EditorBuffer& showing, const EditorPlace& place);
    // The window's colours, for every page it shows.
    void paint(const EditorPalette& palette);
    const EditorPalette& palette() const { return palette_; }
    // The find bar over the shown page, made on first use.
    EditorFindBar& findBar();

    std::function<void(const Uuid&, const EditorPlace&)> onLetGo = [](const Uuid&, const EditorPlace&) {};
    // Escape in a page's text.
    std::function<void()> onEscape;

private:
    void keep(const std::shared_ptr<EditorPage>& page, const Uuid& tab);
    void restoreSoon(const std::shared_ptr<EditorPage>& page);

    std::shared_ptr<DocumentDisposal> documents_;
    QPointer<QStackedWidget> area_;
    std::map<Uuid, std::shared_ptr<EditorPage>> pages_;
    std::vector<Uuid> order_;
    std::shared_ptr<EditorPage> shown_;
    std::optional<Uuid> shownTab_;
    EditorPalette palette_;
};

}  // namespace kestrow
