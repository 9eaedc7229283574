#pragma once

#include "tests/KestrowUI/Base/Settles.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QCoreApplication>
#include <QLabel>

#include <chrono>
#include <functional>
#include <string>

namespace kestrow::testing {

// What the settings views' tests share besides settles: a label's text, and a grab once drawn.
inline std::string text(const QLabel* label) { return label->text().toStdString(); }

// A grab of the view as it is once the loop has drawn it.
inline void save(QWidget& widget, const std::string& name) {
    QCoreApplication::processEvents();
    saveGrab(widget, name);
}

}  // namespace kestrow::testing
