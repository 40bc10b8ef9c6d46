#pragma once
// A tornado wind file kept loaded between evaluations: reading a file of many frames on every
// build would cost more than the build, so the field is loaded once and used again for as long
// as the path and the file's last-write time stay those it was loaded from. Each object that
// follows a tornado owns one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/wind.h"

namespace kestrin {

struct WindFileCache {
    std::optional<WindField> field;               // the loaded file, or none
    std::string path;                             // the path it was loaded from
    std::filesystem::file_time_type writeTime{};  // that file's last-write time when loaded
};

// What refreshWindFile found.
enum class WindFileStatus {
    Cleared,     // the path is empty: the cache is emptied
    Missing,     // no regular file at the path: the cache is left as it was
    Unreadable,  // the file does not load: no field; path and write time are the file's
    Reloaded,    // loaded now: the first time, another path or a newer (or older) file
    Reused,      // the field loaded earlier is still the file's
};

// Brings the cache up to date with the file at path (any form std::filesystem takes).
// Reloaded and Unreadable mean that anything worked out from the earlier field is stale.
WindFileStatus refreshWindFile(const std::string& path, WindFileCache& cache);

// The low 32 bits of the loaded file's write time, the part the tornado fingerprints mix in.
uint32_t writeTimeLow(const WindFileCache& cache);

}  // namespace kestrin
