#pragma once
// A table of makers keyed by an integer code, filled by the libraries that own the classes
// (the output factories use one each): registration may come from any thread at start-up.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>

namespace halvarn {

template <typename Maker>
class CMakerTable {
public:
    // Every code of codes gets maker (a later registration of a code replaces the earlier one).
    void Register(std::initializer_list<int32_t> codes, const Maker& maker) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int32_t code : codes) makers_[code] = maker;
    }
    void Unregister(int32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        makers_.erase(code);
    }
    // The maker of a code; an empty one when none is registered.
    Maker Find(int32_t code) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = makers_.find(code);
        return it == makers_.end() ? Maker() : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<int32_t, Maker> makers_;
};

}  // namespace halvarn
