/*
 * Saves, reverts, previews and compares the files shown in tabs. A save is a coroutine on the
 * buffer whose result closes the tab, raises an alert or ends quietly. Switching between source
 * and preview carries the reading position along as a line number: previewStarts takes it into the
 * preview, previewScrolls brings it back, and the live page or places holds the source side.
 */
#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/EditorPlacement.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspaceRelay.h"

#include <algorithm>

namespace kestrow {

namespace {

using Result = EditorBuffer::SaveResult;

// The 1-based line holding a UTF-16 offset: the count of line starts at or before it.
std::int64_t lineOf(int offset, const std::vector<int>& starts) {
    if (starts.size() <= 1) return 1;
    return std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin();
}

}  // namespace

QCoro::Task<bool> WorkspaceFiles::save(std::shared_ptr<EditorBuffer> buffer, SaveAnswers answers, bool thenClose) {
    if (!buffer) co_return false;
    // The workspace can be destroyed while the save is awaited, so afterwards it is reached
    // through the weak relay as self, not through this.
    std::weak_ptr<Relay> weak = relay_;
    const Result result = co_await buffer->save(answers.overwriting, answers.splittingHardLink, answers.droppingAccessList);
    auto relay = weak.lock();
    WorkspaceFiles* self = relay ? relay->owner : nullptr;
    // With the owner gone the outcome is still reported, but no tab is closed and no alert raised.
    if (!self) co_return result.kind == Result::Kind::saved;
    switch (result.kind) {
        case Result::Kind::saved:
            if (thenClose) {
                // Looked up after the wait, as the tab may have been closed or moved to another
                // place in its list meanwhile; if none shows the buffer, nothing is left to close.
                if (auto found = self->tab(*buffer)) self->removeTab(found->second, found->first, false);
            }
            co_return true;
        case Result::Kind::needsOverwriteConfirmation:
            // This alert and the next two carry thenClose and the answers given so far, so neither
            // is lost while the person decides.
            self->alert.set(Alert::overwrite(buffer, thenClose, answers));
            break;
        case Result::Kind::needsHardLinkConfirmation:
            self->alert.set(Alert::splitHardLink(buffer, result.linkCount, thenClose, answers));
            break;
        case Result::Kind::needsACLConfirmation:
            self->alert.set(Alert::dropAccessList(buffer, thenClose, answers));
            break;
        case Result::Kind::failed: {
            const KestrowError error = result.failure.value_or(KestrowError::message("The file could not be saved."));
            if (!buffer->machine()) {
                self->alert.set(Alert::failure(error));
            } else {
                self->alert.set(Alert::failureOnMachine(error, std::string("Your changes are still in the editor.")));
            }
            break;
        }
        case Result::Kind::notEditable:
            // A read-only file's Save (from the close question too) must not pass in silence; the
            // banner over the text says why.
            if (!buffer->machine()) self->beep();
            break;
        case Result::Kind::unreachable:
        case Result::Kind::unknown:
            break;
    }
    co_return false;
}

QCoro::Task<bool> WorkspaceFiles::save(bool overwriting, bool splittingHardLink) {
    auto front = buffer();
    if (!front) co_return false;
    // The access list answer is fixed to no, so that question can still come up as an alert.
    const SaveAnswers answers{overwriting, splittingHardLink, false};
    const bool saved = co_await save(std::move(front), answers, false);
    co_return saved;
}

// The tab is removed inside save, once the result is saved; after a refusal or a failure it stays
// open with its text.
QCoro::Task<> WorkspaceFiles::closeEditorSaving(std::shared_ptr<EditorBuffer> saving) {
    const SaveAnswers none;
    co_await save(std::move(saving), none, true);
}

QCoro::Task<> WorkspaceFiles::revertToSaved() {
    auto front = buffer();
    if (!front) co_return;
    co_await front->reloadFromDisk();
}

// While the file loads there is no buffer to ask, so the path decides; once the text is there, the
// buffer's own isMarkdown does. Cards and failures have no preview.
bool WorkspaceFiles::canPreview() const {
    const auto front = editor();
    if (!front) return false;
    switch (front->content.kind) {
        case EditorContent::Kind::text:
            return front->content.buffer && front->content.buffer->isMarkdown.get();
        case EditorContent::Kind::loading:
            return MarkdownHighlighter::isMarkdown(front->url);
        case EditorContent::Kind::card:
        case EditorContent::Kind::failed:
            break;
    }
    return false;
}

bool WorkspaceFiles::showsPreview() const {
    // The tab's flag is not enough by itself: a restored tab can carry it and then turn out to be
    // a card.
    if (!canPreview()) return false;
    const auto front = editor();
    return front && front->showsPreview;
}

void WorkspaceFiles::togglePreview() {
    const auto root = currentRootKey();
    if (!canPreview() || !root) return;
    const auto front = editor();
    setPreview(!front->showsPreview, front->id, *root);
}

void WorkspaceFiles::setPreview(bool on, const Uuid& id, const FileKey& key) {
    auto lists = editors.get();
    auto list = lists.find(key);
    if (list == lists.end()) return;
    const Editor* found = list->second.find(id);
    if (!found || found->showsPreview == on) return;
    const Editor tab = *found;
    // Taken before the switch, while the keyboard is still where the person left it. A tab behind
    // the front one, or in another root, asks for nothing.
    const bool giveBack = currentRootKey() == key && list->second.selected == id && editorHoldsKeyboard();
    if (on) {
        // The preview starts at the line topping the source. The old scroll position is erased
        // because previewStart prefers it to the start.
        if (auto line = sourceTopLine(tab)) {
            previewStarts[id] = *line;
        } else {
            previewStarts.erase(id);
        }
        previewScrolls.erase(id);
        isGoToLineVisible.set(false);
    } else {
        auto scrolled = previewScrolls.find(id);
        // No entry means the preview reported no scrolling, and the source then keeps its own
        // place.
        if (scrolled != previewScrolls.end()) {
            const std::int64_t line = scrolled->second;
            previewScrolls.erase(scrolled);
            if (auto shown = tab.buffer()) returnSource(id, *shown, line);
        }
    }
    list->second.setPreview(on, id);
    editors.set(std::move(lists));
    // The editor has the keyboard now and keeps it for the other form of the file.
    if (giveBack) editorToFocus.set(KeyboardAsk<>::now());
    changed();
}

std::optional<std::int64_t> WorkspaceFiles::sourceTopLine(const Editor& tab) const {
    const auto shown = tab.buffer();
    if (!shown) return std::nullopt;
    std::optional<int> top;
    // A live page knows the current position, so it is asked before the place kept from earlier.
    if (pages) {
        if (auto where = pages->place(tab.id, *shown)) top = where->top;
    }
    if (!top) {
        auto kept = places.find(tab.id);
        if (kept == places.end()) return std::nullopt;
        top = kept->second.top;
    }
    return lineOf(*top, EditorPlacement::lineStarts(shown->text()));
}

void WorkspaceFiles::returnSource(const Uuid& id, const EditorBuffer& shown, std::int64_t line) {
    const auto starts = EditorPlacement::lineStarts(shown.text());
    const auto count = static_cast<std::int64_t>(starts.size());
    const std::int64_t clamped = std::clamp<std::int64_t>(line, 1, std::max<std::int64_t>(count, 1));
    const int offset = starts.empty() ? 0 : starts[static_cast<std::size_t>(clamped - 1)];
    const EditorPlace where{EditorBuffer::View::Range{offset, 0}, offset};
    // If there is no page, or it does not accept the place, the place is kept under the tab's id
    // for later.
    if (pages && pages->setPlace(id, shown, where)) return;
    places[id] = where;
}

std::optional<std::int64_t> WorkspaceFiles::previewStart(const Uuid& tab) const {
    if (auto scrolled = previewScrolls.find(tab); scrolled != previewScrolls.end()) return scrolled->second;
    if (auto started = previewStarts.find(tab); started != previewStarts.end()) return started->second;
    return std::nullopt;
}

std::optional<WorkspaceFiles::EditorPlace> WorkspaceFiles::place(const Uuid& tab) const {
    auto kept = places.find(tab);
    return kept == places.end() ? std::nullopt : std::optional(kept->second);
}

void WorkspaceFiles::previewScrolled(const Uuid& tab, std::int64_t line) {
    // A report for a tab that is in no list is ignored; its entry would be left behind, since
    // removeTab has already cleared that id.
    if (key(tab)) previewScrolls[tab] = line;
}

void WorkspaceFiles::openUnsaved(const std::shared_ptr<EditorBuffer>& unsaved) {
    if (!unsaved) return;
    if (unsaved->machine()) {
        open(unsaved->location.get(), std::nullopt, true);
    } else {
        open(unsaved->url.get(), std::nullopt, true);
    }
}

void WorkspaceFiles::compare(const std::shared_ptr<EditorBuffer>& changedBuffer) {
    if (!changedBuffer) return;
    const auto& conflict = changedBuffer->conflict.get();
    if (conflict && conflict->kind == EditorBuffer::Conflict::Kind::changed) comparing.set(changedBuffer);
}

}  // namespace kestrow
