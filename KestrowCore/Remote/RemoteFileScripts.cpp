/*
 * Supplies the shell fragments and byte parsers from which remote file scripts are put together.
 * The fragments pass values through shared ks_ variables and call one another's functions, so
 * order counts: the prelude goes first, and the resolver before the checks that use it. Paths are
 * checked and quoted here before they become shell text, and protected places are compared in
 * resolved form. On the way back, output is cut at NULs, line ends or a token, and unfinished ends
 * are dropped or marked.
 */
#include "KestrowCore/Remote/RemoteFileScripts.h"

#include "KestrowBase/Sha256.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/ProjectFileSystem.h"

#include <algorithm>
#include <fmt/format.h>

namespace kestrow::RemoteFileScripts {

namespace {

// Bytes after the last terminator are left out, since they may be a piece cut short: "a\0b\0c"
// gives "a" and "b". Empty parts between two terminators are kept.
std::vector<Bytes> terminatedParts(const Bytes& data, std::uint8_t terminator) {
    std::vector<Bytes> parts;
    auto start = data.begin();
    for (auto at = data.begin(); at != data.end(); ++at) {
        if (*at != terminator) continue;
        parts.emplace_back(start, at);
        start = at + 1;
    }
    return parts;
}

// As the refusals quote a path: a backslash also before a single quote.
std::string quotedPath(const std::string& path) {
    std::string quoted;
    for (char c : quotedForRefusal(path)) {
        if (c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::vector<Bytes> nulParts(const Bytes& data) {
    return terminatedParts(data, 0);
}

std::vector<Bytes> completeLines(const Bytes& data) {
    return terminatedParts(data, '\n');
}

// There is one piece more than there are separators, so even empty data gives one piece and
// front() is valid. The separator must not be empty, or the search would not move on.
std::vector<Bytes> split(const Bytes& data, std::string_view separator) {
    std::vector<Bytes> pieces;
    const std::string_view text = viewOf(data);
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(bytesOf(text.substr(start, at - start)));
        start = at + separator.size();
    }
    pieces.push_back(bytesOf(text.substr(start)));
    return pieces;
}

// A record is count fields, each with the token before it, then the token and a line end. With
// count 2, "TaTbT\nTcTdT\n" splits into "", a, b, "\n", c, d, "\n"; reading starts at 1 and moves
// on by 3, giving (a, b) and (c, d). An incomplete or misshapen record sets partial and keeps the
// records before it.
TokenRecords tokenRecords(const Bytes& data, std::string_view token, std::size_t count) {
    if (data.empty()) return {};
    const std::vector<Bytes> pieces = split(data, token);
    // Something stands before the first token, so the output does not have the expected form and
    // none of it is used.
    if (!pieces.front().empty()) return {{}, true};
    TokenRecords result;
    std::size_t at = 1;
    while (at < pieces.size()) {
        if (pieces.size() - at < count + 1 || pieces[at + count] != Bytes{'\n'}) {
            result.partial = true;
            return result;
        }
        result.records.emplace_back(pieces.begin() + static_cast<std::ptrdiff_t>(at),
                                    pieces.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count + 1;
    }
    return result;
}

// Expects the message in ks_e and ks_b64 from the prelude. As base64 without line breaks, a
// message of several lines still fits the one answer line.
const char* const deniedAnswer = "printf 'denied\\t%s\\n' \"$(printf '%s' \"$ks_e\" | ks_b64)\"";

// The C locale makes the tools and patterns work on bytes and keeps messages untranslated. tr
// joins the output of a base64 that wraps its lines.
std::string prelude() {
    return "LC_ALL=C; export LC_ALL\n"
           "ks_nl='\n"
           "'\n"
           "ks_tab='\t'\n"
           "ks_b64() { base64 | tr -d '\\n'; }\n";
}

std::string shellWord(std::string_view text) {
    return RemoteQuoting::singleQuoted(text);
}

void checkAbsolute(const std::string& path) {
    if (path.starts_with('/') && path.find('\0') == std::string::npos) return;
    throw ProjectFileError::failed(quotedPath(path) + " is not an absolute path");
}

// Walks the parts after the leading slash. "/a/" gives "a" and then an empty part, so a closing
// slash is refused, as are "/", "/a//b" and "/a/../b".
void checkPlain(const std::string& path) {
    checkAbsolute(path);
    std::size_t start = 1;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view part = std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") {
            throw ProjectFileError::failed(quotedPath(path) + " is not a plain path to a file");
        }
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

// Builds a pattern for a shell case. Folding turns "/Srv-1" into '/'[sS][rR][vV]'-1': letters
// become pairs, and the rest stays quoted so that a * or ? in a name is no wildcard. Only ASCII
// letters fold.
std::string patternLiteral(std::string_view text, bool foldingCase) {
    if (!foldingCase) return shellWord(text);
    std::string pattern, pending;
    for (char c : text) {
        if (!isAsciiLetter(c)) {
            pending += c;
            continue;
        }
        if (!pending.empty()) pattern += shellWord(pending);
        pending.clear();
        const char lower = static_cast<char>(c | 0x20);
        pattern += fmt::format("[{}{}]", lower, static_cast<char>(lower & ~0x20));
    }
    if (!pending.empty()) pattern += shellWord(pending);
    return pattern;
}

// A root gives two patterns, itself and everything below it, because * in a case also matches
// slashes. Roots that are not absolute are skipped, and "/" covers every absolute path.
std::string protectedPatterns(const std::vector<std::string>& roots, bool foldingCase) {
    std::vector<std::string> patterns;
    for (const std::string& given : roots) {
        if (!given.starts_with('/')) continue;
        if (given == "/") {
            patterns.emplace_back("/*");
            continue;
        }
        const std::string root = FilePathText::trimmed(given);
        if (root == "/") {
            patterns.emplace_back("/*");
            continue;
        }
        patterns.push_back(patternLiteral(root, foldingCase));
        patterns.push_back(patternLiteral(root, foldingCase) + "/*");
    }
    // A case needs some pattern; this one has no leading slash, so no absolute path matches it.
    if (patterns.empty()) return "'\\nnothing protected'";
    return fmt::format("{}", fmt::join(patterns, "|"));
}

std::string resolveFunction(const RemoteFileDialect& dialect) {
    // Command substitution strips line ends, which would shorten a path that ends in one. The
    // added dot prevents that, and ks_canon then cuts off exactly the tool's line end and the dot.
    const char* canon = dialect.resolver == RemoteFileTools::Resolver::realpath
                            ? "  ks_r=$(realpath -- \"$1\" 2>/dev/null && printf .) || return 1\n"
                            : "  ks_r=$(readlink -f -- \"$1\" 2>/dev/null && printf .) || return 1\n";
    // A plain absolute path none of whose leading parts is a link is already resolved, and the
    // shell's own tests say so without starting a program. Where names fold case the resolver
    // still runs: it may answer with the case the name is stored in.
    const char* plain = dialect.isCaseSensitive
                            ? "  case $1 in /*/|*//*|*/./*|*/../*|*/.|*/..) ;; /?*)\n"
                              "    ks_lp=$1\n"
                              "    while [ -n \"$ks_lp\" ] && [ ! -h \"$ks_lp\" ]; do ks_lp=${ks_lp%/*}; done\n"
                              "    if [ -z \"$ks_lp\" ]; then ks_r=$1; return 0; fi ;;\n"
                              "  esac\n"
                            : "";
    // When the resolver fails, ks_resolve moves the last name into ks_sfx and tries the parent,
    // then puts the names back: with /data a link to /srv, "/data/new/a" becomes "/srv/new/a" even
    // if new is missing. Success therefore does not prove that the path exists. A link the
    // resolver cannot finish is followed by hand, and 64 rounds bound link loops.
    return std::string("ks_canon() {\n") + canon +
           "  ks_r=${ks_r%??}\n"
           "  [ -n \"$ks_r\" ]\n"
           "}\n"
           "ks_resolve() {\n" + plain +
           "  ks_q=$1; ks_sfx=; ks_hops=0\n"
           "  while [ \"$ks_hops\" -lt 64 ]; do\n"
           "    ks_hops=$((ks_hops + 1))\n"
           "    if ks_canon \"$ks_q\"; then\n"
           "      [ -z \"$ks_sfx\" ] || ks_r=${ks_r%/}$ks_sfx\n"
           "      return 0\n"
           "    fi\n"
           "    if [ -h \"$ks_q\" ]; then\n"
           "      ks_l=$(readlink -- \"$ks_q\" 2>/dev/null && printf .) || return 1\n"
           "      ks_l=${ks_l%??}\n"
           "      case $ks_l in /*) ks_q=$ks_l ;; *) ks_q=${ks_q%/*}/$ks_l ;; esac\n"
           "      continue\n"
           "    fi\n"
           "    case $ks_q in /?*) ;; *) return 1 ;; esac\n"
           "    ks_sfx=/${ks_q##*/}$ks_sfx\n"
           "    ks_q=${ks_q%/*}\n"
           "    [ -n \"$ks_q\" ] || ks_q=/\n"
           "  done\n"
           "  return 1\n"
           "}\n";
}

// Refuses an entry under a protected root and also one that contains such a root. Only the parent
// is resolved, so a link is judged by where it stands. It needs resolveFunction earlier in the
// script and overwrites ks_f, ks_h and ks_x.
std::string entryChecks(const std::string& path, const std::vector<std::string>& protectedRoots,
                        const RemoteFileDialect& dialect) {
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const bool folding = !dialect.isCaseSensitive;
    std::vector<std::string> held;
    for (const std::string& root : protectedRoots) {
        if (root.starts_with('/')) held.push_back(root);
    }
    // These two join only the containment test: entries inside the home folder may be changed, but
    // not the home folder itself or a folder above it.
    for (const auto& root : {dialect.home, dialect.kestrowFolder}) {
        if (root && root->starts_with('/')) held.push_back(*root);
    }
    const char* lower = "$(printf '%s' \"$ks_f\" | tr '[:upper:]' '[:lower:]')";
    std::string text = "ks_resolve " + shellWord(parent) + " || { printf 'denied\\t\\n'; exit 0; }\n";
    text += "ks_f=${ks_r%/}/" + shellWord(name) + "\n";
    text += "case $ks_f in */../*|*/./*) printf 'denied\\t\\n'; exit 0 ;; esac\n";
    text += "case $ks_f in " + protectedPatterns(protectedRoots, folding) + ") printf 'protected\\n'; exit 0 ;; esac\n";
    text += folding ? std::string("ks_h=") + lower + "\n" : "ks_h=$ks_f\n";
    // The slash added to ks_x makes whole names count. For the root /srv/data, the entries /srv
    // and /srv/data are held, while /srv/da is not.
    text += "ks_held() {\n"
            "  if ks_resolve \"$1\"; then ks_x=${ks_r%/}; else ks_x=${1%/}; fi\n";
    text += folding ? "  ks_x=$(printf '%s' \"$ks_x\" | tr '[:upper:]' '[:lower:]')\n" : "  :\n";
    text += "  case $ks_x/ in \"$ks_h\"/*) return 0 ;; esac\n"
            "  return 1\n"
            "}\n";
    if (held.empty()) text += "\n";
    for (const std::string& root : held) {
        text += "ks_held " + shellWord(root) + " && { printf 'protected\\n'; exit 0; }\n";
    }
    return text;
}

// Without head -z, NUL and line end trade places so that head counts records as lines, then trade
// back; line ends inside names survive.
std::string capNUL(std::int64_t count, const RemoteFileDialect& dialect) {
    if (dialect.headTakesNUL) return fmt::format("head -z -n {}", count);
    return fmt::format("tr '\\000\\n' '\\n\\000' | head -n {} | tr '\\000\\n' '\\n\\000'", count);
}

// With home "/srv/u", "/srv" is above it and "/sr" is not, thanks to the added slash. "/" is
// handled apart because it would become "//". An unknown home gives false.
bool isHomeOrAbove(const std::string& path, const std::optional<std::string>& home) {
    if (!home || home->empty()) return false;
    const std::string h = FilePathText::trimmed(*home), p = FilePathText::trimmed(path);
    if (h == p) return true;
    if (p == "/") return h.starts_with('/');
    return h.starts_with(p + "/");
}

std::string sha256(const Bytes& bytes) {
    return Sha256::hexDigest(std::span<const std::uint8_t>(bytes));
}

std::string grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    // Works from the right, so earlier commas do not shift later positions: 1234567 gets one at 4,
    // then at 1, giving "1,234,567". The signed index lets numbers under three digits skip the
    // loop.
    for (int index = static_cast<int>(digits.size()) - 3; index > 0; index -= 3) {
        digits.insert(static_cast<std::size_t>(index), ",");
    }
    return digits;
}

std::string startMark() {
    return RemoteToken::make("KESTROW_");
}

// The file arrives on standard input, so its name cannot appear in the output. sha256sum and
// shasum print the digest first, so the text is cut at the first space; openssl prints it last, so
// what follows the last space is kept.
std::string digestFunction(RemoteFileTools::Digest digest) {
    switch (digest) {
    case RemoteFileTools::Digest::sha256sum:
        return "ks_digest() { ks_h=$(sha256sum < \"$1\" 2>/dev/null) || return 1; ks_h=${ks_h%% *}; }\n";
    case RemoteFileTools::Digest::shasum:
        return "ks_digest() { ks_h=$(shasum -a 256 < \"$1\" 2>/dev/null) || return 1; ks_h=${ks_h%% *}; }\n";
    case RemoteFileTools::Digest::openssl:
        return "ks_digest() { ks_h=$(openssl dgst -sha256 < \"$1\" 2>/dev/null) || return 1; ks_h=${ks_h##* }; }\n";
    }
    return "";
}

}  // namespace kestrow::RemoteFileScripts
