/*
 * Pins the exact shell text built for remote machines and the behaviour of the stream that carries
 * output back. Quoting comes in two forms: a word for a login shell in a terminal is refused when
 * it holds a character that shells treat differently inside single quotes, while script words
 * escape a single quote and go through. A script prints a mark before its answer, and the reader
 * drops what comes up to that mark. The channel tests cover the buffer between a producer that
 * yields chunks and a consumer that takes them with next().
 */
#include "KestrowModel/Command.h"
#include "KestrowModel/RemoteChannel.h"
#include "KestrowModel/RemoteScript.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Task.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kestrow {
namespace {

using Kind = RemoteQuoting::Refusal::Kind;

TEST(RemoteScriptTests, TerminalWordsRefuseTheFirstCharacterNoLoginShellTakesInSingleQuotes) {
    struct Case {
        std::string word;
        std::optional<Kind> refusal;
    };
    // When a word holds several refused characters, the first one decides: "!'" is refused for the
    // exclamation mark, not for the quote. The NUL case passes its length of 3, since a plain
    // literal would end at the NUL and leave just "a".
    const Case cases[] = {
        {"", std::nullopt},
        {"$HOME and spaces", std::nullopt},
        {"it's", Kind::singleQuote},
        {"a\\b", Kind::backslash},
        {"hi!", Kind::exclamationMark},
        {"a\rb", Kind::lineBreak},
        {"a\nb", Kind::lineBreak},
        {std::string("a\0b", 3), Kind::nul},
        {"!'", Kind::exclamationMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const auto refusal = RemoteQuoting::terminalRefusal(c.word);
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
        if (refusal) {
            EXPECT_EQ(refusal->kind(), *c.refusal);
            EXPECT_THROW(RemoteQuoting::terminalWord(c.word), RemoteQuoting::Refusal);
        } else {
            EXPECT_EQ(RemoteQuoting::terminalWord(c.word), "'" + c.word + "'");
        }
    }
    EXPECT_EQ(RemoteQuoting::terminalCommandLine({"tmux", "attach"}), "exec 'tmux' 'attach'");
    try {
        // Two words are bad here; the refusal describes the backslash because "a\b" comes before
        // "it's" in the list.
        RemoteQuoting::terminalCommandLine({"tmux", "a\\b", "it's"});
        FAIL() << "a refused word went through";
    } catch (const RemoteQuoting::Refusal& refusal) {
        EXPECT_STREQ(refusal.description(), "a backslash");
    }
}

TEST(RemoteScriptTests, NamesAndTokens) {
    for (const char* name : {"PATH", "_x", "a1_B"}) EXPECT_TRUE(RemoteQuoting::isPortableName(name)) << name;
    for (const char* name : {"", "1a", "A-B", "A B", "É"}) EXPECT_FALSE(RemoteQuoting::isPortableName(name)) << name;
    const std::string token = RemoteToken::make("KESTROW_");
    // The prefix takes 8 characters, so the generated part adds 32.
    EXPECT_EQ(token.size(), 40u);
    EXPECT_TRUE(RemoteToken::isWellFormed(token));
    for (const char* text : {"", "a-b", "a b", "a;b"}) EXPECT_FALSE(RemoteToken::isWellFormed(text)) << text;
}

TEST(RemoteScriptTests, HereDocumentsEndWithATokenNoLineOfTheTextEquals) {
    auto document = RemoteScript::hereDocument("");
    // The redirection reads <<'token': three characters before the token and one after it, hence
    // the start at 3 and the length less 4. The quotes keep the shell from expanding anything in
    // the body.
    const std::string token = document.redirection.substr(3, document.redirection.size() - 4);
    EXPECT_EQ(document.redirection, "<<'" + token + "'");
    EXPECT_EQ(document.lines, "\n" + token + "\n");
    EXPECT_EQ(token.rfind("KESTROW_EOF_", 0), 0u);

    document = RemoteScript::hereDocument("a\n");
    EXPECT_EQ(document.lines.substr(0, 2), "a\n");
    // A text that already ends its last line gets no second line break: 2 bytes of text, the token
    // and one break. The new document may carry another token, so just the length of the first is
    // used.
    EXPECT_EQ(document.lines.size(), 2 + token.size() + 1);
}

TEST(RemoteScriptTests, WriteFileTakesTheTextFormOnlyForUtf8WithoutNul) {
    const std::string text = RemoteScript::writeFile(bytesOf("héllo"), "/tmp/it's", true);
    // "héllo" is 6 bytes because "é" takes two in UTF-8. The here-document adds a line break after
    // the text, and head -c 6 cuts it off again, so the file holds exactly the text. The umask
    // shapes a file only as it is created; without the rm before it, an existing file would keep
    // its old mode.
    EXPECT_EQ(text.rfind("rm -f '/tmp/it'\\''s' && (umask 077 && exec head -c 6 > '/tmp/it'\\''s') <<'KESTROW_EOF_", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\nhéllo\n"), std::string::npos);

    const Bytes binary{0xff, 0x00, 0x41};
    const std::string encoded = RemoteScript::writeFile(binary, "/f", false);
    EXPECT_EQ(encoded.rfind("rm -f '/f' && (exec base64 --decode > '/f') <<'", 0), 0u) << encoded;
    EXPECT_NE(encoded.find("\n" + base64::encode(binary) + "\n"), std::string::npos);
    // These bytes are valid UTF-8, so here the NUL alone forces the base64 form.
    EXPECT_NE(RemoteScript::writeFile(Bytes{0x41, 0x00}, "/f", false).find("base64 --decode"), std::string::npos);
}

TEST(RemoteScriptTests, CommandLines) {
    Command command;
    command.executable = "/usr/bin/git";
    command.arguments = {"log", "it's"};
    command.inheritsEnvironment = true;
    EXPECT_EQ(RemoteScript::commandLine(command), "exec '/usr/bin/git' 'log' 'it'\\''s'");

    command.workingDirectory = "/w d";
    // Exports come out in name order: B is given first, yet A is exported first. The "|| exit 125"
    // keeps the program from running in the wrong folder when cd fails.
    command.environment = {{"B", "x'y"}, {"A", "1"}};
    EXPECT_EQ(RemoteScript::commandLine(command),
              "cd '/w d' || exit 125\nexport A='1'\nexport B='x'\\''y'\nexec '/usr/bin/git' 'log' 'it'\\''s'");

    // env -i starts from an empty environment and takes the assignments as arguments, so each
    // NAME=value is quoted as one word and no export lines appear.
    command.inheritsEnvironment = false;
    command.workingDirectory.reset();
    EXPECT_EQ(RemoteScript::commandLine(command), "exec /usr/bin/env -i 'A=1' 'B=x'\\''y' '/usr/bin/git' 'log' 'it'\\''s'");

    // With two bad names the refusal reports the first in name order, A-0, although Z-1 was added
    // earlier.
    command.environment["Z-1"] = "v";
    command.environment["A-0"] = "v";
    try {
        RemoteScript::running(command, "KESTROW_x");
        FAIL() << "an unportable name went through";
    } catch (const RemoteScript::CommandLineRefusal& refusal) {
        EXPECT_EQ(refusal.name(), "A-0");
        EXPECT_STREQ(refusal.what(), "A-0 is not a name a POSIX shell can export");
    }
}

TEST(RemoteScriptTests, EnvelopeAndOutputAfterTheMark) {
    EXPECT_EQ(RemoteScript::make("", "KESTROW_m").text(), "{\nprintf '%s\\n' 'KESTROW_m'\n\n} </dev/null\n");
    struct Case {
        std::string printed;
        std::optional<std::string> output;
    };
    // The mark counts only as a whole line, so KESTROW_mx is passed over. A mark without its line
    // break means no output at all, which differs from the empty output after a complete mark
    // line.
    const Case cases[] = {
        {"banner\nKESTROW_m\nanswer", "answer"},
        {"KESTROW_m\n", ""},
        {"KESTROW_m", std::nullopt},
        {"KESTROW_mx\nKESTROW_m\nb", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        const auto output = RemoteScript::output(bytesOf(c.printed), "KESTROW_m");
        ASSERT_EQ(output.has_value(), c.output.has_value());
        if (output) {
            EXPECT_EQ(*output, bytesOf(*c.output));
        }
    }
}

TEST(RemoteChannelOutputTests, ABoundedBufferKeepsEveryByteAndAsksTheProducerToWait) {
    RemoteChannelOutput output(8);
    std::atomic<int> rooms{0};
    output.setOnRoom([&] { ++rooms; });
    EXPECT_TRUE(output.yield(bytesOf("abc")));
    // A false answer does not reject the bytes: 3 + 6 = 9 are held against a limit of 8. It asks
    // the producer to wait for the room callback.
    EXPECT_FALSE(output.yield(bytesOf("defghi")));
    EXPECT_EQ(output.bufferedBytes(), 9u);
    EXPECT_EQ(output.next(), bytesOf("abc"));
    // Six bytes are left, which is under the limit, yet no room is announced; the call comes once
    // the next chunk empties the buffer.
    EXPECT_EQ(rooms.load(), 0);
    EXPECT_EQ(output.next(), bytesOf("defghi"));
    EXPECT_EQ(rooms.load(), 1);
    output.finish(RemoteError::unreachable("gone"));
    // The buffered chunks were taken first; now the error is thrown once, and later calls report a
    // plain end.
    EXPECT_THROW(output.next(), RemoteError);
    EXPECT_EQ(output.next(), std::nullopt);
}

TEST(RemoteChannelOutputTests, ACancelledConsumerEndsTheStreamOnce) {
    RemoteChannelOutput output(8);
    std::atomic<int> ends{0};
    output.setOnTermination([&] { ++ends; });
    Task consumer([&] { EXPECT_EQ(output.next(), std::nullopt); });
    // Nothing waits for the consumer to reach next(), so the cancellation may land before or
    // during that call. Both have to give nullopt.
    consumer.cancel();
    consumer.wait();
    EXPECT_TRUE(output.isTerminated());
    // Ending a stream that the cancellation already ended must not run the termination callback a
    // second time.
    output.end();
    EXPECT_EQ(ends.load(), 1);
    EXPECT_FALSE(output.yield(bytesOf("late")));
}

}  // namespace
}  // namespace kestrow
