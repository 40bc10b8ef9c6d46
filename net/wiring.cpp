// Pole wiring. Each seeded draw is unit24 of a product of an index with the golden-ratio
// constant, xored with a fixed tag per draw; all such products wrap in 32 bits, so the same
// plan gives the same wires on every machine. Spans are appended in creation order and take
// their ids from one counter, which is what makes two wirings of a plan identical.
#include "net/wiring.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/saturate.h"

namespace kestrin {

namespace {

constexpr uint32_t kGolden = 0x9E3779B9u;

// U(k, c): the draw tagged c of the seed k.
float draw(uint32_t k, uint32_t c) { return unit24(k * kGolden ^ c); }

// Flooring before the cast puts negative coordinates in their own cells: -5 with cell 10 is cell
// -1, where truncation would give 0. Values beyond int32 pin to its limits.
int32_t cellOf(float v, float cell) { return saturatingCast<int32_t>(std::floor(v / cell)); }

// Both indices narrow to 32 bits before they are joined; a negative cy widened directly would
// sign-extend over the bits of cx. Cell (-1, 2) becomes 0xFFFFFFFF00000002.
uint64_t cellKey(int64_t cx, int64_t cy) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cy);
}

float planLength(V3 d) { return std::sqrt(d.x * d.x + d.y * d.y); }

// The unit plan direction of d, or zero when it has no length.
V3 planDirection(V3 d) {
    const float l = planLength(d);
    return l > 1e-12f ? V3{d.x / l, d.y / l, 0.0f} : V3{};
}

// The span ids: one counter for the whole plan, incremented before each span takes it.
struct SpanIds {
    uint32_t counter;
    // Ids follow creation order, so one wire more or less shifts the id, and with it the sway, of
    // every span made after it.
    int32_t next() { return static_cast<int32_t>(++counter); }
};

NetSpan makeSpan(V3 a, V3 b, float sag, float radius, uint8_t kind, uint8_t matID, int32_t id) {
    NetSpan s;
    s.a = a;
    s.b = b;
    s.sagPercent = sag;
    s.radius = radius;
    s.kind = kind;
    s.matID = matID;
    s.id = id;
    return s;
}

// A point on pole P for a messy wire: between its low point and one of its upper points,
// scattered a little sideways. G is the pole pair's hash.
V3 messyPoint(const CityPole& P, uint32_t r, uint32_t G, float s) {
    // For draws from 0 to 1 the fraction runs from 0.1 to 0.9, so the wire ties on between the two
    // points and not at either of them.
    const float f = unit24(mix32(r + 5369127u) ^ G) * 0.8f + 0.1f;
    V3 q = P.low;
    if (!P.attach.empty()) {
        const auto n = static_cast<int64_t>(P.attach.size());
        // The remainder keeps the index valid should the product round up to n.
        const int64_t k = saturatingCast<int64_t>(unit24(mix32(r + 5369134u) ^ G) * static_cast<float>(n)) % n;
        q = P.attach[static_cast<size_t>(k)];
    }
    // Without upper points q is still the low point, so f has no effect and only the scatter below
    // moves the result.
    V3 p = P.low + (q - P.low) * f;
    // Up to 0.125 s either way in x, and likewise in y; the height is not scattered.
    p.x += (unit24(mix32(r + 5369130u) ^ G) - 0.5f) * 0.25f * s;
    p.y += (unit24(mix32(r + 5369132u) ^ G) - 0.5f) * 0.25f * s;
    return p;
}

// The attachment points of a pole ordered across the pair's side direction, so that pairing
// the k-th of each pole keeps wires from crossing. Stable, so ties keep file order.
std::vector<V3> orderedAttach(const CityPole& pole, V3 side) {
    // Sorts a copy, since the plan is shared by every pair and a pole is ordered anew for each
    // direction it is wired in.
    std::vector<V3> pts = pole.attach;
    std::stable_sort(pts.begin(), pts.end(), [&](V3 u, V3 v) {
        return dot(u - pole.pos, side) < dot(v - pole.pos, side);
    });
    return pts;
}

void wirePair(const CityPlan& plan, const CityWireOptions& o, int32_t iA, int32_t iB, SpanIds& ids,
              NetLayerOutputs& out) {
    const float s = plan.scale;
    const float m = o.messyAmount;
    const CityPole& A = plan.poles[static_cast<size_t>(iA)];
    const CityPole& B = plan.poles[static_cast<size_t>(iB)];
    // The order of the poles matters: (2, 5) gives 267 and (5, 2) gives 657, so a pair walked the
    // other way draws different wires. The plan seed is not part of it; for pair wires it changes
    // only the ids.
    const uint32_t pairSeed = static_cast<uint32_t>(iA) * 131u + static_cast<uint32_t>(iB);
    const uint32_t G = pairSeed * kGolden;

    const V3 d = B.pos - A.pos;
    // Poles at the same plan position give a zero direction and a zero side; all sort keys are
    // then equal and the attachment points stay in file order.
    const V3 u = planDirection(d);
    const V3 side{-u.y, u.x, 0.0f};

    if (o.power) {
        const std::vector<V3> pa = orderedAttach(A, side);
        const std::vector<V3> pb = orderedAttach(B, side);
        // The pole with fewer attachment points sets the number of wires: 4 against 3 gives 3, and
        // the last point in side order stays unwired.
        const size_t n = std::min(pa.size(), pb.size());
        // Drawn once per pair, so all its power wires share one sag percentage and hang alike.
        const float sag = draw(pairSeed, 0xA2DF37C9u) * 1.2f + 1.6f;
        for (size_t k = 0; k < n; ++k)
            out[kNetPower].spans.push_back(makeSpan(pa[k], pb[k], sag, 0.009f * s, 0, 0, ids.next()));
    }
    if (o.telephone) {
        const float sag = draw(pairSeed, 0x8089068Au) * 1.5f + 2.5f;
        out[kNetTelephone].spans.push_back(makeSpan(A.low, B.low, sag, 0.012f * s, 1, 1, ids.next()));
    }
    // The wire count grows with the amount: at m = 1 a draw of 0.5 gives floor(3.5 + 1.5) = 5,
    // while at m = 0.1 the sum stays below 1 and no wire is made.
    if (o.messy && m > 0.0f) {
        // Held to kMaxMessyPerPair: a huge (or infinite) amount from a script must not
        // ask for more wires than memory holds.
        const int64_t count = std::min<int64_t>(
            saturatingCast<int64_t>(std::floor(draw(pairSeed, 0x2806E11Fu) * 7.0f * m + 1.5f * m)),
            kMaxMessyPerPair);
        for (int64_t i = 0; i < count; ++i) {
            // Each draw of a wire takes its own offset from w. After messyPoint adds its
            // constants, end B uses w-10, w-7, w-5 and w-3, and end A w-11, w-8, w-6 and w-4, so
            // the two ends do not move in step.
            const uint32_t w = 5369238u + 17u * static_cast<uint32_t>(i);
            const V3 end = messyPoint(B, w - 5369137u, G, s);
            const V3 start = messyPoint(A, w - 5369138u, G, s);
            const float sag = unit24(mix32(w + 2u) ^ G) * 9.0f * m + 3.0f;
            const float radius = (unit24(mix32(w) ^ G) * 0.012f + 0.004f) * s;
            // Truncation spreads the draw over materials 3, 4 and 5: a draw of 0.5 gives 4.5 and
            // so 4.
            const auto mat = static_cast<uint8_t>(unit24(mix32(w + 6u) ^ G) * 3.0f + 3.0f);
            out[kNetMessy].spans.push_back(makeSpan(start, end, sag, radius, 3, mat, ids.next()));
        }
    }
}

// Visits every pole of the plan, including those in no power run. Draws are keyed by the pole's
// index and a tag instead of being taken from a running stream, so whether one pole gets a wire
// does not change the draws of the next; only the ids shift.
void wirePoles(const CityPlan& plan, const CityWireOptions& o, const BuildingGrid& grid, SpanIds& ids,
               NetLayerOutputs& out) {
    const float s = plan.scale;
    const float m = o.messyAmount;
    // Strays need an amount above 0.3, and the excess is their chance per pole: 0.5 gives about
    // one pole in five.
    const bool strays = o.messy && m > 0.3f;
    const size_t count = plan.poles.size();
    for (size_t N = 0; N < count; ++N) {
        const CityPole& pole = plan.poles[N];
        const uint32_t q = static_cast<uint32_t>(o.seed) - static_cast<uint32_t>(N) * 1640531535u;
        const uint32_t Gq = q * kGolden;

        if (o.drops && o.dropChance > unit24(Gq ^ 0xBE8F9ADEu)) {
            FootprintHit hit;
            const int32_t k = nearestBuilding(grid, plan.buildings, pole.pos, s * o.dropReachM, 0, V3{}, hit);
            if (k >= 0) {
                const CityBuilding& b = plan.buildings[static_cast<size_t>(k)];
                // The wire meets the wall 3.2 to 5.2 s above the ground, but at least 0.3 s below
                // the top: with s = 1, ground 0 and top 3 it is held to 2.7.
                const float hz = std::min((unit24(Gq ^ 0xDB002388u) * 2.0f + 3.2f) * s + b.groundZ,
                                          b.top - 0.3f * s);
                // Leaves out buildings too low to carry a wire: with s = 1, ground 0 and top 1.2
                // the height is 0.9 and no drop is made.
                if (hz > b.groundZ + s) {
                    const V3 W{hit.closest.x + 0.05f * s * hit.normal.x,
                               hit.closest.y + 0.05f * s * hit.normal.y, hz};
                    const V3 E{pole.low.x, pole.low.y, pole.low.z - 0.3f * s};
                    // A pole standing almost against the wall gets no drop, and no id is used up.
                    if (length(W - E) > s) {
                        const float sag = unit24(Gq ^ 0x26ECA9A0u) * 2.0f + 2.5f;
                        out[kNetServiceDrops].spans.push_back(makeSpan(E, W, sag, 0.007f * s, 2, 2, ids.next()));
                    }
                }
            }
        }

        if (strays && m - 0.3f > unit24(Gq ^ 0x7A435FB0u)) {
            // The direction runs to the next pole in plan order, not along a power run; the last
            // pole has no next one and uses the x axis. It serves only to tell left from right for
            // the search.
            const V3 dir = N + 1 < count ? planDirection(plan.poles[N + 1].pos - pole.pos) : V3{1, 0, 0};
            const int32_t side = unit24(Gq ^ 0x6F754AE3u) < 0.5f ? 1 : -1;
            FootprintHit hit;
            const int32_t k = nearestBuilding(grid, plan.buildings, pole.pos, s * o.dropReachM * 1.8f, side, dir, hit);
            if (k >= 0) {
                const CityBuilding& b = plan.buildings[static_cast<size_t>(k)];
                // Starts up to s above the low point, so strays do not all leave the pole where
                // the telephone wire ends.
                const V3 start{pole.low.x, pole.low.y, pole.low.z + unit24(Gq ^ 0x792FDBB4u) * s};
                const V3 end{hit.closest.x + 0.05f * s * hit.normal.x, hit.closest.y + 0.05f * s * hit.normal.y,
                             std::min((unit24(Gq ^ 0xE98C4172u) * 4.0f + 3.5f) * s + b.groundZ, b.top - 0.3f * s)};
                const float sag = unit24(Gq ^ 0x7102FEB3u) * 6.0f + 4.0f;
                const float radius = (unit24(Gq ^ 0x006BDAE7u) * 0.008f + 0.005f) * s;
                const auto mat = static_cast<uint8_t>(3 + static_cast<int32_t>(3.0f * unit24(Gq ^ 0xD783B7E3u)));
                out[kNetMessy].spans.push_back(makeSpan(start, end, sag, radius, 3, mat, ids.next()));
            }
        }
    }
}

// One tray per slab above the lowest, 70 cm under the slab, its outline drawn in from the
// walls towards the centroid.
void wireTrays(const CityPlan& plan, NetLayerOutputs& out, CityWireReport& report) {
    const float s = plan.scale;
    for (const CityBuilding& b : plan.buildings) {
        if (!b.unfinished || b.slabZ.size() < 2 || b.footprint.empty()) continue;
        // This is the mean of the corner points, not the centroid of the area, so closely spaced
        // corners pull it towards them.
        float gx = 0.0f, gy = 0.0f;
        for (V3 p : b.footprint) {
            gx += p.x;
            gy += p.y;
        }
        gx /= static_cast<float>(b.footprint.size());
        gy /= static_cast<float>(b.footprint.size());
        for (size_t k = 1; k < b.slabZ.size(); ++k) {
            const float z = b.slabZ[k] - 0.25f * s - 0.45f * s;
            NetTray t;
            t.points.reserve(b.footprint.size() + 1);
            for (V3 p : b.footprint) {
                const V3 d{gx - p.x, gy - p.y, 0.0f};
                const float l = planLength(d);
                // Far corners move a fixed 1.5 s inwards, near ones 30 % of the way, so that a
                // small footprint cannot push a corner past the centre. With s = 1, a corner 10
                // away moves 1.5 and one 1 away moves 0.3.
                V3 q = l > 2.0f * s ? p + d * (1.5f * s / l) : p + d * 0.3f;
                q.z = z;
                t.points.push_back(q);
            }
            t.points.push_back(t.points.front());
            t.width = 0.3f * s;
            t.height = 0.08f * s;
            t.thickness = 0.004f * s;
            t.cableCount = 4;
            t.cableRadius = 0.012f * s;
            t.trayMatID = 5;
            t.cableMatID = 6;
            out[kNetTrays].trays.push_back(std::move(t));
            ++report.trays;
        }
    }
}

}  // namespace

// The cell count and the grid read this box and not the footprint, so it must be computed before
// buildBuildingGrid and again whenever the footprint changes.
void computeFootprintBox(CityBuilding& b) {
    if (b.footprint.empty()) {
        b.boxMin = b.boxMax = V3{};
        return;
    }
    V3 lo{b.footprint[0].x, b.footprint[0].y, 0.0f};
    V3 hi = lo;
    for (V3 p : b.footprint) {
        lo.x = std::min(lo.x, p.x);
        lo.y = std::min(lo.y, p.y);
        hi.x = std::max(hi.x, p.x);
        hi.y = std::max(hi.y, p.y);
    }
    b.boxMin = lo;
    b.boxMax = hi;
}

int64_t buildingCellCount(const CityBuilding& b, float cell) {
    const V3 lo = b.boxMin, hi = b.boxMax;
    // Reports the largest count for a box that is not finite, so the limit in buildBuildingGrid
    // rejects it.
    if (!std::isfinite(lo.x) || !std::isfinite(lo.y) || !std::isfinite(hi.x) || !std::isfinite(hi.y))
        return std::numeric_limits<int64_t>::max();
    // Widened before subtracting, as cells pinned at both int32 limits would overflow 32 bits.
    // Both end cells count: 5 to 25 with cell 10 covers cells 0 to 2, which is 3.
    const int64_t nx = static_cast<int64_t>(cellOf(hi.x, cell)) - cellOf(lo.x, cell) + 1;
    const int64_t ny = static_cast<int64_t>(cellOf(hi.y, cell)) - cellOf(lo.y, cell) + 1;
    if (nx <= 0 || ny <= 0) return 0;
    // Tests by division because the product itself could overflow.
    return nx > std::numeric_limits<int64_t>::max() / ny ? std::numeric_limits<int64_t>::max() : nx * ny;
}

BuildingGrid buildBuildingGrid(const std::vector<CityBuilding>& buildings, float cell) {
    BuildingGrid grid;
    grid.cell = cell;
    for (size_t k = 0; k < buildings.size(); ++k) {
        const CityBuilding& b = buildings[k];
        // A building over the limit is left out of the grid, so no drop or stray can find it;
        // entering it would fill the map with its cells.
        if (buildingCellCount(b, cell) > kMaxBuildingCells) continue;
        const int32_t x0 = cellOf(b.boxMin.x, cell), x1 = cellOf(b.boxMax.x, cell);
        const int32_t y0 = cellOf(b.boxMin.y, cell), y1 = cellOf(b.boxMax.y, cell);
        // The counters are 64-bit so that a box reaching the last int32 cell still ends the loop.
        // A building is listed in every cell its box touches.
        for (int64_t cx = x0; cx <= x1; ++cx)
            for (int64_t cy = y0; cy <= y1; ++cy) grid.cells[cellKey(cx, cy)].push_back(static_cast<int32_t>(k));
    }
    return grid;
}

FootprintHit nearestFootprint(const CityBuilding& b, V3 p) {
    FootprintHit best;
    const size_t n = b.footprint.size();
    for (size_t i = 0; i < n; ++i) {
        const V3 A = b.footprint[i];
        // The remainder joins the last corner back to the first, closing the outline.
        const V3 B = b.footprint[(i + 1) % n];
        const float ex = B.x - A.x, ey = B.y - A.y;
        const float ee = ex * ex + ey * ey;
        // An edge of no length is treated as its start point, which avoids dividing by zero.
        float t = ee > 0.0f ? ((p.x - A.x) * ex + (p.y - A.y) * ey) / ee : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const float qx = A.x + t * ex, qy = A.y + t * ey;
        const float d = std::sqrt((p.x - qx) * (p.x - qx) + (p.y - qy) * (p.y - qy));
        // The strict comparison lets the earlier edge win a tie, so at a shared corner the normal
        // is that of the first edge tested.
        if (d < best.distance) {
            best.distance = d;
            best.closest = V3{qx, qy, 0.0f};
            const float el = std::sqrt(ee);
            // The normal points to the right of the edge's direction, which is outwards for a
            // counter-clockwise footprint: an edge along +x gives (0, -1).
            best.normal = el > 0.0f ? V3{ey / el, -ex / el, 0.0f} : V3{};
        }
    }
    return best;
}

// Looks only at the 3 x 3 cells around p, so the reach must not exceed the cell size or nearer
// buildings could be missed. Returns -1 and leaves hit untouched when nothing lies strictly within
// reach.
int32_t nearestBuilding(const BuildingGrid& grid, const std::vector<CityBuilding>& buildings, V3 p,
                        float reach, int32_t side, V3 dir, FootprintHit& hit) {
    const int64_t cx = cellOf(p.x, grid.cell), cy = cellOf(p.y, grid.cell);
    float best = reach;
    int32_t found = -1;
    for (int64_t x = cx - 1; x <= cx + 1; ++x) {
        for (int64_t y = cy - 1; y <= cy + 1; ++y) {
            const auto it = grid.cells.find(cellKey(x, y));
            if (it == grid.cells.end()) continue;
            for (int32_t k : it->second) {
                const FootprintHit h = nearestFootprint(buildings[static_cast<size_t>(k)], p);
                // Written as a negation so that a NaN distance is rejected too. A building met
                // again through another cell is no closer than before and changes nothing.
                if (!(h.distance < best)) continue;
                if (side != 0) {
                    // Positive to the left of dir: with dir along +x, a wall point 5 units up in y
                    // gives 5 and side 1. A point exactly in line counts as side -1.
                    const float c = (h.closest.y - p.y) * dir.x - (h.closest.x - p.x) * dir.y;
                    // Tested before best is updated, so a close building on the wrong side does
                    // not hide a farther one on the right side.
                    if ((c > 0.0f ? 1 : -1) != side) continue;
                }
                best = h.distance;
                found = k;
                hit = h;
            }
        }
    }
    return found;
}

void wireCity(const CityPlan& plan, const CityWireOptions& options, NetLayerOutputs& out,
              CityWireReport& report) {
    for (NetLayerOutput& layer : out) {
        layer.spans.clear();
        layer.trays.clear();
    }
    report.runs = 0;
    report.trays = 0;
    report.longGaps = 0;
    const float s = plan.scale;
    // One counter serves all layers, so the order pairs, then poles is part of the result; trays
    // take no ids.
    SpanIds ids{static_cast<uint32_t>(options.seed) * 7919u};

    const auto poleCount = static_cast<int64_t>(plan.poles.size());
    // Maps a pole id from a run to its index, or -1 when it is unknown or the stored index lies
    // outside the plan.
    auto poleIndex = [&](int32_t id) -> int32_t {
        const auto it = plan.poleIndexById.find(id);
        if (it == plan.poleIndexById.end() || it->second < 0 || it->second >= poleCount) return -1;
        return it->second;
    };
    for (const std::vector<int32_t>& run : plan.powerRuns) {
        ++report.runs;
        for (size_t j = 1; j < run.size(); ++j) {
            const int32_t iA = poleIndex(run[j - 1]);
            const int32_t iB = poleIndex(run[j]);
            // A missing pole breaks the run on both sides: in 1, 9, 3 with 9 unknown, no wire
            // joins 1 to 3.
            if (iA < 0 || iB < 0) continue;
            const V3 d = plan.poles[static_cast<size_t>(iB)].pos - plan.poles[static_cast<size_t>(iA)].pos;
            // The full length is compared, height difference included, and a gap exactly at the
            // limit is still wired.
            if (length(d) > s * options.maxSpanM) {
                ++report.longGaps;
                continue;
            }
            wirePair(plan, options, iA, iB, ids, out);
        }
    }

    if (options.drops || options.messy) {
        // The cell is twice the drop reach because strays search 1.8 times that reach and
        // nearestBuilding sees only adjacent cells: with s = 1 and a reach of 20, the cell is 40
        // and strays look 36 far. The floor of 1 keeps the divisor in cellOf above zero.
        const BuildingGrid grid = buildBuildingGrid(plan.buildings, std::max(1.0f, s * options.dropReachM * 2.0f));
        wirePoles(plan, options, grid, ids, out);
    }
    if (options.trays) wireTrays(plan, out, report);

    // Counts spans only, so the tray layer reports 0 here and its number is in report.trays.
    for (int32_t i = 0; i < kNetLayerCount; ++i)
        report.layerSpans[static_cast<size_t>(i)] = static_cast<int32_t>(out[static_cast<size_t>(i)].spans.size());
}

}  // namespace kestrin
