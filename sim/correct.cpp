// The constraint pass: stretch, bend and contact corrections as position-based dynamics
// computes them (Mueller, Heidelberger, Hennix and Ratcliff, "Position Based Dynamics", 2006),
// in the Jacobi form with averaged corrections of Macklin, Mueller, Chentanez and Kim,
// "Unified Particle Physics for Real-Time Applications" (2014): every point sums the
// corrections of its constraints from the same positions and moves by their average scaled
// by 1.5, an over-relaxation that makes up for the slower convergence of averaging.
//
// Most of a segment's candidates lie too far away to touch it, and every constraint is shared
// by two points: correctChunk below rejects the far candidates by a bounding-box test over a
// block of points at a time and computes each shared term once, and still gives exactly what
// correctPoint gives point by point.

#include "sim/correct.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "sim/stream_store.h"

namespace kestrin {

namespace {

// Stretch and bend terms of a block of points, lane l for point i0 + l: d1 and d2 are the
// differences p - q to the next point and the one after (zero where there is none), t1 and
// t2 the terms, stretchOn and bendOn whether they apply. solve runs stretchTerm and bendTerm
// over the lanes in plain arrays, which the compiler vectorises.
struct PairTerms {
    static constexpr int kLanes = 32;
    float d1[3][kLanes], d2[3][kLanes], t1[3][kLanes], t2[3][kLanes];
    float rest[kLanes];
    // Flags as 32-bit integers, the width of the floats, so that the loops vectorise.
    int32_t stretchOk[kLanes], bendOk[kLanes];  // the pair exists and its segments are intact
    int32_t stretchOn[kLanes], bendOn[kLanes];

    void solve(int lanes, float stiffness, float bend) {
        for (int l = 0; l < lanes; ++l) {
            V3 t;
            const bool on = stretchTerm(V3{d1[0][l], d1[1][l], d1[2][l]}, rest[l], stiffness, t);
            stretchOn[l] = stretchOk[l] & static_cast<int32_t>(on);
            t1[0][l] = t.x;
            t1[1][l] = t.y;
            t1[2][l] = t.z;
        }
        if (!(bend > 0.0f)) return;
        for (int l = 0; l < lanes; ++l) {
            V3 t;
            const bool on = bendTerm(V3{d2[0][l], d2[1][l], d2[2][l]}, rest[l], bend, t);
            bendOn[l] = bendOk[l] & static_cast<int32_t>(on);
            t2[0][l] = t.x;
            t2[1][l] = t.y;
            t2[2][l] = t.z;
        }
    }
};

// Phase b over the points [begin, end) of a chunk, handing correctPointWith's result for each
// point to emit(i, PointCorrection) in order, bit for bit. Two things make it cheaper than one
// call per point:
// - Every stretch and bend term and every contact of a segment is shared by two points;
//   walking the points in order, each is computed once, at the first of its points, and
//   carried to the second (a list with more touching candidates than the carry holds is
//   evaluated again, and so is the segment before the chunk's first point).
// - The bounding-box test that rejects nearly all candidates runs for a block of points at
//   a time over their consecutive list entries, as one loop without branches; only the few
//   candidates it keeps are visited point by point. A branch per segment list and per
//   candidate would cost more in mispredictions than the tests themselves.
template <class Emit>
void correctChunk(int32_t begin, int32_t end, int32_t pointsPerCable, const V3* positions, const float* restLengths,
                  float stiffness, float bend, float contactDistance, const ContactTables& t,
                  std::vector<uint32_t>& near, Emit emit) {
    assert(begin >= 0 && begin <= end && pointsPerCable >= 2);
    constexpr int kCarriedHits = 16;
    constexpr int32_t kBlock = PairTerms::kLanes;
    const int32_t P = pointsPerCable;
    const int32_t segs = P - 1;
    const uint8_t* segAlive = t.segAlive;
    V3 boxLo[kBlock], boxHi[kBlock];
    float boxSize[kBlock];

    int32_t cable = begin / P;
    int32_t c = begin - cable * P;
    const int32_t lastCable = (end - 1) / P;
    const uint32_t kChunkEnd = static_cast<uint32_t>(end - 1 - lastCable) + ((end - 1) % P < segs ? 1u : 0u);
    // Terms of the previous point (i - 1) and the one before (i - 2) meant for this one.
    V3 stretchCarry;
    bool stretchCarryOn = false;
    V3 bendCarry[2];  // [0]: from i - 2, [1]: from i - 1
    bool bendCarryOn[2] = {false, false};
    ContactHit hits[kCarriedHits];  // the contacts of segment c - 1, found at point c - 1
    int hitCount = 0;
    {
        // The first block's candidates, before its boxes are worked out.
        const uint32_t k0 = static_cast<uint32_t>(begin - cable);
        const uint32_t nEnd = t.offsets[std::min(k0 + static_cast<uint32_t>(kBlock), kChunkEnd)];
        for (uint32_t n = t.offsets[k0]; n < nEnd; ++n) __builtin_prefetch(positions + t.first[n]);
    }
    for (int32_t i0 = begin; i0 < end; i0 += kBlock) {
        const int32_t i1 = std::min(end, i0 + kBlock);
        // Segment k starts at point k + (its cable); the block's points start segments
        // [kFirst, kEnd), a cable's last point starting none. Their boxes, and the stretch term
        // of each point towards its next point and the bend term towards the one after, for
        // the whole block at once, so that the square roots and divisions run several at a
        // time instead of one long chain per point.
        const uint32_t kFirst = static_cast<uint32_t>(i0 - cable);
        uint32_t kEnd = kFirst;
        PairTerms pairs;
        {
            int32_t cc = c;
            int32_t cab = cable;
            for (int32_t l = 0; l < i1 - i0; ++l) {
                const int32_t i = i0 + l;
                const uint32_t base = static_cast<uint32_t>(cab) * static_cast<uint32_t>(segs);
                auto intact = [&](int32_t j) { return segAlive == nullptr || segAlive[base + j] == 1; };
                const V3 p = positions[i];
                const V3 q1 = cc + 1 < P ? positions[i + 1] : p;
                const V3 q2 = cc + 2 < P ? positions[i + 2] : p;
                if (cc < segs) {
                    boxLo[kEnd - kFirst] = vmin(p, q1);
                    boxHi[kEnd - kFirst] = vmax(p, q1);
                    boxSize[kEnd - kFirst] = maxAbs(p, q1);
                    ++kEnd;
                }
                pairs.rest[l] = restLengths[cab];
                pairs.stretchOk[l] = cc + 1 < P && intact(cc) ? 1 : 0;
                pairs.bendOk[l] = cc + 2 < P && intact(cc) && intact(cc + 1) ? 1 : 0;
                pairs.d1[0][l] = p.x - q1.x;
                pairs.d1[1][l] = p.y - q1.y;
                pairs.d1[2][l] = p.z - q1.z;
                pairs.d2[0][l] = p.x - q2.x;
                pairs.d2[1][l] = p.y - q2.y;
                pairs.d2[2][l] = p.z - q2.z;
                if (++cc == P) {
                    cc = 0;
                    ++cab;
                }
            }
            pairs.solve(i1 - i0, stiffness, bend);
        }
        // Which of the block's segments holds list entry n, from 0.
        auto slotOf = [&](uint32_t n) { return static_cast<uint32_t>(static_cast<uint8_t>(t.owner[n] - kFirst)); };
        const uint32_t n0 = t.offsets[kFirst];
        const uint32_t n1 = t.offsets[kEnd];
        if (near.size() < n1 - n0) near.resize(2 * (n1 - n0));
        uint32_t* kept = near.data();
        uint32_t keptCount = 0;
        for (uint32_t n = n0; n < n1; ++n) {
            const uint32_t slot = slotOf(n);
            assert(slot < kEnd - kFirst);
            const uint32_t ob = t.first[n];
            const V3 b0 = positions[ob];
            const V3 b1 = positions[ob + 1];
            const float sizeB = maxAbs(b0, b1);
            const float size = boxSize[slot] > sizeB ? boxSize[slot] : sizeB;
            const bool alive = t.pointAlive == nullptr || t.pointAlive[ob] == 1;
            kept[keptCount] = n;
            keptCount += static_cast<uint32_t>(
                alive & !boxesApart(boxLo[slot], boxHi[slot], vmin(b0, b1), vmax(b0, b1), contactDistance, size));
        }
        // The next block's candidates are mostly on other cables, often written by other
        // threads in the last iteration: ask for them while this block is worked through.
        const uint32_t nNext = t.offsets[std::min(kEnd + static_cast<uint32_t>(kBlock), kChunkEnd)];
        for (uint32_t n = n1; n < nNext; ++n) __builtin_prefetch(positions + t.first[n]);
        uint32_t cursor = 0;

        for (int32_t i = i0; i < i1; ++i) {
            const uint32_t segBase = static_cast<uint32_t>(cable) * static_cast<uint32_t>(segs);
            const float rest = restLengths[cable];
            const V3 p = positions[i];
            auto intact = [&](int32_t j) { return segAlive == nullptr || segAlive[segBase + j] == 1; };
            const bool fromPrev = i > begin && c >= 1;       // point i - 1 was done here, same cable
            const bool fromPrev2 = i > begin + 1 && c >= 2;  // and point i - 2
            PointCorrection out;
            V3 term;

            if (c >= 1 && intact(c - 1)) {
                if (fromPrev) {
                    if (stretchCarryOn) {
                        out.delta += -stretchCarry;
                        out.weight += 1.0f;
                    }
                } else if (stretchTerm(p - positions[i - 1], rest, stiffness, term)) {
                    out.delta += term;
                    out.weight += 1.0f;
                }
            }
            const int32_t lane = i - i0;
            stretchCarryOn = pairs.stretchOn[lane] != 0;
            stretchCarry = V3{pairs.t1[0][lane], pairs.t1[1][lane], pairs.t1[2][lane]};
            if (stretchCarryOn) {
                out.delta += stretchCarry;
                out.weight += 1.0f;
            }

            if (bend > 0.0f) {
                if (c >= 2 && intact(c - 2) && intact(c - 1)) {
                    if (fromPrev2) {
                        if (bendCarryOn[0]) {
                            out.delta += -bendCarry[0];
                            out.weight += 0.25f * bend;
                        }
                    } else if (bendTerm(p - positions[i - 2], rest, bend, term)) {
                        out.delta += term;
                        out.weight += 0.25f * bend;
                    }
                }
                bendCarry[0] = bendCarry[1];
                bendCarryOn[0] = bendCarryOn[1];
                bendCarryOn[1] = pairs.bendOn[lane] != 0;
                bendCarry[1] = V3{pairs.t2[0][lane], pairs.t2[1][lane], pairs.t2[2][lane]};
                if (bendCarryOn[1]) {
                    out.delta += bendCarry[1];
                    out.weight += 0.25f * bend;
                }
            }

            // Segment c - 1, of which this point is the end: carried when it fitted.
            if (c >= 1 && intact(c - 1)) {
                if (fromPrev && hitCount <= kCarriedHits) {
                    for (int h = 0; h < hitCount; ++h) {
                        out.delta += hits[h].normal * (hits[h].half * hits[h].s);
                        out.weight += hits[h].s;
                    }
                } else {
                    segmentContacts(segBase + static_cast<uint32_t>(c - 1), positions[i - 1], p, contactDistance,
                                    positions, t.offsets, t, [&](const ContactHit& h) {
                                        out.delta += h.normal * (h.half * h.s);
                                        out.weight += h.s;
                                    });
                }
            }
            // Segment c, of which it is the start: the candidates the box test kept.
            hitCount = 0;
            if (c < segs) {
                const uint32_t k = segBase + static_cast<uint32_t>(c);
                while (cursor < keptCount && slotOf(kept[cursor]) < k - kFirst) ++cursor;
                if (intact(c)) {
                    const V3 a1 = positions[i + 1];
                    for (; cursor < keptCount && slotOf(kept[cursor]) == k - kFirst; ++cursor) {
                        const uint32_t ob = t.first[kept[cursor]];
                        ContactHit h;
                        if (!contactOf(p, a1, positions[ob], positions[ob + 1], contactDistance, h)) continue;
                        const float w = 1.0f - h.s;
                        out.delta += h.normal * (h.half * w);
                        out.weight += w;
                        if (hitCount < kCarriedHits) hits[hitCount] = h;
                        ++hitCount;
                    }
                }
            }
            emit(i, out);
            if (++c == P) {
                c = 0;
                ++cable;
            }
        }
    }
}

}  // namespace

void correctAndApply(int32_t begin, int32_t end, const KP& kp, const V3* positions, const float* restLengths,
                     const ContactTables& tables, const uint8_t* pinned, bool stream, std::vector<uint32_t>& work,
                     V3* out) {
    // Streaming stores, because each iteration writes every point into lines that other
    // threads read in the iteration before.
    correctChunk(begin, end, kp.pointsPerCable, positions, restLengths, kp.stiffness, kp.bend, kp.contactDist,
                 tables, work, [&](int32_t i, const PointCorrection& pc) {
                     const V3 p = applyCorrection(kp, positions[i], pc, pinned != nullptr && pinned[i] == 1);
                     if (stream) streamStore(out + i, p);
                     else out[i] = p;
                 });
    if (stream) streamFence();
}

}  // namespace kestrin
