// The follow runs the cable solver as it is, with two inputs fed in between its steps: the
// pins' targets for the end of the next frame (the solver glides each pin there over the
// substeps) and the wind's drag as an extra acceleration per point. Both are worked out per
// point from the frame being left, independently of one another, so they are spread over the
// solver's worker pool and give the same numbers on any number of threads. Who carries a pin
// is settled once, from its rest point: its piece, else its mover, whose transform is then
// taken once per frame however many pins it carries.

#include "tornado/follow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "sim/gpu/gpu_step.h"
#include "sim/pool.h"
#include "sim/step.h"

namespace kestrin {
namespace {

constexpr float kPi = 3.14159265358979f;

// Points on a face count as inside. A point with a NaN coordinate is in no box, since all six
// comparisons must hold.
bool boxHolds(const Mover& m, V3 p) {
    return p.x >= m.boxMin.x && p.x <= m.boxMax.x && p.y >= m.boxMin.y && p.y <= m.boxMax.y && p.z >= m.boxMin.z &&
           p.z <= m.boxMax.z;
}

// The mover whose box holds p with its centre nearest p, or -1.
int32_t moverOf(const std::vector<Mover>& movers, V3 p) {
    int32_t best = -1;
    float bestDistance = 0.0f;
    for (size_t k = 0; k < movers.size(); ++k) {
        if (!boxHolds(movers[k], p)) continue;
        const float d = length((movers[k].boxMin + movers[k].boxMax) * 0.5f - p);
        if (best < 0 || d < bestDistance) {
            best = static_cast<int32_t>(k);
            bestDistance = d;
        }
    }
    return best;
}

// Calling an empty std::function throws, so a mover without one answers with its start transform.
NodeTransform transformAt(const Mover& m, float frame) { return m.transformAt ? m.transformAt(frame) : m.start; }

// p kept in its place relative to the object: into the object's space at the start, out
// again through its transform at the frame.
V3 carried(const NodeTransform& startInverse, const NodeTransform& now, V3 p) {
    // An unrotated object starting at x = 100 sees a point at x = 130 as local x = 30. Once the
    // object is at x = 150, the point comes out at 180.
    return transformPoint(now, transformPoint(startInverse, p));
}

float wireRadius(const FollowInput& in, size_t i) { return i < in.radii.size() ? in.radii[i] : 0.0f; }

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

V3 transformPoint(const NodeTransform& m, V3 p) { return m.row0 * p.x + m.row1 * p.y + m.row2 * p.z + m.row3; }

NodeTransform inverseTransform(const NodeTransform& m) {
    const double a[3][3] = {{m.row0.x, m.row0.y, m.row0.z}, {m.row1.x, m.row1.y, m.row1.z}, {m.row2.x, m.row2.y, m.row2.z}};
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (det == 0.0 || !std::isfinite(det)) return {};
    // One cofactor over the determinant. The sign of the odd cofactors comes from the order of the
    // column indices: at(0, 2, 2, 1) gives a02 a21 - a01 a22, the negated minor.
    const auto at = [&](int i, int j, int k, int l) { return static_cast<float>((a[i][j] * a[k][l] - a[i][l] * a[k][j]) / det); };
    NodeTransform r;
    r.row0 = {at(1, 1, 2, 2), at(0, 2, 2, 1), at(0, 1, 1, 2)};
    r.row1 = {at(1, 2, 2, 0), at(0, 0, 2, 2), at(0, 2, 1, 0)};
    r.row2 = {at(1, 0, 2, 1), at(0, 1, 2, 0), at(0, 0, 1, 1)};
    // Undoing p' = pR + t means subtracting t run through the inverse of R, so the three rows must
    // be set first.
    r.row3 = -(r.row0 * m.row3.x + r.row1 * m.row3.y + r.row2 * m.row3.z);
    return r;
}

// Judges by the two counts alone, so code that indexes the frames list needs its own size check,
// as followFrameWires and writeFollowResult have.
bool followResultPresent(const FollowResult& r) { return r.frameCount >= 1 && r.wireCount >= 1; }

// Inverts the mover's start transform on each call, while simulateFollow keeps its inverses in a
// list. When false is returned, out is untouched.
bool pinTarget(const PiecesFile* pieces, const std::vector<Mover>& movers, int32_t a, V3 p, float frame, V3& out) {
    if (a >= 0 && pieces != nullptr) {
        out = piecePoint(*pieces, a, p, frame);
        return true;
    }
    const int32_t k = moverOf(movers, p);
    if (k < 0) return false;
    const Mover& m = movers[static_cast<size_t>(k)];
    out = carried(inverseTransform(m.start), transformAt(m, frame), p);
    return true;
}

bool simulateFollow(const FollowInput& in, const WindField* wind, const PiecesFile* pieces,
                    const std::vector<Mover>& movers, int32_t t0, int32_t t1, float fps,
                    const FollowProgress& progress, FollowRun& run, GpuContext* gpu) {
    run = FollowRun{};
    if (in.wires.empty()) {
        run.error = "no wires";
        return false;
    }
    const size_t P = in.wires[0].size();
    for (const Polyline& w : in.wires) {
        // Points are addressed as wire * P + point, which needs one shared count, and the rest
        // length divides by P - 1, which needs at least 2.
        if (w.size() != P || P < 2) {
            run.error = "every wire needs the same point count";
            return false;
        }
    }
    const size_t W = in.wires.size();
    // Every frame is kept: a range whose frames could not be loaded back is refused up front.
    const int64_t storedFrames = std::max<int64_t>(int64_t{t1} - t0, 0) + 1;
    // Dividing the limit avoids an overflowing product. With 100 wires of 16 points the quotient
    // is 250,000, so 250,000 frames pass and 250,001 are refused.
    if (storedFrames > kMaxFollowPoints / static_cast<int64_t>(W * P)) {
        run.error = "the result would hold more than 400,000,000 points (frames x wires x points)";
        return false;
    }
    const float u = pieces != nullptr ? pieces->sceneUnitsPerMetre : wind != nullptr ? wind->unitsPerMetre : 100.0f;

    SimSettings s;
    s.cables = static_cast<int32_t>(W);
    s.points = static_cast<int32_t>(P);
    s.length = 300.0f;
    s.lengthRandom = 0.3f;
    float radiusSum = 0.0f;
    for (float r : in.radii) radiusSum += r;
    s.radius = std::max(in.radii.empty() ? 0.0f : radiusSum / static_cast<float>(in.radii.size()), 1e-4f);
    s.startMode = 0;
    s.boxCentre = {0.0f, 0.0f, 150.0f};
    s.sizeX = 400.0f;
    s.sizeY = 400.0f;
    s.sizeZ = 300.0f;
    s.seed = 1;
    s.substeps = 2;
    s.iterations = std::max(in.iterations, 2);
    s.stiffness = 1.0f;
    s.bend = 0.2f;
    s.damping = 0.02f;
    s.gravity = 9.81f * u;
    s.ground = in.ground;
    s.groundHeight = in.groundHeight;
    s.velX = s.velY = s.velZ = 0.0f;
    s.drag = 0.0f;  // no velocity field: the wind comes in as extra acceleration
    s.turbulence = 0.0f;
    s.swirl = 0.0f;
    s.turbScale = 120.0f;
    s.turbSpeed = 0.3f;
    s.containRadius = 0.0f;
    s.fieldCentre = {0.0f, 0.0f, 150.0f};
    s.containPull = 4.0f;
    s.fps = fps;
    // A stretch of 0.06 at strength 1.5 tears at 0.09. The floor on strength keeps a strength of 0
    // from giving a threshold of 0, which stands for never.
    s.tearStretch = in.snapStretch > 0.0f ? std::max(in.strength, 0.01f) * in.snapStretch : 0.0f;
    s.tearRandom = 0.0f;
    s.holdEnds = 0;
    s.wringAxis = 0;
    s.wringSpeed = 0.0f;
    s.pullSpeed = 0.0f;

    CableSet set;
    set.cableCount = static_cast<int32_t>(W);
    set.pointsPerCable = static_cast<int32_t>(P);
    set.positions.reserve(W * P);
    // Lays the wires end to end, with point j of wire i at i * P + j. The stored frames and the
    // lookup dragOf[j / P] rely on this order.
    for (const Polyline& w : in.wires) set.positions.insert(set.positions.end(), w.begin(), w.end());
    set.velocities.assign(W * P, V3{});
    set.restLengths.resize(W);
    // A 300 unit wire of 16 points gets 1.01 * 300 / 15 = 20.2 per segment.
    for (size_t i = 0; i < W; ++i)
        set.restLengths[i] = 1.01f * polylineLength(in.wires[i]) / static_cast<float>(P - 1);  // 1 % slack
    set.pinned.assign(W * P, 0);
    set.pinStart = set.positions;
    set.pinEnd = set.positions;
    // A copy, because set.positions changes with the start targets and each step, while carriers
    // and targets are worked out from rest.
    const std::vector<V3> rest = set.positions;

    // Who carries each pin, settled from its rest point.
    struct Pin {
        size_t point;
        int32_t piece;  // -1: none
        int32_t mover;  // -1: none (used when there is no piece)
    };
    std::vector<Pin> pins;
    std::vector<NodeTransform> startInverse;
    for (const Mover& m : movers) startInverse.push_back(inverseTransform(m.start));
    for (size_t i = 0; i < W && i < in.pins.size(); ++i) {
        for (const int32_t q : in.pins[i]) {
            if (q < 0 || static_cast<size_t>(q) >= P) continue;
            const size_t D = i * P + static_cast<size_t>(q);
            set.pinned[D] = 1;
            int32_t piece = -1;
            // At 100 units per metre, a radius of 1 searches within max(8, 6) = 8 units and a
            // radius of 2 within 12. The function reaches in follow_host.cpp uses the same
            // distance, so a change here belongs there too.
            if (pieces != nullptr) piece = nearestPiece(*pieces, rest[D], std::max(0.08f * u, 6.0f * wireRadius(in, i)));
            const int32_t mover = piece >= 0 ? -1 : moverOf(movers, rest[D]);
            // These counts feed the report. A mover's pin is compared with its rest place at t1
            // alone; if it is back there it counts as still, yet it keeps its mover and follows it
            // on the frames between.
            if (piece >= 0) {
                ++run.pinsOnPieces;
            } else if (mover >= 0 &&
                       length(carried(startInverse[static_cast<size_t>(mover)],
                                      transformAt(movers[static_cast<size_t>(mover)], static_cast<float>(t1)), rest[D]) -
                              rest[D]) > 1e-4f) {
                ++run.pinsOnMovers;
            } else {
                ++run.pinsStill;
            }
            pins.push_back({D, piece, mover});
        }
    }

    // The targets of every pin at a frame, each mover's transform taken once.
    std::vector<NodeTransform> moverNow(movers.size());
    WorkerPool& pool = WorkerPool::instance();
    const auto pinTargets = [&](int32_t frame, std::vector<V3>& target) {
        const float f = static_cast<float>(frame);
        for (size_t k = 0; k < movers.size(); ++k) moverNow[k] = transformAt(movers[k], f);
        pool.parallelFor(pins.size(), [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) {
                const Pin& pin = pins[k];
                const V3 r = rest[pin.point];
                if (pin.piece >= 0) target[pin.point] = piecePoint(*pieces, pin.piece, r, f);
                else if (pin.mover >= 0)
                    target[pin.point] = carried(startInverse[static_cast<size_t>(pin.mover)],
                                                moverNow[static_cast<size_t>(pin.mover)], r);
                else target[pin.point] = r;
            }
        });
    };
    // Puts the pins where their carriers have them at t0; the free points stay at rest.
    pinTargets(t0, set.positions);
    for (const Pin& pin : pins) set.pinStart[pin.point] = set.pinEnd[pin.point] = set.positions[pin.point];

    // Drag per wire: half the air density times the drag coefficient times the diameter, over
    // the wire's mass per metre.
    std::vector<float> dragOf(W);
    for (size_t i = 0; i < W; ++i) {
        // The floor of 0.1 mm keeps a missing or zero radius from dividing by zero.
        const float rho = std::max(wireRadius(in, i) / u, 1e-4f);
        // A radius of 0.01 m, drag 1.2 and density 2700 give 0.0147 / 0.848 = 0.0173 per metre.
        // Thinner wires get a larger factor.
        dragOf[i] = in.dragCoefficient * 0.6125f * 2.0f * rho / (in.density * kPi * rho * rho);
    }

    GpuContext* context = gpu;
    if (in.useGpu) {
        // The process-wide context is fetched when no context was passed in. If gpuAvailable says
        // no, the frames are stepped on the CPU.
        if (context == nullptr) context = &processGpu();
        std::string name;
        run.usedGpu = gpuAvailable(*context, name);
    }

    run.startFrame = t0;
    const Clock::time_point started = Clock::now();
    // Stored before the first step, so entry k is scene frame t0 + k, and a range with t1 at or
    // before t0 still yields one frame.
    run.frames.push_back(set.positions);
    if (wind != nullptr) set.extAccel.assign(W * P, V3{});
    StepScratch scratch;
    const int64_t span = static_cast<int64_t>(t1) - t0;
    const double d = span >= 2 ? static_cast<double>(span) : 1.0;
    for (int32_t F = t0; F < t1; ++F) {
        const int32_t H = F + 1;
        const Clock::time_point prepStart = Clock::now();
        // The last step's end targets become this step's start, so a pin's path has no jump
        // between frames. The swap leaves old values in pinEnd; pinTargets overwrites those of the
        // pins, and the rest belong to unpinned points.
        std::swap(set.pinStart, set.pinEnd);
        pinTargets(H, set.pinEnd);
        if (wind != nullptr) {
            const float frame = static_cast<float>(F);
            pool.parallelFor(W * P, [&](size_t b, size_t e) {
                for (size_t j = b; j < e; ++j) {
                    // Wind relative to the moving point, in m/s, which is why the velocity is
                    // divided by u. A point drifting with the wind gets no drag.
                    const V3 v = sampleWind(wind, frame, set.positions[j]) - set.velocities[j] / u;
                    // Grows with the square of the relative speed: 30 m/s with a factor of 0.0173
                    // gives about 15.6 m/s^2, or 1560 scene units at 100 per metre.
                    set.extAccel[j] = v * (length(v) * dragOf[j / P] * u);
                }
            });
        }
        run.prepSeconds += secondsSince(prepStart);

        // The tears of the whole run share one list; its size here marks where this step's tears
        // begin.
        const size_t tearsBefore = set.tears.size();
        std::string gpuError;
        const bool stepped = run.usedGpu ? stepFrameGpu(s, set, gpuError, *context) : stepFrame(s, set, scratch);
        if (!stepped) {
            // The failed step's positions are not stored, but the frames before it stay in run
            // although false is returned.
            run.error = "the simulation blew up at frame " + std::to_string(H);
            if (!gpuError.empty()) run.error += ": " + gpuError;
            break;
        }
        for (size_t k = tearsBefore; k < set.tears.size(); ++k) set.tears[k].frame = H;
        run.frames.push_back(set.positions);
        // Asked after the frame is stored, so a stop keeps that frame. From 0 to 8, the second
        // step reports 2 * 100 / 8 = 25.
        if (progress && !progress(static_cast<int32_t>(static_cast<double>(static_cast<int64_t>(F) - t0 + 1) * 100.0 / d))) {
            run.error = "stopped";
            break;
        }
    }
    run.frameCount = static_cast<int32_t>(run.frames.size());
    run.segAlive = set.segAlive;
    run.tears = set.tears;
    run.seconds = secondsSince(started);
    return run.error.empty() || run.error == "stopped";
}

std::vector<Polyline> followFrameWires(const FollowResult& r, int32_t frame, std::vector<int32_t>& wireOf) {
    std::vector<Polyline> out;
    wireOf.clear();
    if (!followResultPresent(r) || r.frames.empty() || r.pointsPerWire < 2) return out;
    const int64_t last = std::min<int64_t>(r.frameCount, static_cast<int64_t>(r.frames.size())) - 1;
    // With start 10 and 5 stored frames, scene frame 3 shows entry 0 and scene frame 20 shows
    // entry 4.
    const int64_t c = std::clamp<int64_t>(static_cast<int64_t>(frame) - r.startFrame, 0, last);
    const std::vector<V3>& pts = r.frames[static_cast<size_t>(c)];
    const size_t P = static_cast<size_t>(r.pointsPerWire);
    const size_t W = std::min(static_cast<size_t>(r.wireCount), pts.size() / P);

    // Segments cut by the frame, from tears that name a segment of a stored wire.
    std::vector<uint8_t> cut(W * (P - 1), 0);
    for (const TearEvent& t : r.tears) {
        // Compares the frame asked for, not the clamped one. The index tests matter because
        // readFollowResult loads tears without checking their cable or segment.
        if (t.frame > frame || t.cable < 0 || static_cast<size_t>(t.cable) >= W || t.segment < 0 ||
            static_cast<size_t>(t.segment) + 1 >= P)
            continue;
        cut[static_cast<size_t>(t.cable) * (P - 1) + static_cast<size_t>(t.segment)] = 1;
    }
    for (size_t i = 0; i < W; ++i) {
        Polyline current;
        for (size_t j = 0; j < P; ++j) {
            current.push_back(pts[i * P + j]);
            // The last point is tested first because no segment follows it, and its index would
            // fall on the next wire's first segment or past the list. With 4 points and segment 0
            // cut, point 0 is dropped and points 1 to 3 are drawn.
            const bool end = j + 1 == P || cut[i * (P - 1) + j];
            if (!end) continue;
            if (current.size() >= 2) {
                out.push_back(std::move(current));
                wireOf.push_back(static_cast<int32_t>(i));
            }
            current.clear();
        }
    }
    return out;
}

void writeFollowResult(const FollowResult& r, const ByteWrite& write) {
    if (!followResultPresent(r) || !write) return;
    const int32_t head[5] = {r.startFrame, r.frameCount, r.wireCount, r.pointsPerWire,
                             static_cast<int32_t>(r.tears.size())};
    write(head, sizeof head);
    std::vector<float> radii(static_cast<size_t>(r.wireCount), 0.0f);
    std::copy_n(r.radii.begin(), std::min(radii.size(), r.radii.size()), radii.begin());
    write(radii.data(), radii.size() * sizeof(float));
    for (const TearEvent& t : r.tears) {
        const int32_t ints[3] = {t.frame, t.cable, t.segment};
        const float floats[4] = {t.position.x, t.position.y, t.position.z, t.stretch};
        write(ints, sizeof ints);
        write(floats, sizeof floats);
    }
    // Every block holds exactly wires x points points, whatever the record's lists hold.
    const size_t n = static_cast<size_t>(r.wireCount) * static_cast<size_t>(r.pointsPerWire);
    // Stands in for a frame that is absent or of the wrong size. Leaving such a block out would
    // shift the later ones and make the chunk shorter than its header claims.
    const std::vector<V3> none(n);
    for (int32_t k = 0; k < r.frameCount; ++k) {
        const std::vector<V3>& f = static_cast<size_t>(k) < r.frames.size() && r.frames[static_cast<size_t>(k)].size() == n
                                       ? r.frames[static_cast<size_t>(k)]
                                       : none;
        write(f.data(), n * sizeof(V3));
    }
}

bool readFollowResult(FollowResult& r, const ChunkIn& in) {
    if (!in.read || !in.remaining) return false;
    int32_t head[5] = {};
    if (in.remaining() < sizeof head || !in.read(head, sizeof head)) return false;
    const int64_t frames = head[1], wires = head[2], points = head[3], tears = head[4];
    if (frames <= 0 || wires <= 0 || points <= 0 || tears < 0) return false;
    // Tested in stages to stay within 64 bits: two int32 counts multiply to less than 2^62, and
    // once that product is at most 400,000,000, a third int32 factor keeps it below 2^60.
    if (frames * wires > kMaxFollowPoints || frames * wires * points > kMaxFollowPoints) return false;
    const uint64_t perFrame = static_cast<uint64_t>(wires * points) * sizeof(V3);
    // A tear is 3 ints and 4 floats, 28 bytes. With 12-byte points, 2 wires of 3 points, 1 tear
    // and 10 frames need 8 + 28 + 720 = 756 bytes.
    const uint64_t need = static_cast<uint64_t>(wires) * 4 + static_cast<uint64_t>(tears) * 28 +
                          static_cast<uint64_t>(frames) * perFrame;
    if (need > in.remaining()) return false;

    // Filled apart from r, so a read that fails halfway leaves the caller's result whole.
    FollowResult loaded;
    loaded.startFrame = head[0];
    loaded.frameCount = head[1];
    loaded.wireCount = head[2];
    loaded.pointsPerWire = head[3];
    loaded.radii.resize(static_cast<size_t>(wires));
    if (!in.read(loaded.radii.data(), loaded.radii.size() * sizeof(float))) return false;
    loaded.tears.resize(static_cast<size_t>(tears));
    for (TearEvent& t : loaded.tears) {
        int32_t ints[3];
        float floats[4];
        if (!in.read(ints, sizeof ints) || !in.read(floats, sizeof floats)) return false;
        t = {ints[0], ints[1], ints[2], {floats[0], floats[1], floats[2]}, floats[3]};
    }
    loaded.frames.resize(static_cast<size_t>(frames));
    for (std::vector<V3>& f : loaded.frames) {
        f.resize(static_cast<size_t>(wires * points));
        if (!in.read(f.data(), f.size() * sizeof(V3))) return false;
    }
    // Must come before r is replaced, or the list would be lost.
    loaded.kept = std::move(r.kept);
    r = std::move(loaded);
    return true;
}

}  // namespace kestrin
