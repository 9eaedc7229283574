/*
 * Keeps one page per tab in a map, beside a list of tabs, latest shown first, that decides which
 * page goes when the cache is over capacity. `show` finds or builds a page, moves its tab to the
 * front through `keep`, and then makes it the stack's current widget. A remembered place is
 * applied later, from a zero-length timer. Pages leave by eviction, which reports their place, or
 * by `drop` and `dropAll`, which do not.
 */
#include "KestrowUI/Editor/EditorPages.h"

#include "KestrowUI/Base/DocumentDisposal.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Editor/EditorPage.h"
#include "KestrowUI/Editor/EditorTextView.h"

#include <QStackedWidget>
#include <QTimer>

#include <algorithm>

namespace kestrow {

EditorPages::EditorPages(std::shared_ptr<DocumentDisposal> documents)
    : documents_(documents ? std::move(documents) : std::make_shared<DocumentDisposal>()),
      palette_(TerminalTheme::kestrowLight()) {}

EditorPages::~EditorPages() { dropAll(); }

QWidget* EditorPages::area() {
    if (!area_) {
        area_ = new QStackedWidget();
        area_->setObjectName("editorArea");
    }
    return area_;
}

std::shared_ptr<EditorPage> EditorPages::show(const Uuid& tab, const std::shared_ptr<EditorBuffer>& buffer,
                                              const std::optional<EditorPlace>& place) {
    auto* stack = static_cast<QStackedWidget*>(area());
    std::shared_ptr<EditorPage> found = page(tab, *buffer);
    if (!found) {
        drop(tab);  // it showed another file
        found = EditorPage::make(buffer, stack, documents_);
        found->placeToRestore = place;
        stack->addWidget(found->textView());
        found->textView()->onEscape = [this] {
            if (onEscape) onEscape();
        };
    }
    keep(found, tab);
    shown_ = found;
    shownTab_ = tab;
    // `paint` recolours only the shown page, so one coming back from the cache may hold an older
    // palette and takes the current one here.
    found->paint(palette_);
    stack->setCurrentWidget(found->textView());
    if (found->placeToRestore) restoreSoon(found);
    return found;
}

// Once the page has its size: a place's top scrolls by rows of laid-out text.
void EditorPages::restoreSoon(const std::shared_ptr<EditorPage>& page) {
    QTimer::singleShot(0, page->textView(), [weak = std::weak_ptr<EditorPage>(page)] {
        auto page = weak.lock();
        // A page still being filled takes its place once its text is in.
        if (!page || !page->textView() || !page->placeToRestore || page->isFilling()) return;
        // Emptying the field as it is read makes a second queued timer return early instead of
        // scrolling the page back again.
        const EditorPlace place = *std::exchange(page->placeToRestore, std::nullopt);
        page->textView()->restore(place);
    });
}

void EditorPages::putAway() {
    shown_.reset();
    shownTab_.reset();
}

std::shared_ptr<EditorPage> EditorPages::page(const Uuid& tab, const EditorBuffer& showing) const {
    const auto found = pages_.find(tab);
    // A cached page whose view was deleted with its window counts as missing, so `show` drops it
    // and builds another.
    if (found == pages_.end() || found->second->buffer().get() != &showing || !found->second->textView()) return nullptr;
    return found->second;
}

void EditorPages::keep(const std::shared_ptr<EditorPage>& page, const Uuid& tab) {
    if (const auto found = pages_.find(tab); found != pages_.end() && found->second != page) found->second->tearDown();
    pages_[tab] = page;
    std::erase(order_, tab);
    order_.insert(order_.begin(), tab);
    // With six tabs cached, showing a seventh evicts the tab at the back; the one just shown is at
    // the front and stays.
    while (order_.size() > capacity) {
        const Uuid last = order_.back();
        order_.pop_back();
        const auto evicted = pages_.find(last);
        if (evicted == pages_.end()) continue;
        // This copy keeps the page alive past the erase. The page leaves the map before `onLetGo`
        // runs, so a callback asking for the tab finds none, and its place is read before
        // `tearDown` deletes the view.
        const std::shared_ptr<EditorPage> gone = evicted->second;
        pages_.erase(evicted);
        onLetGo(last, gone->place());
        gone->tearDown();
    }
}

void EditorPages::drop(const Uuid& tab) {
    std::erase(order_, tab);
    const auto found = pages_.find(tab);
    if (found == pages_.end()) return;
    const std::shared_ptr<EditorPage> gone = found->second;
    pages_.erase(found);
    if (gone == shown_) putAway();
    gone->tearDown();
}

void EditorPages::dropAll() {
    for (auto& [tab, page] : pages_) page->tearDown();
    pages_.clear();
    order_.clear();
    putAway();
}

std::optional<EditorPlace> EditorPages::place(const Uuid& tab, const EditorBuffer& showing) const {
    const auto found = page(tab, showing);
    if (!found) return std::nullopt;
    return found->place();
}

bool EditorPages::setPlace(const Uuid& tab, const EditorBuffer& showing, const EditorPlace& place) {
    const auto found = page(tab, showing);
    if (!found) return false;
    found->placeToRestore = place;
    // A page out of sight holds the place until `show` next brings it up.
    if (found == shown_) restoreSoon(found);
    return true;
}

void EditorPages::paint(const EditorPalette& palette) {
    palette_ = palette;
    if (shown_) shown_->paint(palette);
}

EditorFindBar& EditorPages::findBar() { return *EditorFindBar::of(shown_ && shown_->textView() ? shown_->textView() : area()); }

}  // namespace kestrow
