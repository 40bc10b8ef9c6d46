/*
 * Wraps a host stream in callables that capture only its pointer, so they must not outlive it.
 */
#include "host/chunk_io.h"

namespace kestrin {

using namespace platform;

ByteWrite chunkWriter(ISave* isave) {
    return [isave](const void* data, size_t n) {
        ULONG written = 0;
        isave->Write(data, static_cast<ULONG>(n), &written);
    };
}

ChunkIn chunkReader(ILoad* iload) {
    return {[iload](void* dst, size_t n) {
                ULONG got = 0;
                // The length test comes first: an oversized request returns false before Read is
                // called.
                return n <= iload->CurChunkLength() && iload->Read(dst, static_cast<ULONG>(n), &got) == IO_OK;
            },
            [iload] { return iload->CurChunkLength(); }};
}

}  // namespace kestrin
