// Seeds for the object-chunk harnesses from scenes the tool saved:
//   fuzz_chunk_seeds CLASS OUTDIR FILE.kcs...
// writes OUTDIR/NAME-I for the I-th object of CLASS in FILE (NAME its file name without .kcs).
#include <cstdio>
#include <filesystem>

#include "fuzz/chunks.h"
#include "fuzz/support.h"
#include "platform/saveload.h"

int main(int argc, char** argv) {
    using namespace kestrin;
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_chunk_seeds CLASS OUTDIR FILE.kcs...\n");
        return 2;
    }
    fuzz::freshScene();
    int written = 0;
    for (int i = 3; i < argc; ++i) {
        std::vector<uint8_t> bytes;
        if (!platform::ReadFileBytes(argv[i], bytes)) continue;
        const auto seeds = fuzz::chunkSeeds(argv[1], bytes);
        for (size_t s = 0; s < seeds.size(); ++s) {
            const auto name = std::filesystem::path(argv[i]).stem().string() + "-" + std::to_string(s);
            if (platform::WriteFileBytes((std::filesystem::path(argv[2]) / name).string(), seeds[s])) ++written;
        }
    }
    std::printf("%d seeds of %s\n", written, argv[1]);
    return 0;
}
