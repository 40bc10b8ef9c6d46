#pragma once
// Chunked scene files. A chunk is a 16-bit id, a 64-bit payload length (little-endian)
// and the payload, which holds raw bytes or further chunks. ISave writes nested chunks
// into memory; ILoad walks them, so a reader can skip any chunk it does not know and a
// count read from a chunk can be checked against CurChunkLength before allocating.
// The scene file itself (nodes, transforms, objects by class id with their parameter
// blocks and own chunks) is written and read by Interface::SaveScene / LoadScene.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::platform {

enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };
using ULONG = uint32_t;

class ISave {
public:
    void BeginChunk(uint16_t id);
    // Closes the innermost open chunk; false when none is open.
    bool EndChunk();
    IOResult Write(const void* buf, ULONG nbytes, ULONG* written);
    // Little helpers for plain values.
    template <class T>
    IOResult WriteValue(const T& v) {
        ULONG n = 0;
        return Write(&v, ULONG(sizeof(T)), &n);
    }
    IOResult WriteString(const std::string& s);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    bool Balanced() const { return open_.empty(); }
    int Depth() const { return int(open_.size()); }

private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_;  // offsets of the length fields of open chunks
};

class ILoad {
public:
    explicit ILoad(std::vector<uint8_t> bytes);

    // Enters the next chunk at the current level: IO_OK, IO_END when the level has no more
    // chunks, IO_ERROR when the header or length runs past the enclosing chunk.
    IOResult OpenChunk();
    uint16_t CurChunkID() const;
    // Payload bytes of the open chunk not read yet.
    uint64_t CurChunkLength() const;
    // Leaves the open chunk, skipping whatever was not read.
    IOResult CloseChunk();
    // Reads up to nbytes of the open chunk; IO_ERROR when fewer remain (the rest is read).
    IOResult Read(void* buf, ULONG nbytes, ULONG* nread);
    template <class T>
    IOResult ReadValue(T& v) {
        ULONG n = 0;
        return Read(&v, ULONG(sizeof(T)), &n);
    }
    IOResult ReadString(std::string& s);

private:
    struct Level {
        size_t end;
        uint16_t id;
    };
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    std::vector<Level> levels_;
};

// Whole-file helpers: write bytes to a file (replacing it) and read a file.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace kestrin::platform
