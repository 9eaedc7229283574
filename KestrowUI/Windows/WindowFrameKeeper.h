#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScreen;
class QTimer;

namespace kestrow {

class ObservedRender;
class WindowFrameHost;

// Puts a main window where its model says and tells the model where the window is. A window
// whose placement is not known yet is held transparent until the model's restore knows it (or a
// second has passed); then the saved frame is applied once, fitted to the available area of the
// screen it meets most (centred on the primary screen when it meets none), and it shows. Frames an arrangement asks for are applied
// once per serial. After every move and resize of a shown window the frame text goes back to the
// model, which saves it with the window state.
//
// The frame text is Qt's saved geometry of the window, in base64; it is opaque here and only
// compared for equality. On Wayland, where a program cannot place its windows, only the size
// comes back. Main thread only; a child of the window it keeps.
class WindowFrameKeeper final : public QObject {
public:
    static constexpr std::chrono::seconds revealDelay{1};

    WindowFrameKeeper(QWidget* window, std::shared_ptr<WindowFrameHost> model);
    ~WindowFrameKeeper() override;

    // The frame text of a window, and the frame a text gives (none for text that does not read).
    static std::string frameText(QWidget& window);
    // Whether a frame meets any of the screens' available areas.
    static bool meetsAScreen(const QRect& frame, const std::vector<QRect>& screenAreas);
    // A frame made to lie within a screen's available area: first cut to the area's size, then
    // moved in. A frame saved on a larger screen, or at a larger text size, fits the screen it
    // comes back on.
    static QRect fittedInto(const QRect& frame, const QRect& area);

    bool isHolding() const { return invisible_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void settle();
    void reveal();
    void report();
    void fitToScreen();
    void setFrame(const QRect& frame);
    static std::vector<QRect> screenAreas();

    QPointer<QWidget> window_;
    std::weak_ptr<WindowFrameHost> model_;
    ObservedRender* follower_ = nullptr;
    std::optional<int> arranged_;
    std::optional<std::string> applied_;
    bool invisible_ = false;
    bool reportQueued_ = false;
    QTimer* revealTimer_ = nullptr;
};

}  // namespace kestrow
