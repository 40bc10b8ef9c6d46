/*
 * Builds nested chunks in a byte buffer and walks them again with a single read position. The
 * writer keeps a stack of open length fields that are filled in when a chunk closes; the reader
 * keeps a stack of chunk ends that bounds its reads. Begin and end, or open and close, must
 * therefore pair up, innermost first.
 */
#include "platform/saveload.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrin::platform {

void ISave::BeginChunk(uint16_t id) {
    bytes_.push_back(uint8_t(id & 0xff));
    bytes_.push_back(uint8_t(id >> 8));
    open_.push_back(bytes_.size());
    bytes_.insert(bytes_.end(), 8, 0);
}

bool ISave::EndChunk() {
    if (open_.empty()) return false;
    size_t at = open_.back();
    open_.pop_back();
    // The length excludes the field itself. For a first chunk with 4 payload bytes the field is at
    // offset 2 and the buffer holds 14 bytes: 14 - 2 - 8 = 4.
    uint64_t len = bytes_.size() - at - 8;
    for (int i = 0; i < 8; ++i) bytes_[at + size_t(i)] = uint8_t(len >> (8 * i));
    return true;
}

IOResult ISave::Write(const void* buf, ULONG nbytes, ULONG* written) {
    if (open_.empty()) {
        if (written) *written = 0;
        return IO_ERROR;
    }
    const auto* p = static_cast<const uint8_t*>(buf);
    bytes_.insert(bytes_.end(), p, p + nbytes);
    if (written) *written = nbytes;
    return IO_OK;
}

IOResult ISave::WriteString(const std::string& s) {
    uint32_t n = uint32_t(s.size());
    ULONG w = 0;
    if (Write(&n, 4, &w) != IO_OK) return IO_ERROR;
    return Write(s.data(), n, &w);
}

ILoad::ILoad(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

IOResult ILoad::OpenChunk() {
    size_t end = levels_.empty() ? bytes_.size() : levels_.back().end;
    if (pos_ >= end) return IO_END;
    if (end - pos_ < 10) return IO_ERROR;
    uint16_t id = uint16_t(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    uint64_t len = 0;
    for (int i = 0; i < 8; ++i) len |= uint64_t(bytes_[pos_ + 2 + size_t(i)]) << (8 * i);
    // Comparing with the bytes left, not adding to pos_, keeps a huge length from wrapping round.
    // With 30 bytes left, a length above 20 is refused and the position stays put.
    if (len > end - pos_ - 10) return IO_ERROR;
    pos_ += 10;
    levels_.push_back(Level{pos_ + size_t(len), id});
    return IO_OK;
}

uint16_t ILoad::CurChunkID() const { return levels_.empty() ? 0 : levels_.back().id; }

uint64_t ILoad::CurChunkLength() const { return levels_.empty() ? 0 : levels_.back().end - pos_; }

IOResult ILoad::CloseChunk() {
    if (levels_.empty()) return IO_ERROR;
    pos_ = levels_.back().end;
    levels_.pop_back();
    return IO_OK;
}

IOResult ILoad::Read(void* buf, ULONG nbytes, ULONG* nread) {
    size_t end = levels_.empty() ? bytes_.size() : levels_.back().end;
    size_t avail = end > pos_ ? end - pos_ : 0;
    // A short read still moves the position: asking for 4 bytes with 3 left copies 3 and returns
    // IO_ERROR.
    size_t n = nbytes <= avail ? nbytes : avail;
    if (n) std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    if (nread) *nread = ULONG(n);
    return n == nbytes ? IO_OK : IO_ERROR;
}

IOResult ILoad::ReadString(std::string& s) {
    uint32_t n = 0;
    // The length is checked before the string grows, so a damaged count cannot cause a large
    // allocation.
    if (ReadValue(n) != IO_OK || n > CurChunkLength()) return IO_ERROR;
    s.assign(n, '\0');
    ULONG r = 0;
    return n ? Read(s.data(), n, &r) : IO_OK;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace kestrin::platform
