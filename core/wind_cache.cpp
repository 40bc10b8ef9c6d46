/*
 * Compares a file's path and last-write time with those in the caller's cache to decide whether
 * its wind field still serves or must be loaded again.
 */
#include "core/wind_cache.h"

#include <system_error>

namespace kestrin {

WindFileStatus refreshWindFile(const std::string& path, WindFileCache& cache) {
    if (path.empty()) {
        cache = WindFileCache{};
        return WindFileStatus::Cleared;
    }
    const std::filesystem::path file(path);
    std::error_code ec;
    const bool isFile = std::filesystem::is_regular_file(file, ec);
    const std::filesystem::file_time_type writeTime =
        isFile ? std::filesystem::last_write_time(file, ec) : std::filesystem::file_time_type{};
    if (!isFile || ec) return WindFileStatus::Missing;

    if (cache.field && cache.path == path && cache.writeTime == writeTime) return WindFileStatus::Reused;
    // Emptied before loading, so after a failed load the reuse test fails and the next call tries
    // the file again.
    cache.field.reset();
    cache.path = path;
    cache.writeTime = writeTime;
    WindField loaded;
    if (!loadWindFile(file, loaded)) return WindFileStatus::Unreadable;
    cache.field = std::move(loaded);
    return WindFileStatus::Reloaded;
}

uint32_t writeTimeLow(const WindFileCache& cache) {
    // The unsigned cast wraps a negative count modulo 2^64: -1 gives 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<uint64_t>(cache.writeTime.time_since_epoch().count()) & 0xFFFFFFFFu);
}

}  // namespace kestrin
