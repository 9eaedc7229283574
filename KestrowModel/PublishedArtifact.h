#pragma once

#include "KestrowBase/Time.h"

#include <optional>
#include <string>

namespace kestrow {

// A page a session published (or only opened) through the agent's artifact tool.
struct PublishedArtifact {
    std::string url{};    // the page's address
    std::string title{};  // never empty
    std::optional<Date> publishedAt{};
    bool opened = false;

    friend bool operator==(const PublishedArtifact&, const PublishedArtifact&) = default;
};

}  // namespace kestrow
