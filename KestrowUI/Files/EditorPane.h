#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowCore/Files/TextLocation.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Files/FilesEnvironment.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QStackedWidget;

namespace kestrow {

class CompareView;
class EditorBanners;
class EditorHeader;
class EditorPages;
class FileCardView;
class GoToLineField;
class MarkdownPreviewView;
class ObservedRender;
class OpenFileModel;
class OpenFileView;
class WorkspaceFiles;

// The editor of a window's files workspace: the header with the tab strip (the go-to-line field
// over its centre), then what the front tab holds: its banners over its text page (or its Markdown
// preview), the card of a file the editor does not open, why a file could not be opened,
// or a small busy bar while it is read. It also raises the Open File finder over the window and
// the compare sheet. It installs the page cache and the finder's model in the workspace and
// carries out the workspace's requests (a line to show, the keyboard to take) once each. Empty
// while no tab is in front. Main thread only.
class EditorPane final : public QWidget {
public:
    EditorPane(FilesEnvironment environment, QWidget* window, QWidget* parent = nullptr);
    ~EditorPane() override;

    void setTheme(const TerminalTheme& theme);
    const TerminalTheme& theme() const { return theme_; }
    EditorHeader* header() const { return header_; }
    EditorBanners* banners() const { return banners_; }
    FileCardView* card() const { return card_; }
    // The failure shown in place of a file that could not be opened; empty when none is.
    QString failureText() const;

    EditorPages& pages() const { return *pages_; }
    OpenFileModel& finder() const { return *finder_; }
    OpenFileView* finderView() const { return finderView_; }
    GoToLineField* goToLine() const { return goToLine_; }
    // The front tab's Markdown preview while it shows one.
    MarkdownPreviewView* preview() const;

private:
    void render();
    void renderContent();
    void renderPage(const std::shared_ptr<EditorBuffer>& buffer, const Uuid& tab);
    // Shows the front tab's preview in place of its page; false when the tab shows its source.
    bool renderPreview(const std::optional<Uuid>& tab, const std::shared_ptr<EditorBuffer>& buffer, bool showsPreview);
    void renderGoToLine();
    // Go to Line was closed with Escape.
    void cancelledGoToLine();
    void renderCompare();
    void renderFinder();
    // Carries out the Find menu's newest request on the text in front: the page or its preview.
    void renderFind();
    void performFind(int action);
    std::optional<std::string> rootMachineName() const;

    void resizeEvent(QResizeEvent* event) override;
    void placeGoToLine();

    FilesEnvironment environment_;
    WorkspaceFiles& files_;
    EditorHeader* header_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* textArea_ = nullptr;
    EditorBanners* banners_ = nullptr;
    FileCardView* card_ = nullptr;
    QWidget* failure_ = nullptr;
    QLabel* failureMessage_ = nullptr;
    QLabel* failureDetail_ = nullptr;
    QWidget* loading_ = nullptr;
    std::shared_ptr<EditorPages> pages_;
    std::shared_ptr<OpenFileModel> finder_;
    QPointer<QWidget> window_;
    OpenFileView* finderView_ = nullptr;
    GoToLineField* goToLine_ = nullptr;
    QPointer<CompareView> compare_;
    QPointer<MarkdownPreviewView> preview_;
    std::optional<Uuid> previewTab_;
    TerminalTheme theme_ = TerminalTheme::kestrowLight();
    ObservedRender* renderer_ = nullptr;
    std::int64_t lineSerial_ = 0;
    std::int64_t findSerial_ = 0;
    bool goToLineShown_ = false;
};

}  // namespace kestrow
