#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowCore/Files/TextLocation.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/TerminalTheme.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class CompareView;
class EditorBuffer;
class EditorPages;
class GoToLineField;
class MarkdownPreviewView;
class ObservedRender;
class OpenFileModel;
class OpenFileView;
class WorkspaceFiles;

// The editor of a window's files workspace as the window shows it for now: the front tab's page,
// the go-to-line field over it, the Open File finder over the window and the compare sheet. It
// installs the page cache and the finder's model in the workspace and carries out the workspace's
// requests (a line to show, the keyboard to take) once each. Hidden while no text tab is in
// front. Main thread only.
class WorkspaceEditorArea final : public QWidget {
public:
    WorkspaceEditorArea(WorkspaceFiles& files, QWidget* window, QWidget* parent = nullptr);
    ~WorkspaceEditorArea() override;

    // The name of a machine as the window shows it.
    std::function<std::optional<std::string>(const MachineID&)> machineName;
    // Speaks a short message for assistive technologies.
    std::function<void(const std::string&)> announce;
    void setTheme(const TerminalTheme& theme);

    EditorPages& pages() const { return *pages_; }
    OpenFileModel& finder() const { return *finder_; }
    OpenFileView* finderView() const { return finderView_; }
    GoToLineField* goToLine() const { return goToLine_; }
    // The front tab's Markdown preview while it shows one.
    MarkdownPreviewView* preview() const;

private:
    void render();
    void renderPage();
    // Shows the front tab's preview in place of its page; false when the tab shows its source.
    bool renderPreview(const std::optional<Uuid>& tab, const std::shared_ptr<EditorBuffer>& buffer, bool showsPreview);
    void renderGoToLine();
    void renderCompare();
    void renderFinder();
    std::optional<std::string> rootMachineName() const;

    WorkspaceFiles& files_;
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
    std::int64_t goToLineFocus_ = 0;
    bool goToLineShown_ = false;
    std::int64_t finderFocus_ = 0;
};

}  // namespace kestrow
