#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrow::testing {

// A model server for the real Codex on 127.0.0.1: every POST to ".../responses" is answered with
// one streamed assistant message saying `reply`, as server-sent events, and the connection is
// closed after it. Anything else gets 404. Codex reaches it through a model provider of its
// config.toml whose base_url is `baseURL()`, with a fake key.
//
// While held, answers wait until released, so a test can see a turn under way before it ends.
class FakeResponsesServer {
public:
    explicit FakeResponsesServer(std::string reply);
    ~FakeResponsesServer();
    FakeResponsesServer(const FakeResponsesServer&) = delete;
    FakeResponsesServer& operator=(const FakeResponsesServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/v1".
    std::string baseURL() const;
    // A model provider named "fake" at this server, the one Codex is to use, in config.toml's words.
    std::string codexConfiguration() const;

    // Requests to ".../responses" so far, answered or waiting.
    std::size_t requests() const;
    // Those waiting while held.
    std::size_t waiting() const;
    void hold();
    void release();

private:
    void acceptLoop();
    void serve(int connection);
    std::string events() const;

    std::string reply_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool ending_ = false;
    std::size_t requests_ = 0;
    std::size_t waiting_ = 0;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace kestrow::testing
