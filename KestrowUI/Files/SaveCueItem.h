#pragma once

#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Files/FilesEnvironment.h"

#include <QLabel>

#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class ObservedRender;

// What became of the last save of a file on a machine, in the status bar, spoken when it changes
// while shown. A file on this computer has no save cue. It keeps to one line, so the bar never
// changes height for it: where the bar has less room than the sentence, it ends after the last
// whole word that fits, with "…"; its help holds it whole. The bar's folder and git items give
// their room first.
class SaveCueItem final : public QLabel {
public:
    SaveCueItem(FilesEnvironment environment, std::shared_ptr<EditorBuffer> buffer, QWidget* parent = nullptr);

    static std::optional<std::string> text(const EditorBuffer::SaveCue& cue, const std::optional<MachineID>& machine,
                                           const FilesEnvironment& environment);
    // The symbol and the sentence as they fit `width`: whole, or cut after a whole word and ended
    // with "…", or the symbol alone when not even the first word fits.
    static QString fitted(const QString& symbol, const QString& sentence, int width, const QFontMetrics& metrics);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    // The cue as it fits the width it has now.
    QString shownFit() const;

    QString symbol_;
    QString sentence_;
    FilesEnvironment environment_;
    std::shared_ptr<EditorBuffer> buffer_;
    std::optional<std::optional<EditorBuffer::SaveCue>> seen_;
    ObservedRender* renderer_ = nullptr;
};

// The editor has just taken a change made to the file from outside; Ctrl+Shift+Z brings the former
// text back. Shortens to what fits the width it has; spoken when it appears while shown.
class OutsideReloadCue final : public QLabel {
public:
    OutsideReloadCue(FilesEnvironment environment, std::shared_ptr<EditorBuffer> buffer, QWidget* parent = nullptr);

    // The longest of the cue's forms that fits `width` (the last is the bare symbol).
    static QString form(const QString& name, int width, const QFontMetrics& metrics);
    static std::string help(const std::string& name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void render();
    QString name() const;

    FilesEnvironment environment_;
    std::shared_ptr<EditorBuffer> buffer_;
    std::optional<bool> seen_;
    ObservedRender* renderer_ = nullptr;
};

// The status bar's place for the front tab's two cues; nothing without a text tab in front.
class OutsideReloadItem final : public QWidget {
public:
    explicit OutsideReloadItem(FilesEnvironment environment, QWidget* parent = nullptr);

    SaveCueItem* saveCue() const { return saveCue_; }
    OutsideReloadCue* reloadCue() const { return reloadCue_; }

private:
    void render();

    FilesEnvironment environment_;
    std::shared_ptr<EditorBuffer> shown_;
    SaveCueItem* saveCue_ = nullptr;
    OutsideReloadCue* reloadCue_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
