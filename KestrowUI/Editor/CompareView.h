#pragma once

#include "KestrowCore/Git/LineDiff.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/EditorBuffer.h"

#include <QDialog>
#include <QLocale>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kestrow {

class ObservedRender;

// The sheet that sets the editor's text (yours) against the changed file on disk, line by line,
// and offers to reload the disk's version, keep yours, or close. Window-modal over the editor's
// window; the comparison runs off the main thread and again whenever the text or the disk's
// version changes. Main thread only.
class CompareView final : public QDialog {
public:
    // "on disk", or "on " and the machine's name.
    static std::string there(const std::optional<std::string>& machineName);
    static std::string heading(const std::string& fileName, const std::string& there);
    // "Yours: lines 12–18 · On disk: lines 12–20".
    static std::string title(const LineDiff::Hunk& hunk, const std::string& there, const QLocale& locale);
    static std::string tooLargeMessage(const LineDiff::TooLarge& tooLarge, const std::string& there, const QLocale& locale);
    // What a screen reader says of one line.
    static std::string spoken(const LineDiff::Line& line, const std::string& there);
    // The counts of the header: "3 lines only in yours · 5 only on disk"; none but for hunks.
    static std::optional<std::string> summary(const std::optional<LineDiff::Result>& result, const std::string& there);
    // A line as drawn: a space for an empty one, at most 2,000 characters and an ellipsis.
    static std::string shown(const std::string& text);
    // The message in place of the rows, or none while computing or for hunks.
    static std::optional<std::string> message(const std::optional<EditorBuffer::Conflict>& conflict,
                                              const std::optional<LineDiff::Result>& result, const std::string& there,
                                              const QLocale& locale);
    static std::string reloadTip(const std::optional<std::string>& machineName);
    static std::string keepTip(const std::optional<std::string>& machineName);

    CompareView(std::shared_ptr<EditorBuffer> buffer, std::optional<std::string> machineName, std::function<void()> dismiss,
                QWidget* parent);

    const std::optional<LineDiff::Result>& result() const { return result_; }
    QListWidget* rows() const { return rows_; }
    QPushButton* reloadButton() const { return reload_; }
    QPushButton* keepButton() const { return keep_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* summaryLabel() const { return summary_; }

    void reject() override;

private:
    struct Inputs {
        std::optional<EditorBuffer::Conflict> conflict;
        std::int64_t revision = 0;
        bool operator==(const Inputs&) const = default;
    };

    void render();
    void compare();
    void showRows();

    std::shared_ptr<EditorBuffer> buffer_;
    std::optional<std::string> machineName_;
    std::function<void()> dismiss_;
    std::optional<LineDiff::Result> result_;
    std::optional<Inputs> comparedFor_;
    UITask comparing_;
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* message_ = nullptr;
    QListWidget* rows_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* keep_ = nullptr;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
