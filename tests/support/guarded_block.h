// One caller allocation of exactly `size` bytes followed by guard bytes:
// poisoned under AddressSanitizer (any read or write there is reported) and
// filled with a pattern that guardIntact() checks otherwise (writes only).
#ifndef QUENDRA_TESTS_SUPPORT_GUARDED_BLOCK_H
#define QUENDRA_TESTS_SUPPORT_GUARDED_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define QUENDRA_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENDRA_GUARD_ASAN 1
#endif
#endif
#ifdef QUENDRA_GUARD_ASAN
#include <sanitizer/asan_interface.h>
#endif

class GuardedBlock {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    // Sizes below 0 count as 0; the block then still has an address.
    explicit GuardedBlock(int64_t size) : size_(size > 0 ? static_cast<size_t>(size) : 0) {
        data_ = static_cast<uint8_t*>(std::malloc(size_ + kGuard));
        if (data_ == nullptr) std::abort();
        std::memset(data_ + size_, kGuardByte, kGuard);
        poison(true);
    }
    ~GuardedBlock() {
        poison(false);
        std::free(data_);
    }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool guardIntact() const {
        poison(false);
        bool ok = true;
        for (size_t i = 0; i < kGuard; ++i) ok = ok && data_[size_ + i] == kGuardByte;
        poison(true);
        return ok;
    }

private:
    void poison(bool on) const {
#ifdef QUENDRA_GUARD_ASAN
        if (on) {
            ASAN_POISON_MEMORY_REGION(data_ + size_, kGuard);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(data_ + size_, kGuard);
        }
#else
        (void)on;
#endif
    }

    size_t size_;
    uint8_t* data_;
};

#endif
