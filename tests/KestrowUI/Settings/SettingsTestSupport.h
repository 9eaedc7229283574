#pragma once

#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/Eventually.h"

#include <QCoreApplication>
#include <QLabel>

#include <chrono>
#include <functional>
#include <string>

namespace kestrow::testing {

// What the settings views' tests share: waiting with the event loop turning, and a label's text.
inline bool settles(const std::function<bool()>& condition) {
    return eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    }, std::chrono::seconds(10));
}

inline std::string text(const QLabel* label) { return label->text().toStdString(); }

// A grab of the view as it is once the loop has drawn it.
inline void save(QWidget& widget, const std::string& name) {
    QCoreApplication::processEvents();
    saveGrab(widget, name);
}

}  // namespace kestrow::testing
