#pragma once

#include "KestrowCore/Files/TextFormat.h"
#include "KestrowUI/Files/FilesEnvironment.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QWidget>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace kestrow {

class EditorTab;
class ObservedRender;

// The bar over the editor: the strip of the root's tabs (scrolling when they are wider than the
// room the buttons leave, the front tab kept in view), a tip area, the Markdown preview switch of
// a Markdown front tab, and the button that moves the editor beside or below the terminal. The
// statics word where a tab's file lies and the tab's tooltip. Main thread only.
class EditorHeader final : public QWidget {
public:
    static constexpr int height = 26;
    static constexpr const char* tip =
        "Ctrl+Alt+Shift+E moves the keyboard between the editor and the terminal; Esc goes back to the terminal.";

    // Where a file lies as the header words it; none: directly in the panel's root.
    struct Place {
        std::string folder;
        std::optional<std::string> note;
        bool operator==(const Place&) const = default;
    };

    EditorHeader(FilesEnvironment environment, QWidget* parent = nullptr);

    // The lower-cased file names that occur more than once.
    static std::set<std::string> sharedNames(const std::vector<std::filesystem::path>& urls);
    // Nothing for UTF-8 without a byte order mark and LF endings.
    static std::optional<std::string> formatLabel(const TextFormat& format);
    // The place of a file on this computer, by path text alone (the window's thread does not
    // resolve links).
    static std::optional<Place> place(const std::filesystem::path& url, const std::optional<std::filesystem::path>& root,
                                      const std::optional<std::filesystem::path>& project,
                                      const std::filesystem::path& home);
    static std::optional<Place> place(const WorkspaceFiles::Editor& editor, const std::optional<FileLocation>& root,
                                      const std::filesystem::path& home);
    // Where a file reached through a symbolic link really lies, as shown; none when it was not.
    static std::optional<std::string> linkTarget(const WorkspaceFiles::Editor& editor, const EditorBuffer& buffer,
                                                 const std::optional<FileLocation>& root,
                                                 const std::optional<std::string>& home);
    static std::string help(const WorkspaceFiles::Editor& editor, const std::optional<FileLocation>& root,
                            const std::optional<TextFormat>& format, bool isDirty,
                            const std::optional<std::string>& machineName, const std::optional<std::string>& machineHome,
                            const std::filesystem::path& home);

    QToolButton* previewSwitch() const { return preview_; }
    QToolButton* placementButton() const { return placement_; }
    QWidget* tipArea() const { return tip_; }
    std::vector<EditorTab*> tabs() const;

private:
    void render();
    void renderTabs();

    FilesEnvironment environment_;
    QScrollArea* strip_ = nullptr;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    QWidget* tip_ = nullptr;
    QToolButton* preview_ = nullptr;
    QToolButton* placement_ = nullptr;
    std::map<Uuid, EditorTab*> tabs_;
    std::optional<Uuid> front_;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
