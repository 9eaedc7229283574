/*
 * Asks a machine about one folder with a short shell script and reads the line it prints back into
 * an answer. The path goes in quoted ahead of a fixed body, and the reader matches the words that
 * body prints, so the two must change together. A run that failed instead has its error worded by
 * reasonOf.
 */
#include "KestrowCore/Remote/RemoteFolderQuestion.h"

#include "KestrowModel/RemoteError.h"

namespace kestrow::RemoteFolderQuestion {

namespace {

// Only an ls error naming a missing file, or no error at all because the path is something other
// than a folder, prints no; any other error prints unknown. LC_ALL=C keeps the message in the
// English that the pattern expects.
constexpr const char* body = R"KS(
case "$ks_p" in
"~") ks_p=$HOME ;;
"~/"*) ks_p=$HOME/${ks_p#"~/"} ;;
esac
if [ -d "$ks_p" ]; then
  if cd -- "$ks_p" 2>/dev/null; then
    printf 'yes\t%s\n' "$(pwd)"
  else
    printf 'unknown\tit cannot be entered\n'
  fi
else
  ks_e=$(LC_ALL=C ls -d -- "$ks_p" 2>&1 >/dev/null)
  case "$ks_e" in
  "" | *"No such file or directory"*) printf 'no\n' ;;
  *) printf 'unknown\t%s\n' "$(printf '%s' "$ks_e" | tr '\t\n\r' '   ')" ;;
  esac
fi)KS";

// Only line breaks are cut, so a folder name that ends in a blank keeps it.
std::string trimmedLineBreaks(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == '\n' || text[start] == '\r')) ++start;
    return text.substr(start);
}

}  // namespace

RemoteScript script(const std::string& path) {
    return RemoteScript::make("ks_p=" + RemoteQuoting::singleQuoted(path) + body, RemoteToken::make("KESTROW_"));
}

RemoteFolderAnswer answer(const Bytes& output, const std::string& machineName) {
    const std::string text = trimmedLineBreaks(stringOf(output));
    if (text == "no") return RemoteFolderAnswer::missing();
    if (text.rfind("yes\t", 0) == 0) return RemoteFolderAnswer::exists(text.substr(4));
    if (text.rfind("unknown\t", 0) == 0) return RemoteFolderAnswer::unknown(text.substr(8));
    return RemoteFolderAnswer::unknown(machineName + " answered something Moorwick can't read");
}

std::string reasonOf(const std::exception& error) {
    if (const auto* remote = dynamic_cast<const RemoteError*>(&error)) {
        switch (remote->kind()) {
            case RemoteError::Kind::unreachable:
            case RemoteError::Kind::refused:
            case RemoteError::Kind::unreadable: return remote->text();
            case RemoteError::Kind::timedOut: return RemoteError::noAnswer(remote->after());
            case RemoteError::Kind::notConnected: return "not connected";
        }
    }
    return error.what();
}

}  // namespace kestrow::RemoteFolderQuestion
