#include "KestrowCore/Remote/RemoteAttachCommand.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/RemoteScript.h"

#include <utf8proc.h>

namespace kestrow::RemoteAttachCommand {

namespace {

bool isPlainCharacter(char32_t c) {
    static constexpr std::u32string_view marks = U"@%+=:,./-_";
    if (marks.find(c) != std::u32string_view::npos) return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool isPlain(std::string_view word) {
    if (word.empty() || word.front() == '=') return false;
    const std::optional<std::vector<char32_t>> points = text::codePoints(word);
    if (!points) return false;
    for (char32_t c : *points) {
        if (!isPlainCharacter(c)) return false;
    }
    return true;
}

std::string remoteWord(std::string_view word) {
    if (isPlain(word)) return std::string(word);
    return RemoteQuoting::singleQuoted(RemoteQuoting::singleQuoted(word));
}

std::string make(std::string_view destination, std::string_view tmux, std::string_view socket, std::string_view home,
                 std::string_view session) {
    const std::string destinationWord =
        isPlain(destination) ? std::string(destination) : RemoteQuoting::singleQuoted(destination);
    std::string socketWord = remoteWord(socket);
    if (!home.empty() && socket.size() > home.size() + 1 && socket.starts_with(home) && socket[home.size()] == '/') {
        const std::string_view rest = socket.substr(home.size() + 1);
        if (isPlain(rest)) socketWord = "\\~/" + std::string(rest);
    }
    return text::joined({"ssh", "-t", destinationWord, remoteWord(tmux), "-u", "-S", socketWord, "attach", "-t",
                         remoteWord(session)},
                        " ");
}

}  // namespace kestrow::RemoteAttachCommand
