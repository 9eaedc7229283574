#pragma once

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <string>

namespace kestrow::testing {

// Grabs go next to the test's output in the build folder, for a person to look at.
inline void saveImage(const QImage& image, const std::string& name) {
    const auto directory = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(directory);
    image.save(QString::fromStdString((directory / name).string()));
}

inline void saveGrab(QWidget& widget, const std::string& name) { saveImage(widget.grab().toImage(), name); }

}  // namespace kestrow::testing
