#pragma once
// Stores that go to memory without first reading the line into this core's cache (on x86; a
// plain store elsewhere, and under the sanitizers, which see only plain stores). They pay
// where a pass writes lines that other cores read in the pass before: a plain store must
// fetch each such line and take it from them, while a streaming store only invalidates their
// copies. They are weakly ordered: a thread makes its streaming stores visible with
// streamFence before it signals that its work is done (a parallelFor chunk fences before it
// returns; the pool's barrier then publishes them like any other store).

#include <bit>
#include <cstdint>

#include "core/geometry.h"

#if defined(__x86_64__) && !defined(KESTRIN_ASAN) && !defined(KESTRIN_TSAN)
#define KESTRIN_STREAM_STORES 1
#endif

namespace kestrin {

// *to = v, streamed past this core's cache where the machine allows.
inline void streamStore(V3* to, V3 v) {
#ifdef KESTRIN_STREAM_STORES
    asm volatile("movnti %1, %0" : "=m"(to->x) : "r"(std::bit_cast<uint32_t>(v.x)));
    asm volatile("movnti %1, %0" : "=m"(to->y) : "r"(std::bit_cast<uint32_t>(v.y)));
    asm volatile("movnti %1, %0" : "=m"(to->z) : "r"(std::bit_cast<uint32_t>(v.z)));
#else
    *to = v;
#endif
}

// Orders this thread's earlier streaming stores before its later stores.
inline void streamFence() {
#ifdef KESTRIN_STREAM_STORES
    asm volatile("sfence" ::: "memory");
#endif
}

}  // namespace kestrin
