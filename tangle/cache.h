#pragma once
// The tangle's frame cache: the start layout, the frames a bake or the live solve produced,
// and the state the live solve continues from. A tangle shows at every animation frame F the
// cached frame F - cacheStartFrame (clamped to the cached ones); frame 0 is the start layout.
//
// Two keys tell when the cache no longer fits the settings: the layout key covers what shapes
// the start layout (a change drops every frame at once), the settings key everything the
// frames were solved with (a change drops them at the next live request, or is left on show
// until the next bake when the live solve is off). Every simulation setting is read at time 0.
//
// Host operations (prompt line, progress bar, Esc key, clock, change notification) come in
// through TangleHostOps; none of them is required.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/geometry.h"
#include "sim/records.h"
#include "sim/step.h"

namespace kestrin {

// What the cache reads of a tangle's parameters at time 0.
struct TangleInputs {
    SimSettings sim;          // the simulation settings (scaled sizes, fps of the scene)
    int32_t startFrame = 0;   // animation frame of the start layout
    bool useGPU = true;       // step on the GPU when there is one
    bool live = true;         // solve missing frames when they are shown
};

// The host's side. An operation left empty does nothing, or answers false / 0.
struct TangleHostOps {
    std::function<void(const std::string& text)> prompt;       // the prompt line
    std::function<void(const std::string& title)> progressStart;  // a cancellable progress bar
    std::function<void(int percent)> progressUpdate;
    std::function<bool()> progressCancelled;                    // the user cancelled
    std::function<void()> progressResetCancel;
    std::function<void()> progressEnd;
    std::function<bool()> escHeld;                              // Esc is held down now
    std::function<double()> seconds;                            // a monotonic clock
    std::function<void()> changed;  // the shown frames changed: invalidate and redraw
};

// Whether a GPU is there to step on (the process-wide GPU context of sim/gpu/gpu_step.h), and
// its name ("none" without one).
bool tangleGpuPresent(std::string& name);

// The device frames are stepped on: the GPU (named) when asked for and present, else the CPU.
struct TangleDevice {
    bool gpu = false;
    std::string name = "CPU";
};
TangleDevice tangleDevice(bool useGPU);

struct TangleCache {
    std::vector<std::vector<V3>> frames;          // frame k shows animation frame cacheStartFrame + k
    std::vector<std::vector<uint8_t>> frameAlive; // segAlive of each frame (empty while nothing tore)
    int32_t cacheCables = 0;
    int32_t cachePoints = 0;
    int32_t cacheStartFrame = 0;
    uint64_t layoutKey = 0;
    std::vector<float> cacheRest;                 // rest lengths of the start layout's cables
    std::vector<V3> startLayout;                  // shown while frames is empty
    CableSet liveState;                           // the state after the last cached frame
    bool liveReady = false;                       // liveState continues the last cached frame
    bool liveStopped = false;                     // Esc or a blow-up: no live solve until a setting changes
    uint64_t settingsKey = 0;
    std::string statusText;                       // empty until a bake, live solve or reset
    uint64_t changeCount = 1;                     // moves on with every change of cache or parameters
    uint64_t steps = 0;                           // frames stepped on the CPU by this cache, bake and live
    uint64_t gpuSteps = 0;                        // frames stepped (or tried) on the GPU
    StepScratch scratch;                          // the steps' working memory, kept between them
};

// The keys: FNV-style hashes of trunc(v x 1000) of each value in turn (saturated to 64 bits,
// a NaN as 0). The layout key covers cables, points, length, lengthRandom, startMode, the box
// size, seed and wringAxis; the settings key continues from it with every solver, field, pin
// and tear setting, fps, startFrame and useGPU.
uint64_t tangleLayoutKey(const SimSettings& s);
uint64_t tangleSettingsKey(const SimSettings& s, int32_t startFrame, bool useGPU);

// Brings the start layout up to date; a new layout key drops every frame.
void refreshLayout(TangleCache& cache, const TangleInputs& in);

// The index of the cached frame shown at animation frame `frame`: frame - cacheStartFrame
// clamped to the cached frames (0 when there are none).
size_t shownFrameIndex(const TangleCache& cache, int64_t frame);

// The positions shown at animation frame `frame` (time / ticks per frame, truncated): the
// start layout while nothing is cached. Runs the live solve first when the live solve is on.
// The reference lives until the cache changes.
const std::vector<V3>& frameAt(TangleCache& cache, const TangleInputs& in, int64_t frame, const TangleHostOps& ops);

// Makes sure frame k (counted from the start frame) is cached, solving from the last cached
// frame. Stops at a failed step ("Live: the solve blew up - ...") or when Esc is held after a
// step ("Live: stopped (Esc). ..."), keeping every frame solved; either leaves the live solve
// stopped until a setting changes.
void solveLive(TangleCache& cache, const TangleInputs& in, int64_t k, const TangleHostOps& ops);

// Bakes frames startFrame .. lastFrame (at least one: the start layout) from a fresh layout
// behind a cancellable progress bar and writes the report ("Simulated", "Stopped after" or
// "BLEW UP after" with the frames cached, the device and the contacts of the last good
// frame) to report and statusText. False when a step failed; the frames before it stay. A
// GPU that fails is a failed step: the bake never steps on the CPU instead.
bool bakeTangle(TangleCache& cache, const TangleInputs& in, int64_t lastFrame, const TangleHostOps& ops,
                std::string& report);

// Drops every frame and the live state ("Reset"); the start layout shows.
void clearCache(TangleCache& cache, const TangleHostOps& ops);

// Appends the state's positions and segAlive as the next frame.
void pushFrame(TangleCache& cache, const CableSet& state);

// The scene file's chunks (little-endian, as this machine is). Chunk 0x5401: a header of
// cables, points, start frame and frame count (32 bits each), the rest lengths, then every
// frame's points (x, y, z floats, cable-major). Chunk 0x5402: per frame a 32-bit count and
// that many tear flags.
inline constexpr uint16_t kTangleFramesChunk = 0x5401;
inline constexpr uint16_t kTangleAliveChunk = 0x5402;
inline constexpr int64_t kTangleMaxLoadedPoints = 100000000;  // cables x points below this
inline constexpr int64_t kTangleMaxLoadedFrames = 1000000;    // frame count below this
inline constexpr uint32_t kTangleMaxLoadedFlags = 100000000;  // flags per frame at most

using TangleWrite = ByteWrite;
using TangleChunkIn = ChunkIn;

// Whether the cache writes its chunks: 0x5401 when frames are cached, 0x5402 when frameAlive
// also holds one entry per frame.
bool savesFrames(const TangleCache& cache);
bool savesAlive(const TangleCache& cache);
void writeTangleFrames(const TangleCache& cache, const TangleWrite& write);
void writeTangleAlive(const TangleCache& cache, const TangleWrite& write);

// Chunk 0x5401 as read from a file: taken only when both counts are positive, their product
// (in 64 bits) is below kTangleMaxLoadedPoints, the frame count is 1 to 999,999 and the chunk
// holds every byte its header claims, all checked before anything is allocated. Otherwise
// false, and the cache is left as it was. On success the counts, start frame, rest lengths
// and frames are replaced, frameAlive is emptied, the live state is dropped and startLayout
// becomes frame 0; the caller sets the keys from its parameters.
bool readTangleFrames(TangleCache& cache, const TangleChunkIn& in);
// Chunk 0x5402: one entry per cached frame, each empty unless the chunk holds its flags;
// reading stops at a failed read, a count above kTangleMaxLoadedFlags or one the chunk does
// not hold.
void readTangleAlive(TangleCache& cache, const TangleChunkIn& in);

}  // namespace kestrin
