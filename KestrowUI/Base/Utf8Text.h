#pragma once

#include <QString>

#include <string>

namespace kestrow {

// The core's UTF-8 text as Qt's string; short, as the views write it in every label.
inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace kestrow
