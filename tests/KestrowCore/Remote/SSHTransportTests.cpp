/*
 * Pins the argument lists SSHTransport builds for ssh and the small text readers beside them,
 * without starting ssh. Lists are compared element by element, so the order of options is part of
 * what is checked. One shared transport feeds the argument tests, and the parsing tests are tables
 * of input and expected answer.
 */
#include "KestrowCore/Remote/SSHTransport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Arguments = std::vector<std::string>;

SSHTransport transport() {
    return SSHTransport{"/usr/bin/ssh", "me@host", "/tmp/kestrow-501//", {}};
}

TEST(SSHTransportTests, ArgumentSets) {
    const SSHTransport t = transport();
    EXPECT_EQ(t.controlPath(), "/tmp/kestrow-501/%C");
    // Trailing slashes of the folder are dropped before /%C is added, but the root keeps its own,
    // which gives two slashes.
    EXPECT_EQ((SSHTransport{"/usr/bin/ssh", "h", "/", {}}).controlPath(), "//%C");
    const Arguments master{"-o", "ControlMaster=yes",      "-o", "ControlPath=/tmp/kestrow-501/%C",
                           "-o", "ControlPersist=10m",     "-o", "ServerAliveInterval=10",
                           "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=15",
                           "-o", "BatchMode=yes",          "-N", "--", "me@host"};
    EXPECT_EQ(t.masterArguments(), master);
    // The first twelve entries are six option pairs, up to ConnectTimeout. BatchMode is left out
    // because it forbids prompts, and signing in may need to ask for a password.
    Arguments signIn(master.begin(), master.begin() + 12);
    signIn.insert(signIn.end(), {"-N", "--", "me@host"});
    EXPECT_EQ(t.signInArguments(), signIn);
    EXPECT_EQ(t.checkArguments(), (Arguments{"-o", "ControlPath=/tmp/kestrow-501/%C", "-O", "check", "--", "me@host"}));
    EXPECT_EQ(t.exitArguments(), (Arguments{"-o", "ControlPath=/tmp/kestrow-501/%C", "-O", "exit", "--", "me@host"}));
    EXPECT_EQ(t.configArguments(), (Arguments{"-G", "-o", "ControlPath=/tmp/kestrow-501/%C", "--", "me@host"}));
    // If the master is gone, ssh would go on to connect by itself; the false proxy command makes
    // that attempt fail, so a channel runs over the master or not at all.
    const Arguments channel{"-o", "ControlMaster=no", "-o", "ControlPath=/tmp/kestrow-501/%C",
                            "-o", "ProxyCommand=/usr/bin/false", "-o", "BatchMode=yes",
                            "-T", "--", "me@host", "exec /bin/sh -s"};
    EXPECT_EQ(t.channelArguments("exec /bin/sh -s", false), channel);
    Arguments terminal = channel;
    // Eight entries of option pairs come first, so index 8 is -T. A terminal asks for -t instead,
    // with the escape character turned off so typed input passes through unchanged.
    terminal.erase(terminal.begin() + 8);
    terminal.insert(terminal.begin() + 8, {"-t", "-e", "none"});
    EXPECT_EQ(t.channelArguments("exec /bin/sh -s", true), terminal);
    EXPECT_EQ(t.probeArguments(), t.channelArguments("true", false));
    EXPECT_EQ(t.ownConnectionArguments("c"),
              (Arguments{"-o", "ControlMaster=no", "-o", "ControlPath=none", "-o", "BatchMode=yes", "-o",
                         "ConnectTimeout=15", "-o", "ServerAliveInterval=10", "-o", "ServerAliveCountMax=3", "-T",
                         "--", "me@host", "c"}));
}

TEST(SSHTransportTests, ControlPathInConfigReadsTheFirstControlPathLine) {
    struct Case {
        const char* config;
        std::optional<std::string> path;
    };
    // The keyword matches in either case and after leading blanks, but only as a whole word. A
    // value keeps its trailing spaces and loses the line ending, which may also be U+2028; a
    // keyword without a value yields nothing.
    const Case cases[] = {
        {"user me\ncontrolpath /tmp/kestrow-0/abc\n", "/tmp/kestrow-0/abc"},
        {"  ControlPath /a b  \r\ncontrolpath /second", "/a b  "},
        {"controlpath\ncontrolpath \n", std::nullopt},
        {"controlpathx /no\n", std::nullopt},
        {"\n\n\v\fCONTROLPATH /x\xE2\x80\xA8user y", "/x"},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(SSHTransport::controlPathInConfig(c.config), c.path);
    }
}

TEST(SSHTransportTests, UsableDestinationsAndSuggestedNames) {
    // A leading hyphen would be read as an option, and blanks are refused along with the no-break
    // space and U+2028. The literals are split before b because a hex escape would otherwise
    // swallow it as another digit.
    for (const char* bad : {"", "-oProxyCommand=x", "a b", "a\tb", "a\nb", "a\xC2\xA0" "b", "a\xE2\x80\xA8" "b"}) {
        EXPECT_FALSE(SSHTransport::isUsableDestination(bad)) << bad;
    }
    // The length is given because the string would otherwise end at the zero byte and become a
    // plain a.
    EXPECT_FALSE(SSHTransport::isUsableDestination(std::string("a\0b", 3)));
    for (const char* good : {"host", "me@host", "ssh://me@host:22", "[::1]"}) {
        EXPECT_TRUE(SSHTransport::isUsableDestination(good)) << good;
    }
    // Scheme, user, port and brackets are stripped, the user up to the last @. A colon cuts off a
    // port only if digits or nothing follow, so host:abc stays whole, as does an address with
    // several colons outside brackets.
    const std::pair<const char*, const char*> names[] = {
        {"ssh://me@box.example:2222/", "box.example"},
        {"me@[fe80::1]:22", "fe80::1"},
        {"alias", "alias"},
        {"host:abc", "host:abc"},
        {"fe80::1", "fe80::1"},
        {"a@b@host:", "host"},
    };
    for (const auto& [destination, name] : names) EXPECT_EQ(SSHTransport::suggestedName(destination), name) << destination;
    EXPECT_TRUE(SSHTransport::isRefusedSession("mux_client_request_session: session request failed: x"));
    EXPECT_FALSE(SSHTransport::isRefusedSession("Session Request Failed"));
}

}  // namespace
}  // namespace kestrow
