#pragma once

#include <any>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kestrow {

// A memo that lives for one indexing pass over one provider instance: what a provider computes
// once per pass (such as its listing of transcript files) is kept here under a key, so that the
// bootstrap and discovery passes of the same indexing pass share it. A new pass starts empty.
class IndexPass {
public:
    IndexPass() = default;
    IndexPass(const IndexPass&) = delete;
    IndexPass& operator=(const IndexPass&) = delete;

    // The value kept under `key`, or else `make()`'s value, kept under the key from now on. What
    // `make` throws is passed on and nothing is kept. `make` runs without the memo's lock, so it
    // may take long; should two callers compute the same key at once, the first value stored is
    // the one both get. Asking for a key with another type than it was stored with throws
    // std::bad_any_cast.
    template <class T, class Make>
    const T& value(const std::string& key, Make&& make) {
        {
            std::lock_guard lock(mutex_);
            if (auto found = values_.find(key); found != values_.end()) {
                return std::any_cast<const T&>(found->second);
            }
        }
        std::any made = T(std::forward<Make>(make)());
        std::lock_guard lock(mutex_);
        auto entry = values_.try_emplace(key, std::move(made)).first;
        return std::any_cast<const T&>(entry->second);
    }

private:
    std::mutex mutex_;
    // Entries are never removed, and map nodes never move, so returned references stay valid for
    // the life of the pass.
    std::map<std::string, std::any> values_;
};

}  // namespace kestrow
