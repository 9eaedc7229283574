#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/SessionArtifact.h"

#include <vector>

namespace kestrow {

// What the status bar's artifact item needs of its window: the pages of the session in front,
// the time they are worded against, and opening or copying one. The window's model answers.
// Main thread only.
class ArtifactsHost {
public:
    virtual ~ArtifactsHost() = default;

    virtual std::vector<SessionArtifact> frontArtifacts() const = 0;
    virtual Date now() const = 0;
    virtual void openArtifact(const SessionArtifact& artifact) = 0;
    virtual void copyLink(const SessionArtifact& artifact) = 0;
};

}  // namespace kestrow
