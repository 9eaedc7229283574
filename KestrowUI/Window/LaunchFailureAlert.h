#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowUI/Base/Observable.h"

#include <QObject>
#include <QMessageBox>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>


class QWidget;

namespace kestrow {

class ObservedRender;

// Tells the person, in a window-modal alert, that launching a session or a shell terminal
// failed. The failures wait in their owners (the runner's, then the shells'); the first one
// recorded is shown. Closing the alert, by its button or any other way, clears exactly the
// failure it showed (and only while its owner still holds that same failure), so a failure that
// was waiting behind it is shown next instead of being cleared unseen.
class LaunchFailureAlert : public QObject {
    Q_OBJECT

public:
    using Source = Observable<std::optional<KestrowError>>;

    struct Face {
        std::string title;
        std::optional<std::string> message{};
        // The few words on the alert's title bar: the title is a sentence, with a folder's path
        // in it, that a window manager would cut there.
        std::string windowTitle{};
        bool operator==(const Face&) const = default;
    };
    // The title is the failure's message; below it its recovery suggestion. A failure of the
    // plain-sentence kind is titled with its sentence, which is not said a second time below.
    static Face face(const KestrowError& failure);
    static std::string titleOf(KestrowError::Kind kind);

    // `sources` in order of precedence; they must outlive the alert.
    LaunchFailureAlert(QWidget* window, std::vector<Source*> sources);
    ~LaunchFailureAlert() override;

    QMessageBox* box() const { return box_; }
    std::optional<KestrowError> shown() const { return shown_; }

private:
    void render();
    void closed();

    QPointer<QWidget> window_;
    std::vector<Source*> sources_;
    QPointer<QMessageBox> box_;
    std::optional<KestrowError> shown_;
    std::size_t shownSource_ = 0;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
