#pragma once

#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowCore/Markdown/MarkdownPreviewImages.h"
#include "KestrowModel/ProjectFileEvent.h"
#include "KestrowUI/Base/DocumentDisposal.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/SlicedTextLayout.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/EditorPalette.h"
#include "KestrowUI/Editor/FileSystems.h"
#include "KestrowUI/Markdown/MarkdownPreviewText.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kestrow {

class AwaitableClock;
class EditorBuffer;
class MarkdownPreviewTextView;
class ProjectFileSystem;
class WorkerGate;

// Everything a preview pane keeps: it renders the buffer's text again after each pause in the
// typing (parsing and reading images off the main thread), lays it out, shows it keeping the
// reader's place, reports the source line at the top once the reader moves, follows in-page
// links and hands the others on, and shows the document's images, watching those on a machine.
// Main thread only; every wait checks again that its result still belongs to the buffer and
// revision it started from.
class MarkdownPreviewCoordinator final : public QObject {
public:
    // An image read and decoded off the main thread.
    struct Decoded {
        MarkdownPreviewImages::Stamp stamp;
        // Bytes were read: `image` is their decoding, null when they did not decode.
        bool read = false;
        QImage image;
    };
    using DecodedFiles = std::map<std::string, Decoded>;

    struct Hooks {
        std::function<void(std::int64_t line)> onScrolled;
        // A link that is not an in-page anchor; answers an anchor to go to here, or none.
        std::function<std::optional<std::string>(const std::string& link)> onLink;
        std::function<void()> onEscape;
        std::function<void()> beep;
    };

    static constexpr std::chrono::milliseconds quietPeriod{150};
    // While no whole document is shown, the opening of a long one is shown first: this many
    // screens from the reader's place.
    static constexpr int openingScreens = 3;
    // A place this far into a document (in characters) is far down: laid out out of sight first.
    static constexpr int farLocation = 4000;
    // Documents let go that wait while another is laid out; past that, they go at once.
    static constexpr std::size_t heldWhileLayingOut = 1;

    // A document whose place lies far down is laid out first in `otherView`, out of sight under
    // the one shown (a sibling in the same stack, which shows them all), while the one shown
    // stays as it is; the two then change places. Without it, such a document is shown at once.
    // Laying out the text above a place far down takes seconds on a long one, and Qt lays a
    // document out anew whenever a view takes it.
    MarkdownPreviewCoordinator(MarkdownPreviewTextView& textView, std::shared_ptr<AwaitableClock> clock,
                               MarkdownPreviewTextView* otherView = nullptr);
    ~MarkdownPreviewCoordinator() override;

    Hooks hooks;

    // `fileSystems` reaches the machine a buffer on a machine is on.
    void show(std::shared_ptr<EditorBuffer> buffer, FileSystems fileSystems, const EditorPalette& palette,
              std::optional<std::int64_t> startLine);
    void paint(const EditorPalette& palette);
    void takeKeyboard(KeyboardOwner::Act act, std::function<void()> done);
    void tearDown();

    void render(bool immediately);
    std::optional<std::int64_t> topLine() const;
    void scroll(int location, bool reporting);
    void goToAnchor(const std::string& anchor);
    void linkClicked(const std::string& link);

    // The view the reader sees.
    MarkdownPreviewTextView& textView() const { return *textView_; }
    // Read by tests and the host.
    const std::optional<MarkdownPreviewText::Output>& output() const { return output_; }
    const DocumentDisposal& disposal() const { return disposal_; }
    // A document let go is still on its way to be deleted.
    bool lettingGo() const;
    // The revision whose whole document is shown.
    std::int64_t renderedRevision() const { return renderedRevision_; }
    // The revision whose document, whole or its opening alone, is shown.
    std::int64_t shownRevision() const { return shownRevision_; }
    bool showsOpening() const { return showsOpening_; }
    // A whole document is being laid out out of sight.
    bool laysOutOutOfSight() const { return waiting_.has_value(); }
    // The document is being built again in a new look (a theme, a font size, images).
    bool redrawing() const { return !drawing_.isFinished(); }
    // Tests hold the whole document back here, once its opening shows.
    std::function<QCoro::Task<>(std::stop_token)> beforeWhole;
    const std::map<std::string, QImage>& images() const { return images_; }
    bool tracksScrolling() const { return tracksScrolling_; }
    const std::map<std::string, std::vector<std::string>>& watchedImages() const { return watchedImages_; }
    std::set<std::string> freshImages() const;

    // Takes in images: from a render or a refresh that began at event serial `lookedAt`.
    void keep(const DecodedFiles& files, const std::set<std::string>& answered, std::int64_t lookedAt);
    void imagesChanged(const std::vector<ProjectFileChange>& changes);

    // The images of a document on this computer, decoded; blocks.
    static DecodedFiles readAndDecode(const MarkdownPreview& preview, const std::optional<std::filesystem::path>& folder,
                                      const MarkdownPreviewImages::Known& known);
    static DecodedFiles decodeAll(const std::map<std::string, MarkdownPreviewImages::File>& files);

private:
    MarkdownPreviewText style() const;
    MarkdownPreviewImages::Known knownStamps() const;
    void observe();
    // What a document shown in place of another keeps: nothing (the start line, if any, or the
    // top), the source line at the top, or the view as it is (for a whole document after its
    // opening, laid out alike as far as the opening goes).
    enum class Keeping { nothing, line, view };
    // Builds the document of `preview` again, on a worker, and shows it in place of the one shown.
    void draw(const std::shared_ptr<const MarkdownPreview>& preview, bool keepingPlace);
    // Shows a built document in place of the one shown.
    void present(MarkdownPreviewText::Output built, const MarkdownPreviewText& text, Keeping keeping);
    // Shows the whole document of `revision` in place of the one shown: at once, or once laid
    // out out of sight as far as the place it is to show.
    void presentWhole(MarkdownPreviewText::Output built, const MarkdownPreviewText& text, Keeping keeping,
                      std::int64_t revision, std::int64_t serial);
    // After the whole document of `revision`, built in `text`'s style, shows.
    void wholeIn(std::int64_t revision, const MarkdownPreviewText& text, std::int64_t serial);
    // The text location in `built` a document shown in place of the one shown opens at.
    int placeIn(const MarkdownPreviewText::Output& built, Keeping keeping) const;
    // How much further on `built` has the text of the opening shown (a part from the middle).
    int shiftOf(const MarkdownPreviewText::Output& built) const;
    // The whole document laid out out of sight takes the place of the one shown.
    void swapIn();
    // Starts laying out the document waiting out of sight.
    void layOutWaiting();
    void dropWaiting();
    // The top-level blocks of `preview`, from the first to before the second, to show first
    // while its whole document is built: from the start, or around the reader's place far down;
    // none when a whole document shows, or when the opening would not be much shorter than the
    // whole.
    std::optional<std::pair<std::size_t, std::size_t>> openingOf(const MarkdownPreview& preview,
                                                                 const MarkdownPreviewText& text) const;
    // After a whole document of `revision` is shown: an anchor asked for meanwhile is gone to.
    void wholeShown(std::int64_t revision);
    void showTooLong();
    // Lets a document the view no longer shows go on a worker, with what else was built with it.
    void letGo(std::shared_ptr<QTextDocument>& document, MarkdownPreviewText::Output with = {});
    void letGo(MarkdownPreviewText::Output& output);
    // Hands the first document let go to the disposal.
    void handOver();
    // A document is being laid out in slices, shown or out of sight.
    bool laysOut() const;
    // The shown document's slicing starts the handing over of the documents let go when it ends.
    void followSlicing();
    bool eventFilter(QObject* watched, QEvent* event) override;
    int location(std::int64_t line) const;
    static int locationIn(const MarkdownPreviewText::Output& output, std::int64_t line);
    int topPosition() const;
    // What topPosition found last, and for which view: a hit test on a long document walks every
    // frame in it (milliseconds with many tables), and the same place is asked for again as a
    // document laid out out of sight takes its place.
    struct TopFound {
        const QTextDocument* document = nullptr;
        std::tuple<int, int, int, double, double, double> view;
        int position = 0;
    };
    std::tuple<int, int, int, double, double, double> topView() const;
    mutable std::optional<TopFound> topFound_;
    bool layOutTo(int location, int below);
    void settle(bool tracking);
    // Settles in a turn of its own: the line at the top of a document just swapped in is found by
    // a hit test on it, which the turn of the swap cannot spare.
    void settleLater(bool tracking);
    // A settling still to come is dropped, its tracking handed back at once, before the view
    // changes again or the person scrolls: the line reported last stays the one the swap kept.
    void handBackTracking();
    void scrolled();
    void watchImages(const MarkdownPreview& preview, const std::string& folder,
                     const std::shared_ptr<const ProjectFileSystem>& fileSystem);
    void refreshImages();
    void refreshImagesChanged(std::int64_t since);
    bool isCurrent(const std::shared_ptr<EditorBuffer>& buffer, std::int64_t revision) const;

    struct Cached {
        MarkdownPreviewImages::Stamp stamp;
        QImage image;
    };

    QPointer<MarkdownPreviewTextView> textView_;
    std::shared_ptr<AwaitableClock> clock_;
    std::shared_ptr<EditorBuffer> buffer_;
    FileSystems fileSystems_;
    EditorPalette palette_;
    std::optional<EditorPalette> painted_;
    std::shared_ptr<const MarkdownPreview> preview_;
    // The revision `preview_` was parsed from.
    std::int64_t previewRevision_ = -1;
    std::map<std::string, QImage> images_;
    std::map<std::string, Cached> imageCache_;
    std::int64_t imageEventSerial_ = 0;
    std::map<std::string, std::int64_t> imageLooked_;
    std::map<std::string, std::int64_t> imageChanged_;
    QPointer<QObject> imageWatch_;
    std::map<std::string, std::vector<std::string>> watchedImages_;
    UITask imageRefresh_;
    std::optional<MarkdownPreviewText::Output> output_;
    std::int64_t renderedRevision_ = -1;
    std::int64_t shownRevision_ = -1;
    bool showsOpening_ = false;
    // An anchor asked for while only the opening showed, gone to once the whole document shows.
    std::optional<std::string> awaitedAnchor_;
    double renderedSize_ = 0;
    UITask rendering_;
    UITask drawing_;
    UITask observation_;
    std::optional<std::int64_t> pendingLine_;
    bool tracksScrolling_ = false;
    std::optional<std::int64_t> lastReportedLine_;
    bool personScrolled_ = false;
    // The too-long notice while it shows.
    std::shared_ptr<QTextDocument> notice_;
    bool tornDown_ = false;
    // The workers that build this preview's documents and decode its images.
    std::shared_ptr<WorkerGate> workers_;
    // Documents let go, deleted on a worker; those not handed over yet, a turn at a time.
    DocumentDisposal disposal_;
    std::deque<MarkdownPreviewText::Output> leaving_;
    QTimer handingOver_;
    // Turns the shown view's painting on again, a turn after it took a new document.
    QTimer painting_;
    // Turns on the layout of the document waiting out of sight, and swaps it in once it reaches
    // the reader's place.
    QTimer layingOut_;
    QTimer swapping_;
    QTimer settling_;
    bool settlingTracks_ = false;
    // The layout of the document shown, in slices.
    std::unique_ptr<SlicedTextLayout> slicing_;
    // The view out of sight, and what the one out of sight shows when it lays nothing out.
    QPointer<MarkdownPreviewTextView> otherView_;
    QPointer<QTextDocument> blank_;
    // What the place of a document shown in place of another depends on: the shown view's
    // scroll value and size, and the line asked for.
    using PlaceKey = std::tuple<int, int, int, std::optional<std::int64_t>>;
    PlaceKey placeKey() const;
    // A whole document laid out out of sight, until it reaches the place it is to show.
    struct Waiting {
        MarkdownPreviewText::Output built;
        MarkdownPreviewText text;
        Keeping keeping = Keeping::nothing;
        std::int64_t revision = -1;
        std::int64_t serial = 0;
        // None until its layout is turned on, a turn after it is set out of sight.
        std::unique_ptr<SlicedTextLayout> slicing;
        // The place it is to show, and what that was found for: the shown view's scroll value
        // and size, and the line asked for.
        int place = 0;
        std::optional<PlaceKey> placeFor;
    };
    // The place the document waiting out of sight is to show, found again only once the reader
    // has moved or the view changed: it is found by hit tests on the long document shown, which
    // take milliseconds each, and the slices laying the waiting one out ask after every slice.
    int waitingPlace();
    std::optional<Waiting> waiting_;
};

}  // namespace kestrow
