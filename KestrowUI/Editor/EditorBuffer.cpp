/*
 * Keeps one text in step across the views that show it, along with its undo history, dirty flag,
 * Markdown spans and the sentences that explain a read-only file or a save. Typing enters through
 * edit(), replacements through replace() or replaceEach(). They push an undo command whose redo()
 * changes the text by applyEdit() or applyPieces(), though replace() can also clear the stack and
 * apply directly. Both paths end in textEdited(), which raises textRevision, settles the dirty
 * flag and restarts highlighting. Background highlighting carries the revision it began with, and
 * its result is dropped once that revision has passed.
 */
#include "KestrowUI/Editor/EditorBuffer.h"

#include "KestrowBase/Sha256.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Files/TextFile.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Editor/EditorBufferTunables.h"
#include "KestrowUI/Machines/MachineWording.h"

#include <QFontDatabase>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace kestrow {

namespace {

std::filesystem::path fileURL(const std::string& path) { return std::filesystem::path(path); }

// Either path is enough, so a file opened through a link counts as Markdown when the link or its
// target does.
bool markdownAt(const std::filesystem::path& resolved, const std::filesystem::path& opened) {
    return MarkdownHighlighter::isMarkdown(resolved) || MarkdownHighlighter::isMarkdown(opened);
}

QFont monospaced(double size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size);
    return font;
}

}  // namespace

// One character edit as an undo step. Typing merges into the step before it unless the buffer
// broke the run (a replacement came in between); replacements never merge.
class EditorBuffer::TextEdit final : public QUndoCommand {
public:
    TextEdit(EditorBuffer& buffer, int location, QString removed, QString inserted, const View* from, bool mergeable,
             bool startsNewStep)
        : buffer_(buffer),
          location_(location),
          removed_(std::move(removed)),
          inserted_(std::move(inserted)),
          from_(from),
          mergeable_(mergeable),
          startsNewStep_(startsNewStep) {}

    // QUndoStack offers two neighbouring steps to mergeWith() only when their ids are equal and
    // not -1, so a replacement is never even asked.
    int id() const override { return mergeable_ ? 1 : -1; }
    void redo() override {
        buffer_.applyEdit(location_, int(removed_.size()), inserted_, from_);
        from_ = nullptr;  // a redo after an undo reaches every view
    }
    void undo() override { buffer_.applyEdit(location_, int(inserted_.size()), removed_, nullptr); }
    // The stack has already run redo() on `other` and deletes it when this returns true. So
    // merging only widens this step's record and must not touch the text again.
    bool mergeWith(const QUndoCommand* other) override {
        const auto* next = dynamic_cast<const TextEdit*>(other);
        if (!next || next->startsNewStep_ || !next->mergeable_) return false;
        // Insertions join when the new one begins where this one ends: "ab" at 5 followed by "c"
        // at 7 becomes "abc" at 5. A step that also removed text takes no typing in.
        const bool typedOn = removed_.isEmpty() && next->removed_.isEmpty() &&
                             next->location_ == location_ + int(inserted_.size());
        // Backspacing joins when the new removal ends where this one begins: "d" removed at 4,
        // then "c" at 3, becomes "cd" at 3. Deleting forwards stays at the same location, so 4 + 1
        // is not 4 and each deletion remains a step of its own.
        const bool erasedBack = inserted_.isEmpty() && next->inserted_.isEmpty() &&
                                next->location_ + int(next->removed_.size()) == location_;
        if (typedOn) {
            inserted_ += next->inserted_;
            return true;
        }
        if (erasedBack) {
            removed_ = next->removed_ + removed_;
            location_ = next->location_;
            return true;
        }
        return false;
    }

private:
    // The buffer owns the stack that owns this step, so the reference is good for as long as the
    // step can run.
    EditorBuffer& buffer_;
    int location_;
    QString removed_;
    QString inserted_;
    // Only its address is compared, in applyEdit(), and it is cleared after the first redo. A view
    // that has since gone is therefore never reached through it.
    const View* from_;
    bool mergeable_;
    // Read from the newer of two steps: it keeps that step from joining the one below, and has no
    // say in what joins it later.
    bool startsNewStep_;
};

// Edits at many places as one undo step: a Replace All. Its first redo takes the text and the
// views' pieces worked out with it; later ones work them out again.
class EditorBuffer::PiecesEdit final : public QUndoCommand {
public:
    PiecesEdit(EditorBuffer& buffer, Replacement replacement)
        : buffer_(buffer),
          pieces_(std::move(replacement.pieces)),
          undone_(std::move(replacement.undone)),
          firstText_(std::move(replacement.text)),
          firstShown_(std::move(replacement.shown)) {}
    void redo() override {
        // QUndoStack::push() makes the first call. The prepared text is moved into the buffer and
        // the views' pieces are let go, so from then on the step holds just its pieces and not a
        // second whole text.
        if (!firstDone_) {
            firstDone_ = true;
            buffer_.applyPieces(std::move(firstText_), std::exchange(firstShown_, nullptr));
            return;
        }
        buffer_.applyPieces(pieces_);
    }
    void undo() override { buffer_.applyPieces(undone_); }

private:
    EditorBuffer& buffer_;
    std::vector<KeptPiece> pieces_;
    std::vector<KeptPiece> undone_;
    QString firstText_;
    std::shared_ptr<const std::vector<View::Piece>> firstShown_;
    bool firstDone_ = false;
};

// The digest reads the member `data`, not the parameter, which has been moved from by then. That
// works because the struct declares `data` before `digest`, and members are initialized in the
// order of declaration.
EditorBuffer::SubmittedRevision::SubmittedRevision(Bytes bytes, QString typed)
    : data(std::move(bytes)), digest(Sha256::hexDigest(std::span<const std::uint8_t>(data.data(), data.size()))),
      text(std::move(typed)) {}

std::shared_ptr<EditorBuffer> EditorBuffer::make(FileLocation location, FileLocation resolvedLocation, FileKey key,
                                                 std::optional<std::filesystem::path> url,
                                                 std::optional<std::filesystem::path> resolvedURL,
                                                 std::optional<Bytes> data, const TextFile& file,
                                                 std::optional<bool> writable, double fontSize,
                                                 FileSystems fileSystems, std::shared_ptr<AwaitableClock> clock) {
    QString text = QString::fromStdString(file.text);
    // An ordinary QString copy would share storage with `text`; building one from the characters
    // and their count copies them now.
    QString saved(text.constData(), text.size());
    return make(std::move(location), std::move(resolvedLocation), std::move(key), std::move(url), std::move(resolvedURL),
                std::move(data), file.format, std::move(text), std::move(saved), writable, fontSize,
                std::move(fileSystems), std::move(clock));
}

std::shared_ptr<EditorBuffer> EditorBuffer::make(FileLocation location, FileLocation resolvedLocation, FileKey key,
                                                 std::optional<std::filesystem::path> url,
                                                 std::optional<std::filesystem::path> resolvedURL,
                                                 std::optional<Bytes> data, const TextFormat& format, QString text,
                                                 QString saved, std::optional<bool> writable, double fontSize,
                                                 FileSystems fileSystems, std::shared_ptr<AwaitableClock> clock) {
    // Both paths are worked out before the locations are moved into the constructor below, since
    // the fallbacks read them.
    std::filesystem::path opened = url ? *url : fileURL(location.path);
    std::filesystem::path real = resolvedURL ? *resolvedURL : fileURL(resolvedLocation.path);
    std::shared_ptr<EditorBuffer> buffer(new EditorBuffer(std::move(location), std::move(resolvedLocation),
                                                          std::move(key), std::move(opened), std::move(real),
                                                          std::move(data), format, std::move(text), std::move(saved),
                                                          fontSize, std::move(fileSystems), std::move(clock)));
    const std::optional<std::string> formatReason = TextFile{std::string(), format}.readOnlyReason();
    // A reason from the format outranks the disk's permission. With writability unknown there is
    // no earlier reason to keep, so the buffer starts out with none.
    buffer->formatReason_.set(formatReason ? formatReason
                                           : permissionReason(buffer->resolvedLocation.get(), writable, {}));
    // Clean: the saved text is a copy of the text (compared, a long one would be read whole here).
    buffer->scheduleHighlight(true);
    return buffer;
}

EditorBuffer::EditorBuffer(FileLocation location_, FileLocation resolvedLocation_, FileKey key,
                           std::filesystem::path url_, std::filesystem::path resolvedURL_, std::optional<Bytes> data,
                           const TextFormat& textFormat, QString text, QString saved, double fontSize,
                           FileSystems fileSystems,
                           std::shared_ptr<AwaitableClock> clock)
    : location(std::move(location_)),
      resolvedLocation(std::move(resolvedLocation_)),
      url(std::move(url_)),
      resolvedURL(std::move(resolvedURL_)),
      format(textFormat),
      textFont(monospaced(fontSize)),
      saveCueDuration(EditorBufferTunables::saveCueDuration),
      outsideReloadCueDuration(EditorBufferTunables::outsideReloadCueDuration),
      id_(std::move(key)),
      fileSystems_(std::move(fileSystems)),
      clock_(std::move(clock)),
      text_(std::move(text)),
      savedText_(std::move(saved)),
      undo_(std::make_unique<QUndoStack>()),
      diskData_(data ? std::make_shared<const Bytes>(std::move(*data)) : nullptr) {
    isMarkdown.set(markdownAt(resolvedURL.get(), url.get()));
}

EditorBuffer::~EditorBuffer() = default;

std::string EditorBuffer::displayName() const { return FilePaths::lastComponent(url.get()); }

std::optional<std::filesystem::path> EditorBuffer::projectURL() const {
    // A path on another machine means nothing to this computer's file system, so such a project
    // gives none. Otherwise the result ends in one added slash where it had none: "/src/app"
    // becomes "/src/app/".
    if (!project || project->machine) return std::nullopt;
    return std::filesystem::path(project->path.ends_with('/') ? project->path : project->path + "/");
}

const QString& EditorBuffer::text() const { return text_; }

std::string EditorBuffer::utf8Text() const { return text_.toStdString(); }

void EditorBuffer::updateFlags() {
    // Lengths first: a typed character settles it without reading the texts.
    settleDirty(!(text_.size() == savedText_.size() && text_ == savedText_));
}

void EditorBuffer::settleDirty(bool dirty) {
    // Only a change of state goes further, so onSaved runs once per turn to clean. Undoing back to
    // the saved text is such a turn too, with no save involved.
    if (isDirty.get() == dirty) return;
    isDirty.set(dirty);
    if (!dirty && onSaved) {
        // Called through a copy, so that a handler which replaces or clears onSaved does not
        // destroy the function while it runs.
        auto saved = onSaved;
        saved();
    }
}

void EditorBuffer::setFontSize(double size) {
    if (size == textFont.get().pointSizeF()) return;
    textFont.set(monospaced(size));
    for (const auto& view : liveViews()) view->fontChanged(textFont.get());
}

void EditorBuffer::attach(const std::shared_ptr<View>& view) {
    // Detaching first keeps a view attached twice from being listed twice, which would apply each
    // edit to it twice. It also clears out entries whose view has gone.
    detach(view.get());
    views_.push_back(view);
}

void EditorBuffer::detach(const View* view) {
    std::erase_if(views_, [view](const std::weak_ptr<View>& entry) {
        const auto live = entry.lock();
        return !live || live.get() == view;
    });
}

std::vector<std::shared_ptr<EditorBuffer::View>> EditorBuffer::liveViews() const {
    // The list holds the views strongly and stands apart from views_. A loop over it can call a
    // view that attaches, detaches or drops another without losing its place.
    std::vector<std::shared_ptr<View>> live;
    for (const auto& entry : views_) {
        if (auto view = entry.lock()) live.push_back(std::move(view));
    }
    return live;
}

bool EditorBuffer::isComposing() const {
    const auto views = liveViews();
    return std::any_of(views.begin(), views.end(), [](const auto& view) { return view->isComposing(); });
}

void EditorBuffer::edit(int at, int removedLength, const QString& inserted, const View* from) {
    at = std::clamp(at, 0, int(text_.size()));
    // The limit depends on the clamped `at`: in a text of 10 units, removing 5 at 8 removes 2.
    removedLength = std::clamp(removedLength, 0, int(text_.size()) - at);
    if (removedLength == 0 && inserted.isEmpty()) return;
    // Taken only after the test for an empty edit, so an edit that does nothing does not use up
    // the break meant for the next real one.
    const bool startsNewStep = std::exchange(breakMerge_, false);
    undo_->push(new TextEdit(*this, at, text_.mid(at, removedLength), inserted, from, true, startsNewStep));
}

void EditorBuffer::replaceRange(int at, int length, const QString& text, const QString& actionName) {
    if (!isEditable()) return;
    at = std::clamp(at, 0, int(text_.size()));
    length = std::clamp(length, 0, int(text_.size()) - at);
    if (length == 0 && text.isEmpty()) return;
    replace(at, length, text, actionName, true);
}

void EditorBuffer::applyEdit(int at, int removedLength, const QString& inserted, const View* skipping) {
    // The text changes before the views are told, so one that reads the buffer finds the new text.
    // The view the edit came from already shows it and would otherwise apply it twice.
    text_.replace(at, removedLength, inserted);
    for (const auto& view : liveViews()) {
        if (view.get() != skipping) view->replaceText(at, removedLength, inserted);
    }
    textEdited(at);
}

std::optional<EditorBuffer::Replacement> EditorBuffer::replacementOf(const QString& text, std::int64_t revision,
                                                                   const std::vector<int>& starts, int length,
                                                                   const QString& with) {
    if (starts.empty() || length < 0) return std::nullopt;
    Replacement made;
    made.revision = revision;
    made.pieces.reserve(starts.size());
    made.undone.reserve(starts.size());
    made.shown = std::make_shared<std::vector<View::Piece>>();
    made.shown->reserve(starts.size());
    // This is the exact size of the result, as each place changes the length by the same amount.
    made.text.reserve(text.size() + qsizetype(starts.size()) * (with.size() - length));
    int end = 0;
    // How far the places so far have shifted what follows them. In "a foo foo" with starts 2 and
    // 6, length 3 and "x", the text becomes "a x x" and the undo pieces lie at 2 and 6 - 2 = 4.
    int moved = 0;
    for (int start : starts) {
        // Places out of order, overlapping or past the text are not the caller's matches.
        if (start < end || start + length > int(text.size())) return std::nullopt;
        const QString removed = text.mid(start, length);
        made.text.append(QStringView(text).mid(end, start - end));
        made.text.append(with);
        made.pieces.push_back({start, removed, with});
        made.undone.push_back({start + moved, with, removed});
        made.shown->push_back({start, length, with});
        moved += int(with.size()) - length;
        end = start + length;
    }
    made.text.append(QStringView(text).mid(end));
    return made;
}

bool EditorBuffer::replaceEach(Replacement replacement, const QString& actionName) {
    // Tested before any view is asked to commit, so a replacement refused here leaves an input
    // method's text alone.
    if (!isEditable() || replacement.pieces.empty() || replacement.revision != textRevision.get()) return false;
    for (const auto& view : liveViews()) {
        if (view->isComposing()) view->commitComposition();
    }
    // A view that committed what an input method held has edited the text the pieces were made of.
    if (replacement.revision != textRevision.get()) return false;
    breakMerge_ = true;
    auto* step = new PiecesEdit(*this, std::move(replacement));
    step->setText(actionName);
    undo_->push(step);
    // Undoing the replacement puts the typing before it back on top of the stack, where the next
    // character could merge into it. The flag makes that character a new step.
    breakMerge_ = true;
    return true;
}

void EditorBuffer::replaceEach(const std::vector<int>& starts, int length, const QString& text, const QString& actionName) {
    if (!isEditable()) return;
    if (auto replacement = replacementOf(text_, textRevision.get(), starts, length, text)) {
        replaceEach(std::move(*replacement), actionName);
    }
}

// Only the length of `removed` is used; its content is not compared with the text. The places are
// right because undo and redo run in stack order, each step meeting the text it was made for.
void EditorBuffer::applyPieces(const std::vector<KeptPiece>& pieces) {
    qsizetype grown = 0;
    for (const KeptPiece& piece : pieces) grown += piece.inserted.size() - piece.removed.size();
    QString next;
    next.reserve(text_.size() + grown);
    auto viewPieces = std::make_shared<std::vector<View::Piece>>();
    viewPieces->reserve(pieces.size());
    qsizetype at = 0;
    for (const KeptPiece& piece : pieces) {
        next.append(QStringView(text_).mid(at, piece.location - at));
        next.append(piece.inserted);
        at = piece.location + piece.removed.size();
        viewPieces->push_back({piece.location, int(piece.removed.size()), piece.inserted});
    }
    next.append(QStringView(text_).mid(at));
    applyPieces(std::move(next), viewPieces);
}

void EditorBuffer::applyPieces(QString replaced, std::shared_ptr<const std::vector<View::Piece>> shown) {
    text_ = std::move(replaced);
    for (const auto& view : liveViews()) view->replacePieces(shown);
    // The text before the first piece is the same in the old and the new version, so the smallest
    // location tells textEdited() how much of a running copy still holds.
    qsizetype from = shown ? text_.size() : 0;
    if (shown) {
        for (const View::Piece& piece : *shown) from = std::min<qsizetype>(from, piece.location);
    }
    textEdited(from);
}

void EditorBuffer::textEdited(qsizetype from) {
    std::erase_if(copies_, [from](const std::weak_ptr<qsizetype>& copy) {
        const auto kept = copy.lock();
        // The count only ever falls: a copy good for 6000 units drops to 4500 after an edit at
        // 4500, and a later edit at 9000 leaves it there. Entries whose copy has ended are erased
        // on the way.
        if (kept) *kept = std::min(*kept, from);
        return !kept;
    });
    // Raised before highlighting is scheduled, because both the new run and clearSpans() stamp
    // their spans with the current revision.
    textRevision.set(textRevision.get() + 1);
    hideOutsideReloadCue();
    if (!takingDisk_) updateFlags();
    scheduleHighlight(false);
}

// -- Replacing text.

std::pair<qsizetype, qsizetype> EditorBuffer::sharedEnds(const QString& a, const QString& b) {
    // The start is counted first and the end may take only what is left, so the two never overlap.
    // For "aa" and "aaa" the start takes 2 and the end 0, which leaves one unit inserted at 2.
    const qsizetype m = std::min(a.size(), b.size());
    qsizetype p = 0;
    while (p < m && a[p] == b[p]) ++p;
    // U+1F600 and U+1F601 are D83D DE00 and D83D DE01. They share the first unit, so the count
    // steps back from 1 to 0 and the pair is replaced whole.
    if (p < m && p > 0 && a[p - 1].isHighSurrogate()) --p;
    qsizetype s = 0;
    while (s < m - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
    // The mirror case: U+1F600 and U+1FA00 both end in DE00, and counting it as shared would cut
    // each pair in two.
    if (s < m - p && s > 0 && a[a.size() - s].isLowSurrogate()) --s;
    return {p, s};
}

void EditorBuffer::replaceAll(const QString& replacement, const QString& actionName, bool undoable) {
    // Narrows the change to the stretch that differs, so selections outside it keep their text and
    // the step stores little. From "one two three" to "one 2 three" the ends share 4 and 6 units,
    // so 3 units at 4 become 1.
    const auto [p, s] = sharedEnds(text_, replacement);
    const qsizetype length = text_.size() - p - s;
    const qsizetype inserted = replacement.size() - p - s;
    if (length == 0 && inserted == 0) return;
    replace(int(p), int(length), replacement.mid(p, inserted), actionName, undoable);
}

void EditorBuffer::replace(int at, int length, const QString& replacement, const QString& actionName, bool undoable) {
    const int inserted = int(replacement.size());
    // Holds the view strongly until its selections are put back. They are read after the commit
    // and before the edit, and so count in the old text.
    struct Kept {
        std::shared_ptr<View> view;
        std::vector<View::Range> ranges;
    };
    std::vector<Kept> kept;
    for (const auto& view : liveViews()) {
        if (view->isComposing()) view->commitComposition();
        kept.push_back({view, view->selections()});
    }
    // The user's typing before the replacement stays a step of its own.
    breakMerge_ = true;
    if (undoable) {
        auto* step = new TextEdit(*this, at, text_.mid(at, length), replacement, nullptr, false, true);
        step->setText(actionName);
        undo_->push(step);
    } else {
        // Steps record positions in the text they were made on. A change made outside the stack
        // would leave them pointing at the wrong places, so the history goes first.
        undo_->clear();
        applyEdit(at, length, replacement, nullptr);
    }
    breakMerge_ = true;
    // Carries a position from the old text to the new. With 3 units at 4 becoming 1, 3 stays 3, 6
    // is held to 5 and 10 becomes 8. When nothing is removed, a caret right at the insertion stays
    // before it.
    auto mapped = [at, length, inserted](int x) {
        if (x <= at) return x;
        if (x < at + length) return std::min(x, at + inserted);
        return x + inserted - length;
    };
    for (const Kept& entry : kept) {
        std::vector<View::Range> ranges;
        for (const View::Range& range : entry.ranges) {
            const int start = mapped(range.location);
            const int end = mapped(range.location + range.length);
            ranges.push_back({start, std::max(0, end - start)});
        }
        entry.view->setSelections(ranges);
    }
}

// -- Highlighting.

void EditorBuffer::clearSpans() {
    spans.set({});
    // Stamping the current revision marks the empty list as the answer for this text, not as one
    // left from an earlier text.
    spansRevision.set(textRevision.get());
}

void EditorBuffer::scheduleHighlight(bool immediately) {
    if (!isMarkdown.get()) return;
    // Each edit cancels the run before it, so with the 60 ms wait below a burst of typing is
    // parsed once, after it pauses.
    highlighting_.cancel();
    if (text_.size() > MarkdownHighlighter::sizeLimit) {
        clearSpans();
        return;
    }
    const std::int64_t revision = textRevision.get();
    // weak_from_this() finds the buffer only once a shared_ptr owns it, which is why make() starts
    // the first highlight and the constructor does not.
    std::weak_ptr<EditorBuffer> weak = weak_from_this();
    auto highlight = [weak, revision, immediately, clock = clock_](std::stop_token stop) -> QCoro::Task<> {
        if (!immediately) co_await clock->sleep(std::chrono::milliseconds(60), stop);
        std::string text;
        {
            // The strong reference ends with this block, so neither the wait before it nor the
            // parse after it keeps a closed buffer alive.
            auto self = weak.lock();
            if (!self || stop.stop_requested() || self->textRevision.get() != revision) co_return;
            text = self->utf8Text();
        }
        // The worker parses its own copy of the text, so the main thread can go on editing
        // meanwhile.
        auto parse = [text] { return MarkdownHighlighter::spans(text); };
        std::vector<MarkdownSpan> found = co_await inBackground(stop, parse);
        auto self = weak.lock();
        if (!self || stop.stop_requested() || self->textRevision.get() != revision) co_return;
        // The spans go in before their revision, so a follower of spansRevision finds the matching
        // spans already there.
        self->spans.set(std::move(found));
        self->spansRevision.set(revision);
    };
    highlighting_ = UITask(std::move(highlight), "highlight a file");
}

// -- Read-only reasons.

std::optional<std::string> EditorBuffer::permissionReason(const FileLocation& location, std::optional<bool> writable,
                                                          const std::optional<std::string>& keeping) {
    (void)location;
    if (!writable) return keeping;
    if (*writable) return std::nullopt;
    // readOnlyReason() recognizes this very sentence by comparing it, so both places must use the
    // constant.
    return std::string(readOnlyOnDisk);
}

std::string EditorBuffer::machineNameOrDefault() const {
    if (id_.machine && machineName) {
        if (auto name = machineName(*id_.machine)) return *name;
    }
    return "its computer";
}

std::optional<std::string> EditorBuffer::readOnlyReason() const {
    // The first reason found is the one shown, so the order of these tests is the order of
    // importance. isEditable() rests on this result, so a reason added here also stops
    // replaceRange() and replaceEach().
    if (const auto& reason = protectedReason.get()) return reason;
    if (const auto& aside = movedAsideReason.get()) return aside;
    const std::optional<std::string>& formatReason = formatReason_.get();
    // The reasons below concern files on a machine; for a local file only the format or permission
    // reason is left.
    if (!id_.machine) return formatReason;
    const std::string name = machineNameOrDefault();
    if (isProtectedThere.get()) {
        return "This file is part of an agent\u2019s own data on " + name +
               ", which Moorwick never changes. It is open read-only.";
    }
    if (const auto& cause = readOnlyCause.get()) return MachineWording::readOnlyFiles(*cause, name);
    if (!formatReason) return std::nullopt;
    // The general sentence gives way to one that names the machine, while a reason that comes from
    // the format is passed on as it stands.
    if (*formatReason == readOnlyOnDisk) return "This file is read-only on " + name + ".";
    return formatReason;
}

std::string EditorBuffer::sentence(const SaveCue& cue, const std::string& name, const std::optional<MachineState>& state) {
    switch (cue.kind) {
        case SaveCue::Kind::saved: {
            const bool group = cue.newlyLost.contains(SaveLoss::group);
            const bool attributes = cue.newlyLost.contains(SaveLoss::attributes);
            // Both losses are tested together first, since either single test below would match as
            // well and mention only one.
            if (group && attributes) return "Saved on " + name + "; its group and attributes couldn't be kept.";
            if (group) return "Saved on " + name + "; its group couldn't be kept.";
            if (attributes) return "Saved on " + name + "; its attributes couldn't be kept.";
            return "Saved on " + name;
        }
        case SaveCue::Kind::notSaved:
            return "Not saved: " +
                   MachineWording::cantBeAsked(cue.error.value_or(ProjectFileError::notConnected(name)), name, state) +
                   ". Your edits are kept.";
        case SaveCue::Kind::checking: return name + " didn't answer; checking whether the save landed";
        case SaveCue::Kind::didNotLand: return name + "'s file is as it was before the save. Your edits are kept.";
        // Its sentence stands after the switch, so the function also returns something for a value
        // outside the enum.
        case SaveCue::Kind::changedSince: break;
    }
    return "The save's answer never came, and " + name + "'s file has changed since. Your edits are kept.";
}

void EditorBuffer::noticeProtectedRoots(const ProjectFileSystem& fileSystem) {
    // The flag is only ever raised here, never lowered, and once it is up the file system is not
    // asked again.
    if (!id_.machine || isProtectedThere.get()) return;
    // Tests the resolved path, so a file opened through a link is judged by where it really lies.
    if (fileSystem.isUnderProtectedRoot(resolvedLocation.get().path)) isProtectedThere.set(true);
}

}  // namespace kestrow
