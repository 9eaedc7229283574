#pragma once

#include "KestrowBase/Stream.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrow {

// The newest value to every subscriber, each of whom gets the current one first and keeps the
// newest 64 when it falls behind. A value equal to the current one is not sent again. Yields
// outside its lock, as every fan-out here does.
template <class Value>
class MirrorBroadcast : public std::enable_shared_from_this<MirrorBroadcast<Value>> {
public:
    static std::shared_ptr<MirrorBroadcast> make(std::optional<Value> current) {
        return std::shared_ptr<MirrorBroadcast>(new MirrorBroadcast(std::move(current)));
    }

    Stream<Value> stream() {
        auto [stream, continuation] = Stream<Value>::make(StreamBuffering::newest(64));
        std::optional<Value> first;
        std::uint64_t key = 0;
        {
            std::lock_guard guard(lock_);
            key = nextKey_++;
            continuations_.emplace(key, continuation);
            first = current_;
        }
        if (first) continuation.yield(*first);
        std::weak_ptr<MirrorBroadcast> weak = this->weak_from_this();
        continuation.setOnTermination([weak, key] {
            if (auto broadcast = weak.lock()) {
                std::lock_guard guard(broadcast->lock_);
                broadcast->continuations_.erase(key);
            }
        });
        return std::move(stream);
    }

    void send(const Value& value) {
        std::vector<typename Stream<Value>::Continuation> subscribers;
        {
            std::lock_guard guard(lock_);
            if (current_ && *current_ == value) return;
            current_ = value;
            for (const auto& [key, continuation] : continuations_) subscribers.push_back(continuation);
        }
        for (const auto& subscriber : subscribers) subscriber.yield(value);
    }

private:
    explicit MirrorBroadcast(std::optional<Value> current) : current_(std::move(current)) {}

    std::mutex lock_;
    std::optional<Value> current_;
    std::map<std::uint64_t, typename Stream<Value>::Continuation> continuations_;
    std::uint64_t nextKey_ = 0;
};

}  // namespace kestrow
