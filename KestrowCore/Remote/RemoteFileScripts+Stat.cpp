/*
 * Asks a remote machine for a file's stat and parses the answer into a FileStat. Two shell texts,
 * one for GNU find and one for BSD stat, define the same functions with the same return codes, so
 * scripts built on them need not know which tool answers. stat() wraps them in a request, and the
 * answer passes through parseStat(), statAnswer() and statRecord() to gnuStat() or bsdStat(). From
 * statAnswer() upwards nullopt means that nothing is there, and refusals or unreadable answers
 * throw; further down nullopt means that a record did not parse.
 */
#include "KestrowBase/Base64.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/ProjectFileError.h"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>

namespace kestrow::RemoteFileScripts {

namespace {

using namespace std::chrono_literals;

// ks_st returns 0 with ks_raw and ks_rec set, 1 when nothing is there, and 2 with the reason in
// ks_err. Errors are captured with the output and recognised by their endings, so the messages
// must be in untranslated English. When a link cannot be followed, the link itself is recorded.
// ks_post must print exactly the format of ks_raw, since ks_read compares them as strings, and
// ks_attrs must keep the order mode, group, links, owner that the save script takes as $1 to $4.
constexpr const char* gnuStatText =
    "ks_st() {\n"
    "  ks_raw=$(find -L -- \"$1\" -maxdepth 0 \\( -writable -printf w -o -printf - \\) -printf ' %y %Y %i %s %T@ %m %n "
    "%U %G' 2>&1)\n"
    "  case $ks_raw in\n"
    "    [w-]' '*) ;;\n"
    "    *': No such file or directory'|*': Not a directory'|*': Too many levels of symbolic links')\n"
    "      if [ ! -h \"$1\" ]; then\n"
    "        case $ks_raw in *': Too many levels of symbolic links') ks_err=$ks_raw; return 2 ;; esac\n"
    "        return 1\n"
    "      fi\n"
    "      ks_raw=$(find -P -- \"$1\" -maxdepth 0 -printf '- l L %i %s %T@ %m %n %U %G' 2>/dev/null)\n"
    "      case $ks_raw in '- '*) ;; *) return 1 ;; esac ;;\n"
    "    *) ks_err=${ks_raw:-it could not be looked at}; return 2 ;;\n"
    "  esac\n"
    "  ks_lk=-\n"
    "  if [ -h \"$1\" ]; then ks_lk=$(readlink -- \"$1\" 2>/dev/null | ks_b64); [ -n \"$ks_lk\" ] || ks_lk=-; fi\n"
    "  ks_rec=\"$ks_raw $ks_lk\"\n"
    "}\n"
    "ks_post() { find -L -- \"$1\" \"$2\" -maxdepth 0 \\( -writable -printf w -o -printf - \\) -printf ' %y %Y %i %s %T@ "
    "%m %n %U %G\\n' 2>/dev/null; }\n"
    "ks_attrs() { find -- \"$1\" -maxdepth 0 -printf '%m %G %n %U' 2>/dev/null; }\n";

// The leading o tells a record from an error message, and bsdStat() insists on it. The test -w
// supplies the write flag in front, which makes the size the fourth field of the raw record.
// ks_post gives its first file a fixed dash instead, as ks_read takes only the size from that
// line.
constexpr const char* bsdStatText =
    "ks_st() {\n"
    "  ks_raw=$(stat -L -f 'o%p %i %z %Fm %Lp %l %u %g' -- \"$1\" 2>&1)\n"
    "  case $ks_raw in\n"
    "    o*) ;;\n"
    "    *': No such file or directory'|*': Not a directory'|*': Too many levels of symbolic links')\n"
    "      if [ ! -h \"$1\" ]; then\n"
    "        case $ks_raw in *': Too many levels of symbolic links') ks_err=$ks_raw; return 2 ;; esac\n"
    "        return 1\n"
    "      fi\n"
    "      ks_raw=$(stat -f 'o%p %i %z %Fm %Lp %l %u %g' -- \"$1\" 2>/dev/null)\n"
    "      case $ks_raw in o*) ;; *) return 1 ;; esac ;;\n"
    "    *) ks_err=${ks_raw:-it could not be looked at}; return 2 ;;\n"
    "  esac\n"
    "  if [ -w \"$1\" ]; then ks_raw=\"w $ks_raw\"; else ks_raw=\"- $ks_raw\"; fi\n"
    "  ks_lk=-\n"
    "  if [ -h \"$1\" ]; then ks_lk=$(readlink -- \"$1\" 2>/dev/null | ks_b64); [ -n \"$ks_lk\" ] || ks_lk=-; fi\n"
    "  ks_rec=\"$ks_raw $ks_lk\"\n"
    "}\n"
    "ks_post() {\n"
    "  ks_pa=$(stat -L -f 'o%p %i %z %Fm %Lp %l %u %g' -- \"$1\" 2>/dev/null)\n"
    "  if ks_pb=$(stat -L -f 'o%p %i %z %Fm %Lp %l %u %g' -- \"$2\" 2>/dev/null); then\n"
    "    if [ -w \"$2\" ]; then ks_pb=\"w $ks_pb\"; else ks_pb=\"- $ks_pb\"; fi\n"
    "    printf '%s %s\\n%s\\n' - \"$ks_pa\" \"$ks_pb\"\n"
    "  else\n"
    "    printf '%s %s\\n' - \"$ks_pa\"\n"
    "  fi\n"
    "}\n"
    "ks_attrs() { stat -f '%Lp %g %l %u' -- \"$1\" 2>/dev/null; }\n";

// Whole texts only: an optional sign, then digits in the base.
template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
    // from_chars takes no leading plus, so one is removed here and a second one fails. A value too
    // large for T also gives nullopt: 200000 in base 8 is 65536, which does not fit 16 bits.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    if constexpr (std::is_unsigned_v<T>) {
        if (text.front() == '-') return std::nullopt;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Two spaces in a row yield an empty field and so change the count. An empty record still yields
// one field, which statRecord() relies on when it calls back().
std::vector<std::string> spaceFields(std::string_view record) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = record.find(' ', start);
        fields.emplace_back(record.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return fields;
        start = at + 1;
    }
}

// With -L, find reports the type l only for a link it cannot follow, hence brokenLink. A value
// comes back for any input, so gnuStat() may dereference it unchecked.
std::optional<FileStat::Kind> gnuKind(std::string_view type) {
    if (type == "f") return FileStat::Kind::file;
    if (type == "d") return FileStat::Kind::folder;
    if (type == "l") return FileStat::Kind::brokenLink;
    return FileStat::Kind::other;
}

}  // namespace

std::string statFunctions(const RemoteFileDialect& dialect) {
    return dialect.flavour == RemoteFileDialect::Flavour::bsd ? bsdStatText : gnuStatText;
}

std::string statAnswerFunction() {
    return "ks_stat() {\n"
           "  ks_st \"$1\"\n"
           "  case $? in 0) printf 'stat\\t%s\\n' \"$ks_rec\" ;; 2) printf 'denied\\t%s\\n' \"$(printf '%s' \"$ks_err\" | "
           "ks_b64)\" ;; *) printf 'none\\n' ;; esac\n"
           "}\n";
}

RemoteFileRequest<std::optional<FileStat>> stat(const std::string& path, const RemoteFileDialect& dialect) {
    checkAbsolute(path);
    std::string body = prelude() + statFunctions(dialect) + statAnswerFunction();
    body += "ks_stat " + shellWord(path) + "\nprintf 'end\\n'";
    return {RemoteScript::make(std::move(body), startMark()), 15s, 65'536, std::nullopt,
            [dialect](const RemoteRunResult& result) { return parseStat(result, dialect); }};
}

std::optional<FileStat> parseStat(const RemoteRunResult& result, const RemoteFileDialect& dialect) {
    const std::vector<Bytes> lines = completeLines(result.output);
    // The end line shows that the script ran to its last step. An answer of nothing but end passes
    // here and is then refused by statAnswer().
    if (lines.empty() || viewOf(lines.back()) != "end") throw ProjectFileError::failed("the stat stopped part way");
    return statAnswer(text::validUtf8(viewOf(lines.front())), dialect);
}

std::optional<FileStat> statAnswer(const std::string& line, const RemoteFileDialect& dialect) {
    if (line == "none") return std::nullopt;
    if (line == "denied") throw ProjectFileError::failed("Permission denied");
    if (line.starts_with("denied\t")) throw ProjectFileError::failed(deniedWords(line));
    if (line.starts_with("stat\t")) {
        // A record that does not parse falls through to the throw, so it is not mistaken for an
        // absent file.
        if (auto stat = statRecord(line.substr(5), dialect)) return stat;
    }
    throw ProjectFileError::failed("the stat did not read");
}

std::optional<FileStat> statRecord(const std::string& record, const RemoteFileDialect& dialect) {
    std::vector<std::string> fields = spaceFields(record);
    std::optional<std::string> link;
    // The last field is the link's target in base64, or a dash for none. A link that was followed
    // thus has the kind of the file it leads to and a linkTarget as well.
    if (fields.back() != "-") {
        const std::optional<Bytes> decoded = base64::decode(fields.back());
        if (!decoded) return std::nullopt;
        Bytes bytes = *decoded;
        // readlink's closing newline was encoded along with the target. Just one is removed, so a
        // target whose name ends in a newline keeps its own.
        if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
        link = text::validUtf8(viewOf(bytes));
    }
    if (dialect.flavour == RemoteFileDialect::Flavour::gnu) {
        if (fields.size() != 11) return std::nullopt;
        fields.pop_back();
        return gnuStat(fields, link);
    }
    // One flag, eight stat values and the link make ten. bsdStat() gets the eight without a uid,
    // so the isWritable and linkTarget it sets are provisional and replaced below.
    if (fields.size() != 10) return std::nullopt;
    auto stat = bsdStat(std::vector<std::string>(fields.begin() + 1, fields.begin() + 9), std::nullopt, {});
    if (!stat) return std::nullopt;
    stat->linkTarget = link;
    stat->isWritable = fields.front() == "w";
    return stat;
}

std::optional<FileStat> gnuStat(const std::vector<std::string>& fields, std::optional<std::string> link) {
    if (fields.size() != 10) return std::nullopt;
    std::array<std::string_view, 10> views;
    // The views point into fields, which outlives the call.
    for (std::size_t index = 0; index < views.size(); ++index) views[index] = fields[index];
    return gnuStat(std::span<const std::string_view>(views), std::move(link));
}

std::optional<FileStat> gnuStat(std::span<const std::string_view> fields, std::optional<std::string> link) {
    if (fields.size() != 10) return std::nullopt;
    const auto inode = number<std::uint64_t>(fields[3]);
    const auto size = number<std::int64_t>(fields[4]);
    const auto modified = fileTime(fields[5]);
    // The mode is printed in octal: 644 becomes 0644, and 4755 keeps its set-id bit under the mask
    // below.
    const auto mode = number<std::uint16_t>(fields[6], 8);
    const auto links = number<std::int64_t>(fields[7]);
    const auto owner = number<std::uint32_t>(fields[8]);
    const auto group = number<std::uint32_t>(fields[9]);
    if (!inode || !size || !modified || !mode || !links || !owner || !group) return std::nullopt;
    return FileStat{*gnuKind(fields[1]), std::move(link), *inode, *size, *modified,
                    static_cast<std::uint16_t>(*mode & 07777), *links, *owner, *group, fields[0] == "w"};
}

// With a uid, write permission is worked out from the mode bits; without one it stays false for
// the caller to fill in. Fields past the eighth are ignored.
std::optional<FileStat> bsdStat(const std::vector<std::string>& fields, std::optional<std::uint32_t> uid,
                                const std::set<std::uint32_t>& groups) {
    if (fields.size() < 8 || !fields[0].starts_with('o') || fields[0].size() < 2) return std::nullopt;
    const auto raw = number<std::uint32_t>(std::string_view(fields[0]).substr(1), 8);
    const auto inode = number<std::uint64_t>(fields[1]);
    const auto size = number<std::int64_t>(fields[2]);
    const auto modified = fileTime(fields[3]);
    const auto mode = number<std::uint16_t>(fields[4], 8);
    const auto links = number<std::int64_t>(fields[5]);
    const auto owner = number<std::uint32_t>(fields[6]);
    const auto group = number<std::uint32_t>(fields[7]);
    if (!raw || !inode || !size || !modified || !mode || !links || !owner || !group) return std::nullopt;
    FileStat stat;
    // The top bits of the raw mode carry the type: o100644 gives 0100000, a file, and o40755 gives
    // 0040000, a folder.
    switch (*raw & 0170000) {
    case 0120000: stat.kind = FileStat::Kind::brokenLink; break;
    case 0100000: stat.kind = FileStat::Kind::file; break;
    case 0040000: stat.kind = FileStat::Kind::folder; break;
    default: stat.kind = FileStat::Kind::other;
    }
    if (stat.kind == FileStat::Kind::brokenLink) stat.linkTarget = "";
    stat.inode = *inode;
    stat.size = *size;
    stat.modified = *modified;
    stat.permissions = static_cast<std::uint16_t>(*mode & 07777);
    stat.linkCount = *links;
    stat.owner = *owner;
    stat.group = *group;
    if (!uid) {
        stat.isWritable = false;
    } else if (*uid == 0) {
        stat.isWritable = true;
    } else if (*uid == *owner) {
        // The first class that matches decides alone: an owner facing mode 0464 may not write,
        // even though the group bits would allow it.
        stat.isWritable = (stat.permissions & 0200) != 0;
    } else if (groups.contains(*group)) {
        stat.isWritable = (stat.permissions & 0020) != 0;
    } else {
        stat.isWritable = (stat.permissions & 0002) != 0;
    }
    return stat;
}

// Parses seconds with an optional fraction. The nanoseconds of the result stay between 0 and
// 999999999, so the sign is carried by the seconds alone.
std::optional<FileTime> fileTime(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    // Digits only, because number() would take another sign and let -+5 through.
    if (whole.empty() || whole.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto seconds = number<std::int64_t>(whole);
    if (!seconds || *seconds > FileTime::maximumSeconds) return std::nullopt;
    std::int32_t nanoseconds = 0;
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        if (fraction.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        // The first nine digits, padded with zeros on the right.
        for (std::size_t index = 0; index < 9; ++index) {
            // 12.5 gives 500000000. Digits past the ninth are dropped, not rounded, and a point
            // with nothing after it counts as zero.
            nanoseconds = nanoseconds * 10 + (index < fraction.size() ? fraction[index] - '0' : 0);
        }
    }
    if (!negative) return FileTime{*seconds, nanoseconds};
    if (nanoseconds == 0) return FileTime{-*seconds, 0};
    // A negative time with a fraction borrows a second: -1.25 becomes -2 seconds and 750000000
    // nanoseconds.
    return FileTime{-*seconds - 1, 1'000'000'000 - nanoseconds};
}

// Reduces a denied line to its bare reason. A line without a tab, text that does not decode and
// text that is blank after trimming all end as the default words.
std::string deniedWords(const std::string& line) {
    const std::size_t tab = line.find('\t');
    const std::string encoded = tab == std::string::npos ? "" : line.substr(tab + 1);
    const std::optional<Bytes> decoded = base64::decode(encoded);
    std::string text = decoded ? text::validUtf8(viewOf(*decoded)) : "";
    // The last colon and space is used because a path may contain one too: "cat: /srv/a: b:
    // Permission denied" keeps only "Permission denied".
    const std::size_t last = text.rfind(": ");
    if (last != std::string::npos) text = text.substr(last + 2);
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) ++first;
    text = text.substr(first);
    return text.empty() ? "Permission denied" : text;
}

}  // namespace kestrow::RemoteFileScripts
