#include "KestrowCore/Remote/RemoteWatchRecordParser.h"

#include "KestrowBase/RecordFields.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/RemoteScript.h"

#include <algorithm>
#include <charconv>

namespace kestrow {

namespace {

using records::decimal;

// The value after "<word>=" of the first field after the number that begins so.
std::optional<std::int64_t> tickValue(const std::vector<std::string>& fields, std::string_view word) {
    const std::string prefix = std::string(word) + "=";
    for (std::size_t index = 2; index < fields.size(); ++index) {
        if (fields[index].starts_with(prefix)) return decimal<std::int64_t>(std::string_view(fields[index]).substr(prefix.size()));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> generation(const std::string& field, std::string_view word) {
    const std::string prefix = std::string(word) + "=";
    if (!field.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = std::string_view(field).substr(prefix.size());
    if (digits.empty() || digits.front() == '-') return std::nullopt;
    return decimal<std::uint64_t>(digits);
}

}  // namespace

std::vector<RemoteWatchTick> RemoteWatchRecordParser::feed(const Bytes& chunk) {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    if (!hasStarted_) {
        std::optional<Bytes> after = RemoteScript::output(buffer_, startMark_);
        if (!after) {
            const std::size_t keep = startMark_.size() + 1;
            if (buffer_.size() > keep) buffer_.erase(buffer_.begin(), buffer_.end() - static_cast<std::ptrdiff_t>(keep));
            return {};
        }
        hasStarted_ = true;
        buffer_ = std::move(*after);
    }
    std::vector<RemoteWatchTick> ticks;
    auto start = buffer_.begin();
    while (true) {
        const auto lf = std::find(start, buffer_.end(), static_cast<std::uint8_t>('\n'));
        if (lf == buffer_.end()) break;
        const std::string_view line(reinterpret_cast<const char*>(buffer_.data()) + (start - buffer_.begin()),
                                    static_cast<std::size_t>(lf - start));
        start = lf + 1;
        if (const auto folder = folderOfEntryNamedInBytes(line)) {
            auto& unframed = pendingWatched_.unframed;
            if (std::find(unframed.begin(), unframed.end(), *folder) == unframed.end()) unframed.push_back(*folder);
            continue;
        }
        if (auto tick = take(text::validUtf8(line))) ticks.push_back(std::move(*tick));
    }
    buffer_.erase(buffer_.begin(), start);
    return ticks;
}

std::optional<std::string> RemoteWatchRecordParser::folderOfEntryNamedInBytes(std::string_view line) {
    if (!(line.starts_with("+dir\t") || line.starts_with("-dir\t"))) return std::nullopt;
    if (text::isValidUtf8(line)) return std::nullopt;
    std::string_view path = line.substr(5);
    path = path.substr(0, path.find('\t'));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (slash == 0) return std::string("/");
    const std::string_view folder = path.substr(0, slash);
    if (!text::isValidUtf8(folder)) return std::nullopt;
    return std::string(folder);
}

std::optional<RemoteWatchTick> RemoteWatchRecordParser::take(const std::string& line) {
    const std::vector<std::string> fields = records::splitAt(line, '\t');
    if (fields.front() == "#tick") {
        std::optional<RemoteWatchTick> tick = tickOf(fields);
        if (!tick) ++malformedLines_;
        resetPending();
        return tick;
    }
    if (fields.front().empty() || !record(fields)) ++malformedLines_;
    return std::nullopt;
}

bool RemoteWatchRecordParser::record(const std::vector<std::string>& fields) {
    const std::string& tag = fields.front();
    const std::size_t count = fields.size();
    const auto watchedSection = [](const std::string& text) {
        const auto section = RemoteWatchSections::fromRawValue(text);
        return section && RemoteWatchSections::isWatched(*section) ? section : std::nullopt;
    };
    if (tag.front() == '+' || tag.front() == '-') {
        const auto section = RemoteWatchSections::fromRawValue(std::string_view(tag).substr(1));
        if (!section) return false;
        if (tag.front() == '+' && count == 3) {
            pending_.push_back(RemoteWatchChange::set(*section, fields[1], fields[2]));
            return true;
        }
        if (tag.front() == '-' && count == 2) {
            pending_.push_back(RemoteWatchChange::removed(*section, fields[1]));
            return true;
        }
        return false;
    }
    if (tag.front() != '#' || count < 2 || fields[1].empty()) return false;
    if (tag == "#denied" && count == 2) {
        pendingDenied_.push_back(fields[1]);
    } else if (tag == "#denied" && count == 3 && watchedSection(fields[2])) {
        (*watchedSection(fields[2]) == RemoteWatchSection::dir ? pendingWatched_.deniedFolders : pendingWatched_.deniedFiles)
            .push_back(fields[1]);
    } else if (tag == "#folder" && count == 2) {
        pendingFolders_.push_back(fields[1]);
    } else if (tag == "#resolved" && count == 3 && !fields[2].empty()) {
        pendingResolved_[fields[1]] = fields[2];
    } else if (tag == "#unwatched" && count == 3 && watchedSection(fields[2])) {
        (*watchedSection(fields[2]) == RemoteWatchSection::dir ? pendingWatched_.unwatchedFolders
                                                               : pendingWatched_.unwatchedFiles)
            .push_back(fields[1]);
    } else if ((tag == "#dirbase" || tag == "#dircount") && count == 3) {
        const auto number = decimal<std::int64_t>(fields[2]);
        if (!number || *number < 0) return false;
        (tag == "#dirbase" ? pendingWatched_.baselines : pendingWatched_.counts)[fields[1]] = *number;
    } else if (tag == "#dirmissing" && count == 2) {
        pendingWatched_.missing.push_back(fields[1]);
    } else {
        return false;
    }
    return true;
}

std::optional<RemoteWatchTick> RemoteWatchRecordParser::tickOf(const std::vector<std::string>& fields) {
    const std::size_t count = fields.size();
    if (count != 5 && count != 6 && count != 8) return std::nullopt;
    const auto number = decimal<std::int64_t>(fields[1]);
    const auto full = tickValue(fields, "full");
    const auto complete = tickValue(fields, "complete");
    const auto dropped = tickValue(fields, "dropped");
    // Ticks count from 1 and the flags are 0 or 1: anything else did not come from the script, and
    // the watch state subtracts tick numbers.
    if (!number || !full || !complete || !dropped || *number < 1 || *full < 0 || *full > 1 || *complete < 0 ||
        *complete > 1 || *dropped < 0) {
        return std::nullopt;
    }
    RemoteWatchTick tick;
    if (count >= 6) {
        if (!fields[5].starts_with("failed=")) return std::nullopt;
        std::string_view names = std::string_view(fields[5]).substr(7);
        while (!names.empty()) {
            const std::size_t comma = names.find(',');
            const std::string_view name = names.substr(0, comma);
            if (!name.empty()) {
                const auto section = RemoteWatchSections::fromRawValue(name);
                if (!section) return std::nullopt;
                tick.failed.insert(*section);
            }
            if (comma == std::string_view::npos) break;
            names.remove_prefix(comma + 1);
        }
        if (tick.failed.empty() != (*complete == 1)) return std::nullopt;
    } else if (*complete != 1) {
        tick.failed.insert(RemoteWatchSections::all.begin(), RemoteWatchSections::all.end());
    }
    if (count == 8) {
        const auto dirs = generation(fields[6], "dirs");
        const auto files = generation(fields[7], "files");
        if (!dirs || !files) return std::nullopt;
        RemoteWatchedTick watched = pendingWatched_;
        watched.dirsGeneration = *dirs;
        watched.filesGeneration = *files;
        tick.watched = std::move(watched);
    }
    tick.number = *number;
    tick.isFull = *full == 1;
    tick.isComplete = *complete == 1;
    tick.dropped = *dropped;
    tick.changes = pending_;
    tick.denied = pendingDenied_;
    tick.folders = pendingFolders_;
    tick.resolved = pendingResolved_;
    return tick;
}

void RemoteWatchRecordParser::resetPending() {
    pending_.clear();
    pendingDenied_.clear();
    pendingFolders_.clear();
    pendingResolved_.clear();
    pendingWatched_ = RemoteWatchedTick{};
}

}  // namespace kestrow
