/*
 * One thread accepts connections and starts a further thread for each, which reads a single
 * request, waits while the server is held, sends the whole event stream and closes. The counts and
 * the held and ending flags are shared under one mutex, with a condition variable to wake held
 * requests. A pipe wakes whatever sits in poll, so the destructor can end and join all threads.
 */
#include "tests/support/FakeResponsesServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kestrow::testing {

namespace {

// The text as a JSON string's contents.
std::string escaped(const std::string& text) {
    // Quotes, backslashes and line feeds are escaped, so a"b becomes a\"b; other control
    // characters pass unchanged, so a reply must not hold them.
    std::string out;
    for (const char character : text) {
        if (character == '"' || character == '\\') out.push_back('\\');
        if (character == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(character);
    }
    return out;
}

// `fields` follows a comma, so it must hold at least one JSON member. The blank line at the end is
// what closes a server-sent event.
std::string event(const std::string& type, const std::string& fields) {
    return "event: " + type + "\ndata: {\"type\":\"" + type + "\"," + fields + "}\n\n";
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error here instead of a SIGPIPE that would end the test program.
        const ssize_t wrote = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

FakeResponsesServer::FakeResponsesServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, which getsockname reads back below, so servers in
    // parallel tests don't collide.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the fake model server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the pipe at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeResponsesServer::~FakeResponsesServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a held request can't check the flag, miss the notification and
        // then sleep on.
        ending_ = true;
    }
    changed_.notify_all();
    // Nobody reads this byte: the pipe stays readable, so the one write wakes the acceptor and
    // every connection still reading.
    [[maybe_unused]] const ssize_t woke = ::write(wake_[1], "x", 1);
    // The acceptor goes first because it alone adds to connections_; after this join the vector no
    // longer changes and can be walked without a lock.
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string FakeResponsesServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

std::string FakeResponsesServer::codexConfiguration() const {
    return "model_provider = \"fake\"\nmodel = \"gpt-fake\"\n"
           "[model_providers.fake]\nname = \"Fake\"\nbase_url = \"" +
           baseURL() + "\"\nwire_api = \"responses\"\nenv_key = \"OPENAI_API_KEY\"\n";
}

std::size_t FakeResponsesServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeResponsesServer::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void FakeResponsesServer::hold() {
    std::lock_guard lock(mutex_);
    // Affects requests that have yet to pass the wait in serve(); an answer already being sent
    // goes on.
    held_ = true;
}

void FakeResponsesServer::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

void FakeResponsesServer::acceptLoop() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) continue;
        // Looked at before the listener, so a connection arriving during shutdown starts no new
        // thread.
        if (watched[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        connections_.emplace_back([this, connection] {
            serve(connection);
            ::close(connection);
        });
    }
}

void FakeResponsesServer::serve(int connection) {
    // The request line and headers, then as many body bytes as Content-Length says.
    std::string request;
    std::size_t headersEnd = std::string::npos;
    std::size_t bodyLength = 0;
    // Appends whatever has arrived to the request. False means give up without an answer: 30
    // seconds of silence, a closed or failed connection, or the server ending.
    const auto readMore = [&] {
        pollfd watched[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watched, 2, 30'000) <= 0 || watched[1].revents != 0) return false;
        char buffer[16384];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    while ((headersEnd = request.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) return;
    }
    // Header names may come in any case; lowering the request line along with them is why the
    // method and path are compared in lower case below.
    const std::string headers = lowered(request.substr(0, headersEnd));
    if (const auto at = headers.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the searched text, line break and colon included; stoul skips the
        // space after it. Without the header the body counts as empty.
        bodyLength = std::stoul(headers.substr(at + 17));
    }
    while (request.size() < headersEnd + 4 + bodyLength) {
        if (!readMore()) return;
    }
    const std::string line = headers.substr(0, headers.find("\r\n"));
    // The part between the first and last space: "post /v1/responses http/1.1" gives
    // "/v1/responses".
    const std::string path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    if (!line.starts_with("post ") || !path.ends_with("/responses")) {
        sendAll(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    {
        std::unique_lock lock(mutex_);
        ++requests_;
        ++waiting_;
        // Waiting gives up the mutex, so waiting() can see this request. When not held, the lock
        // is kept throughout and the brief rise in waiting_ is never visible.
        changed_.wait(lock, [&] { return !held_ || ending_; });
        --waiting_;
        if (ending_) return;
    }
    // Called after the block above has released the mutex, because events() locks it again and
    // std::mutex can't be taken twice by one thread.
    const std::string body = events();
    sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
}

std::string FakeResponsesServer::events() const {
    std::size_t number = 0;
    {
        std::lock_guard lock(mutex_);
        // The request being answered is already counted, so a lone first request gets resp_1 and
        // msg_1.
        number = requests_;
    }
    const std::string id = "resp_" + std::to_string(number);
    const std::string item = "msg_" + std::to_string(number);
    const std::string text = escaped(reply_);
    // The finished message is built once and used in both the item's done event and the completed
    // response, so the two agree with each other.
    const std::string message = R"({"type":"message","id":")" + item +
                                R"(","role":"assistant","status":"completed","content":[{"type":"output_text","text":")" + text +
                                R"(","annotations":[]}]})";
    // The order follows a streamed turn: response opened, empty item added, text, item done,
    // response completed. The single delta carries the whole reply.
    return event("response.created", R"("response":{"id":")" + id + R"(","status":"in_progress","output":[]})") +
           event("response.output_item.added",
                 R"("output_index":0,"item":{"type":"message","id":")" + item + R"(","role":"assistant","status":"in_progress","content":[]})") +
           event("response.output_text.delta",
                 R"("item_id":")" + item + R"(","output_index":0,"content_index":0,"delta":")" + text + "\"") +
           event("response.output_item.done", R"("output_index":0,"item":)" + message) +
           event("response.completed", R"("response":{"id":")" + id + R"(","status":"completed","output":[)" + message +
                                           R"(],"usage":{"input_tokens":10,"input_tokens_details":{"cached_tokens":0},)"
                                           R"("output_tokens":5,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":15}})");
}

}  // namespace kestrow::testing
