/*
 * Makes the key for sessions without a project and reads saved group texts back into keys.
 */
#include "KestrowUI/Sessions/ProjectGroup.h"

#include <QString>
#include <QUrl>

namespace kestrow {

ProjectKey ProjectGroup::noProjectID() { return ProjectKey(std::nullopt, "kestrow:no-project"); }

std::optional<ProjectKey> ProjectGroup::savedID(std::string_view text) {
    if (text == noProjectID().rawValue()) {
        return noProjectID();
    }
    // A text that starts this way but is no valid local URL falls through to the raw-value
    // reading.
    if (text.starts_with("file:")) {
        QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        if (url.isValid() && url.isLocalFile()) {
            return ProjectKey(std::nullopt, ProjectKey::canonical(url.toLocalFile().toStdString()));
        }
    }
    return ProjectKey::fromRawValue(text);
}

}  // namespace kestrow
