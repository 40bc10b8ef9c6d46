#pragma once
// The two ends of a scene chunk as the logic sees them, so that records can save and load
// themselves without knowing the host's streams: a sink the bytes are written to, and a chunk
// being read that says how many bytes it still holds, so a count can be checked against it
// before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrin {

using ByteWrite = std::function<void(const void* data, size_t bytes)>;

// One chunk being read: read fills exactly n bytes or fails; remaining is what is left unread.
struct ChunkIn {
    std::function<bool(void* dst, size_t n)> read;
    std::function<uint64_t()> remaining;
};

}  // namespace kestrin
