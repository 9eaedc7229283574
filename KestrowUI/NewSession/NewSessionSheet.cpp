#include "KestrowUI/NewSession/NewSessionSheet.h"

#include <QDir>

namespace kestrow {

std::string NewSessionSheet::abbreviated(const std::filesystem::path& url) {
    return abbreviated(url, QDir::homePath().toStdString());
}

std::string NewSessionSheet::abbreviated(const std::filesystem::path& url, const std::string& homePath) {
    std::string home = homePath;
    while (home.size() > 1 && home.ends_with('/')) home.pop_back();
    const std::string path = url.native();
    if (home.empty() || home == "/" || !path.starts_with(home)) return path;
    const std::string rest = path.substr(home.size());
    if (!rest.empty() && !rest.starts_with('/')) return path;
    return "~" + rest;
}

}  // namespace kestrow
