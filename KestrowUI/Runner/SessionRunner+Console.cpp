#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

namespace kestrow {

namespace {

// The two markers a terminal wraps a paste in; inside a paste, the end marker would let what
// follows it run as typed keys.
constexpr std::string_view pasteStart = "\x1b[200~";
constexpr std::string_view pasteEnd = "\x1b[201~";

bool isKeptControl(unsigned char character) { return character == '\t' || character == '\n'; }

}  // namespace

std::string SessionRunner::terminalSafeText(const std::string& text) {
    std::string withoutMarkers = text;
    for (std::string_view marker : {pasteStart, pasteEnd}) {
        for (auto at = withoutMarkers.find(marker); at != std::string::npos; at = withoutMarkers.find(marker)) {
            withoutMarkers.erase(at, marker.size());
        }
    }
    std::string safe;
    safe.reserve(withoutMarkers.size());
    for (unsigned char character : withoutMarkers) {
        if ((character < 0x20 && !isKeptControl(character)) || character == 0x7F) continue;
        safe.push_back(static_cast<char>(character));
    }
    return safe;
}

QCoro::Task<bool> SessionRunner::submit(SessionKey key, std::string text) {
    auto record = runningRecord(key);
    if (!record || record->hasEnded() || !services_.processes) co_return false;
    const std::string safe = terminalSafeText(text);
    const ExecutionID id = record->execution.id;
    if (record->execution.host.is<ExecutionHost::Tmux>()) {
        auto paste = [processes = services_.processes, id, safe] { return processes->paste(safe, id); };
        co_return co_await inBackground(paste);
    }
    auto found = io_.find(id);
    if (found == io_.end()) co_return false;
    Bytes bytes = bytesOf(pasteStart);
    const Bytes body = bytesOf(safe);
    bytes.insert(bytes.end(), body.begin(), body.end());
    const Bytes end = bytesOf(pasteEnd);
    bytes.insert(bytes.end(), end.begin(), end.end());
    co_return found->second->send(bytes);
}

}  // namespace kestrow
