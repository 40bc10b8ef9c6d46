#pragma once
// The logic's two ends of a scene chunk (core/byte_stream.h) over the host's save and load
// streams, so a record that saves and loads itself reaches the scene file through them.

#include "core/byte_stream.h"
#include "platform/saveload.h"

namespace kestrin {

// Writes into the chunk isave has open.
ByteWrite chunkWriter(platform::ISave* isave);

// Reads the chunk iload has open: a read of more than the chunk still holds fails without
// reading; remaining is what is left unread.
ChunkIn chunkReader(platform::ILoad* iload);

}  // namespace kestrin
