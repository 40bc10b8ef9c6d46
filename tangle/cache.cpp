// The tangle's frame cache, live solve and bake.
//
// The live solve and the bake share one stepping rule: pins first, then one frame on the
// device the user chose. A failed step is final for that solve: its state is broken, so the
// frames before it stay on show and the measures of a bake are taken on the last good frame.
#include "tangle/cache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sim/gpu/gpu_step.h"
#include "sim/tear.h"
#include "tangle/layout.h"

namespace kestrin {

namespace {

constexpr uint64_t kKeySeed = 0x14650FB0739D0383ull;
constexpr uint64_t kKeyPrime = 0x100000001B3ull;

// trunc(v x 1000) held to 64 bits: values a script stored far out of range, infinities and
// NaNs must not turn the key's arithmetic undefined.
int64_t keyValue(double v) {
    // Three decimals survive and the rest is cut toward zero: 0.0125 becomes 12.5 and then 12, and
    // so does 0.0121. Settings that differ only below a thousandth can therefore give the same
    // key.
    const double x = v * 1000.0;
    // NaN has to go first because it fails both range tests below and would reach the cast, which
    // is undefined for it. The limits sit just under 2^63, about 9.22e18, so whatever passes them
    // fits in an int64_t.
    if (std::isnan(x)) return 0;
    if (x >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (x <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

// Folds values into a running 64-bit hash, xor first and then multiply, so the result depends on
// the order of the fields as well as on their values. Unsigned arithmetic makes the wrap-around
// well defined.
struct KeyHash {
    uint64_t h;
    KeyHash& operator<<(double v) {
        h = (h ^ static_cast<uint64_t>(keyValue(v))) * kKeyPrime;
        return *this;
    }
    uint64_t done() const { return h * kKeyPrime; }
};

// Formats twice: the first call only measures, the second writes. The size passed is one more than
// the string's length because snprintf also writes a terminator, which lands on the string's own.
// A negative result from the measuring call gives an empty string.
std::string format(const char* fmt, auto... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

void notify(const std::function<void()>& f) {
    if (f) f();
}
bool ask(const std::function<bool()>& f) { return f && f(); }
// Without a clock every reading is 0, so elapsed times are 0 too: the live prompt never appears
// and a bake reports 0.0 s.
double now(const TangleHostOps& ops) { return ops.seconds ? ops.seconds() : 0.0; }

// frames and frameAlive run in parallel, entry i of both describing the same frame, so they are
// emptied together.
void dropFrames(TangleCache& c) {
    c.frames.clear();
    c.frameAlive.clear();
}

// One frame of the tangle: pins, then the step on the chosen device. A GPU that fails does
// not hand the frame to the CPU: the user asked for the GPU, and its failure is the solve's.
bool stepTangle(const SimSettings& s, CableSet& set, const TangleDevice& device, TangleCache& cache) {
    updatePins(s, set);
    if (device.gpu) {
        // Counted before the step runs, so a failed attempt is included; the same holds for the
        // CPU counter below.
        ++cache.gpuSteps;
        std::string error;
        return stepFrameGpu(s, set, error, processGpu());
    }
    ++cache.steps;
    return stepFrame(s, set, cache.scratch);
}

size_t tornSegments(const CableSet& s) {
    if (!segAliveInUse(s)) return 0;
    return static_cast<size_t>(std::count(s.segAlive.begin(), s.segAlive.end(), uint8_t{0}));
}

}  // namespace

bool tangleGpuPresent(std::string& name) { return gpuAvailable(processGpu(), name); }

// Falls back to the default device when the GPU is not wanted or not present. The GPU is only
// looked for when useGPU is set, since the test stops at the first false operand.
TangleDevice tangleDevice(bool useGPU) {
    TangleDevice d;
    std::string name;
    if (useGPU && tangleGpuPresent(name)) d = {true, name};
    return d;
}

uint64_t tangleLayoutKey(const SimSettings& s) {
    KeyHash k{kKeySeed};
    k << s.cables << s.points << s.length << s.lengthRandom << s.startMode << s.sizeX << s.sizeY << s.sizeZ << s.seed
      << s.wringAxis;
    return k.done();
}

// Starts from the finished layout key, so a change to a layout setting carries through into this
// key as well. It hashes the wish for a GPU, not the device that was found.
uint64_t tangleSettingsKey(const SimSettings& s, int32_t startFrame, bool useGPU) {
    KeyHash k{tangleLayoutKey(s)};
    k << s.radius << s.velX << s.velY << s.velZ << s.drag << s.turbulence << s.turbScale << s.turbSpeed << s.swirl
      << s.containRadius << s.containPull << s.gravity << (s.ground ? 1 : 0) << s.substeps << s.iterations << s.bend
      << s.damping << s.stiffness << s.fps << s.holdEnds << s.wringSpeed << s.pullSpeed << s.tearStretch
      << s.tearRandom << startFrame << (useGPU ? 1 : 0);
    return k.done();
}

void refreshLayout(TangleCache& c, const TangleInputs& in) {
    const uint64_t key = tangleLayoutKey(in.sim);
    // The second test covers an empty layout whose key still matches: it is built again below, but
    // the frames are kept, as they belong to the same key.
    if (key == c.layoutKey && !c.startLayout.empty()) return;
    CableSet fresh;
    layoutCables(in.sim, fresh);
    c.startLayout = std::move(fresh.positions);
    c.cacheRest = std::move(fresh.restLengths);
    c.cacheCables = fresh.cableCount;
    c.cachePoints = fresh.pointsPerCable;
    if (key != c.layoutKey) {
        dropFrames(c);
        c.liveReady = false;
    }
    c.layoutKey = key;
    ++c.changeCount;
}

// Maps a scene frame to a cache index, holding the ends outside the range. With a start of 10 and
// 5 frames, frame 12 gives 2, frame 9 gives 0 and frame 99 gives 4. An empty cache also gives 0,
// so callers check for frames before indexing.
size_t shownFrameIndex(const TangleCache& c, int64_t frame) {
    if (c.frames.empty()) return 0;
    const int64_t k = frame - int64_t{c.cacheStartFrame};
    return static_cast<size_t>(std::clamp<int64_t>(k, 0, static_cast<int64_t>(c.frames.size()) - 1));
}

// The layout is refreshed first so that frames of an old layout are gone before the solve or the
// lookup. The reference points into the cache and holds only until the frames or the layout next
// change; even appending a frame can move it.
const std::vector<V3>& frameAt(TangleCache& c, const TangleInputs& in, int64_t frame, const TangleHostOps& ops) {
    refreshLayout(c, in);
    if (in.live) solveLive(c, in, frame - int64_t{in.startFrame}, ops);
    if (c.frames.empty()) return c.startLayout;
    return c.frames[shownFrameIndex(c, frame)];
}

void pushFrame(TangleCache& c, const CableSet& state) {
    c.frames.push_back(state.positions);
    c.frameAlive.push_back(state.segAlive);
}

// Solves forward until offset k from the start frame is cached, and keeps every frame on the way.
// With one frame cached and k = 3 it takes three steps. A negative k solves nothing, and with no
// frames cached frameAt then shows the start layout.
void solveLive(TangleCache& c, const TangleInputs& in, int64_t k, const TangleHostOps& ops) {
    const uint64_t key = tangleSettingsKey(in.sim, in.startFrame, in.useGPU);
    if (key != c.settingsKey || in.startFrame != c.cacheStartFrame) {
        dropFrames(c);
        c.liveReady = c.liveStopped = false;
        c.settingsKey = key;
        c.cacheStartFrame = in.startFrame;
        ++c.changeCount;
    }
    // A stopped solve stays stopped while its key and start frame match; otherwise each redraw
    // would run into the same failure or undo the user's Esc.
    if (c.liveStopped || k < static_cast<int64_t>(c.frames.size())) return;
    // Frames can exist without a state to step from, as after a load. They serve the offsets they
    // cover, but going past them starts again from the layout.
    if (!c.liveReady) {
        dropFrames(c);
        c.liveState = CableSet{};
        layoutCables(in.sim, c.liveState);
        pushFrame(c, c.liveState);
        c.liveReady = true;
        ++c.changeCount;
    }
    const TangleDevice device = tangleDevice(in.useGPU);
    const double started = now(ops);
    bool stopped = false;
    while (k >= static_cast<int64_t>(c.frames.size())) {
        // The broken state is not pushed, but it stays in liveState, so liveStopped must be set to
        // keep later calls from stepping it.
        if (!stepTangle(in.sim, c.liveState, device, c)) {
            c.statusText = "Live: the solve blew up - lower the speeds or raise Substeps.";
            stopped = true;
            break;
        }
        pushFrame(c, c.liveState);
        ++c.changeCount;
        // Asked after the push, so the frame just solved is kept and each call that enters the
        // loop with a good step gains at least one frame.
        if (ask(ops.escHeld)) {
            c.statusText = "Live: stopped (Esc). Change any setting to solve again.";
            stopped = true;
            break;
        }
        if (ops.prompt && now(ops) - started > 1.0) ops.prompt("Kestrin Cables Tangle: solving live... (Esc stops)");
    }
    if (stopped) {
        c.liveStopped = true;
        return;
    }
    // Frame 0 is the start layout: the frames solved are the ones after it.
    const size_t torn = tornSegments(c.liveState);
    // The inner string is a temporary that lives until the whole statement ends, so its c_str() is
    // still valid while the outer call reads it.
    c.statusText = format("Live: %d frames solved (%d cables)%s. Scrub or play - Simulate is only needed to bake the "
                          "whole range.",
                          static_cast<int>(c.frames.size() - 1), static_cast<int>(c.liveState.cableCount),
                          torn > 0 ? format(", %zu tears", torn).c_str() : "");
}

// Returns false only for a failed step; a cancelled bake returns true and keeps its frames.
bool bakeTangle(TangleCache& c, const TangleInputs& in, int64_t lastFrame, const TangleHostOps& ops,
                std::string& report) {
    refreshLayout(c, in);
    CableSet s;
    layoutCables(in.sim, s);
    // Counts both ends: start 1 and last 100 give 100 frames, of which 99 are stepped. A last
    // frame before the start still gives the one layout frame.
    const int64_t n = std::max<int64_t>(1, lastFrame - int64_t{in.startFrame} + 1);
    c.cacheStartFrame = in.startFrame;
    const TangleDevice device = tangleDevice(in.useGPU);

    dropFrames(c);
    // The cap only limits what is reserved up front; longer bakes grow past it.
    c.frames.reserve(static_cast<size_t>(std::min<int64_t>(n, 4096)));
    c.frameAlive.reserve(c.frames.capacity());
    // This frame also guarantees that back() below has something to return, even if the first step
    // fails.
    pushFrame(c, s);

    if (ops.progressStart) ops.progressStart("Kestrin Cables: simulating the tangle");
    const double started = now(ops);
    bool ok = true, cancelled = false;
    for (int64_t i = 1; i < n; ++i) {
        if (!stepTangle(in.sim, s, device, c)) {
            ok = false;
            break;
        }
        pushFrame(c, s);
        if (ops.progressUpdate) ops.progressUpdate(static_cast<int>(static_cast<double>(i) * 100.0 / static_cast<double>(n)));
        if (ask(ops.progressCancelled)) {
            cancelled = true;
            notify(ops.progressResetCancel);
            break;
        }
    }
    notify(ops.progressEnd);
    const double seconds = now(ops) - started;

    // A failed step leaves a broken state: the contacts are those of the last good frame.
    const std::vector<uint8_t>* alive = nullptr;
    const std::vector<uint8_t>& lastAlive = c.frameAlive.back();
    // Flags of any other length are passed as null, which measureContacts takes as all segments
    // intact.
    if (lastAlive.size() == segmentCount(s)) alive = &lastAlive;
    const SolveMeasure m =
        measureContacts(c.frames.back(), s.cableCount, s.pointsPerCable, s.restLengths, in.sim.radius, alive);

    const char* outcome = !ok ? "BLEW UP after" : cancelled ? "Stopped after" : "Simulated";
    report = format("%s %d frames of %d cables (%d points) in %.1f s on the %s. Last frame: %d cables touching too "
                    "closely, stretch %.1f %%.%s",
                    outcome, static_cast<int>(c.frames.size()), static_cast<int>(s.cableCount),
                    static_cast<int>(int64_t{s.cableCount} * s.pointsPerCable), seconds, device.name.c_str(),
                    static_cast<int>(m.touching), static_cast<double>(m.maxStretch) * 100.0, "");
    c.statusText = report;

    // Moved only now, since the measures and the report still read s. After a full bake, the
    // matching key and liveReady let solveLive carry on from the last baked frame; after a failed
    // or cancelled one, liveStopped leaves the frames as they are.
    c.liveState = std::move(s);
    c.liveReady = ok && !cancelled;
    c.liveStopped = !c.liveReady;
    c.settingsKey = tangleSettingsKey(in.sim, in.startFrame, in.useGPU);
    ++c.changeCount;
    notify(ops.changed);
    return ok;
}

void clearCache(TangleCache& c, const TangleHostOps& ops) {
    dropFrames(c);
    ++c.changeCount;
    c.liveReady = false;
    // liveStopped is not reset here; the zeroed key makes the next solveLive see a change, and
    // that clears it.
    c.settingsKey = 0;
    notify(ops.changed);
    c.statusText = "Cache cleared - showing the start layout.";
}

// --- chunks

bool savesFrames(const TangleCache& c) { return !c.frames.empty(); }
bool savesAlive(const TangleCache& c) { return savesFrames(c) && c.frameAlive.size() == c.frames.size(); }

// Writes the header, the rest lengths and then the frames, the order in which readTangleFrames
// takes them back.
void writeTangleFrames(const TangleCache& c, const TangleWrite& write) {
    if (!savesFrames(c)) return;
    const int32_t head[4] = {c.cacheCables, c.cachePoints, c.cacheStartFrame, static_cast<int32_t>(c.frames.size())};
    write(head, sizeof head);
    // Every frame and the rest lengths hold the counts' sizes; a short one is padded so that
    // the chunk always adds up to what its header says.
    const size_t perFrame = static_cast<size_t>(std::max(c.cacheCables, 0)) * static_cast<size_t>(std::max(c.cachePoints, 0));
    // Writes exactly want bytes: data beyond that is cut, and a shortfall is filled in blocks of
    // at most 4096. With nothing to copy and 10000 wanted, the blocks are 4096, 4096 and 1808.
    auto padded = [&](const void* data, size_t have, size_t want) {
        write(data, std::min(have, want));
        static const uint8_t zeros[4096] = {};
        for (size_t left = want - std::min(have, want); left > 0;) {
            const size_t k = std::min(left, sizeof zeros);
            write(zeros, k);
            left -= k;
        }
    };
    padded(c.cacheRest.data(), c.cacheRest.size() * sizeof(float), static_cast<size_t>(std::max(c.cacheCables, 0)) * sizeof(float));
    for (const std::vector<V3>& f : c.frames) padded(f.data(), f.size() * sizeof(V3), perFrame * sizeof(V3));
}

// Each frame carries its own count, so a frame without flags is stored as a bare 0.
void writeTangleAlive(const TangleCache& c, const TangleWrite& write) {
    if (!savesAlive(c)) return;
    for (const std::vector<uint8_t>& a : c.frameAlive) {
        const uint32_t n = static_cast<uint32_t>(a.size());
        write(&n, sizeof n);
        if (n > 0) write(a.data(), n);
    }
}

// Everything is read into locals first, so a false return leaves the cache as it was.
bool readTangleFrames(TangleCache& c, const TangleChunkIn& in) {
    int32_t head[4] = {};
    if (!in.read || !in.remaining || !in.read(head, sizeof head)) return false;
    const int64_t cables = head[0], points = head[1], frames = head[3];
    // Counts in 64 bits, so that no product wraps, and every byte checked before allocating.
    if (cables <= 0 || points <= 0 || cables * points >= kTangleMaxLoadedPoints) return false;
    if (frames <= 0 || frames >= kTangleMaxLoadedFrames) return false;
    const uint64_t perFrame = static_cast<uint64_t>(cables * points) * sizeof(V3);
    const uint64_t need = static_cast<uint64_t>(cables) * sizeof(float) + static_cast<uint64_t>(frames) * perFrame;
    if (need > in.remaining()) return false;

    std::vector<float> rest(static_cast<size_t>(cables));
    if (!in.read(rest.data(), rest.size() * sizeof(float))) return false;
    std::vector<std::vector<V3>> loaded(static_cast<size_t>(frames));
    for (std::vector<V3>& f : loaded) {
        f.resize(static_cast<size_t>(cables * points));
        if (!in.read(f.data(), f.size() * sizeof(V3))) return false;
    }
    c.cacheCables = head[0];
    c.cachePoints = head[1];
    c.cacheStartFrame = head[2];
    c.cacheRest = std::move(rest);
    c.frames = std::move(loaded);
    // The old flags describe the replaced frames. Until readTangleAlive runs, savesAlive is false
    // for the loaded ones.
    c.frameAlive.clear();
    c.startLayout = c.frames.front();
    c.liveState = CableSet{};
    c.liveReady = c.liveStopped = false;
    ++c.changeCount;
    return true;
}

// Must follow readTangleFrames, whose frame count decides how many entries are read. At the first
// bad entry it stops: the flags read so far stay, and the remaining frames keep empty ones.
void readTangleAlive(TangleCache& c, const TangleChunkIn& in) {
    c.frameAlive.assign(c.frames.size(), {});
    if (!in.read || !in.remaining) return;
    for (std::vector<uint8_t>& a : c.frameAlive) {
        uint32_t n = 0;
        if (!in.read(&n, sizeof n) || n > kTangleMaxLoadedFlags || n > in.remaining()) return;
        std::vector<uint8_t> flags(n);
        if (n > 0 && !in.read(flags.data(), n)) return;
        a = std::move(flags);
    }
}

}  // namespace kestrin
