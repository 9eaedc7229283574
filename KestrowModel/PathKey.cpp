#include "KestrowModel/PathKey.h"

namespace kestrow {

std::string pathKey(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() >= 2 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace kestrow
