#include "KestrowCore/Remote/RemoteWatchPattern.h"

namespace kestrow {

std::string RemoteWatchPattern::directory() const {
    if (folder.empty() || folder == ".") return root;
    return root + "/" + folder;
}

std::string_view RemoteWatchPattern::rawValue(Kind kind) {
    switch (kind) {
    case Kind::appendOnly: return "appendOnly";
    case Kind::small: return "small";
    case Kind::whole: return "whole";
    }
    return "";
}

std::optional<RemoteWatchPattern::Kind> RemoteWatchPattern::kindOf(std::string_view raw) {
    for (const Kind kind : {Kind::appendOnly, Kind::small, Kind::whole}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

}  // namespace kestrow
