/*
 * Builds cable sets for a solver to start from, and hashes states and meshes. straightCables and
 * crumpledWalks fill positions, rest lengths and zero velocities themselves, while defaultTangle
 * sizes its settings and leaves the filling to layoutCables. stateHash and meshHash feed raw bytes
 * through one running Fnv value, so the order of their calls is part of the result.
 */
#include "tests/support/scenes.h"

#include <cmath>

#include "core/geometry.h"
#include "tangle/layout.h"

namespace kestrin::fixture {

CableSet straightCables(int cables, int points, float rest, float box, uint32_t seed) {
    CableSet set;
    set.cableCount = cables;
    set.pointsPerCable = points;
    for (int c = 0; c < cables; ++c) {
        auto h = [&](uint32_t k) { return unit24(mix32(static_cast<uint32_t>(c) * 16u + k) ^ seed) * 2.0f - 1.0f; };
        const V3 start{h(0) * box, h(1) * box, h(2) * box};
        // The small offset still gives a direction when all three draws are 0.
        const V3 dir = normalise(V3{h(3), h(4), h(5) + 0.01f});
        for (int j = 0; j < points; ++j) set.positions.push_back(start + dir * (rest * static_cast<float>(j)));
        set.restLengths.push_back(rest);
    }
    set.velocities.assign(set.positions.size(), V3{});
    return set;
}

CableSet crumpledWalks(int cables, int points, float rest, float box, V3 centre) {
    CableSet set;
    set.cableCount = cables;
    set.pointsPerCable = points;
    for (int c = 0; c < cables; ++c) {
        auto h = [&](uint32_t k) { return unit24(mix32(static_cast<uint32_t>(c) * 4096u + k)) * 2.0f - 1.0f; };
        V3 p = centre + V3{h(0), h(1), h(2)} * box;
        for (int j = 0; j < points; ++j) {
            set.positions.push_back(p);
            // Keys 0 to 2 place the start and step j takes 8 + 3j to 10 + 3j, so up to 1362 points
            // stay within the cable's 4096 keys.
            const uint32_t s = 8u + 3u * static_cast<uint32_t>(j);
            p += normalise(V3{h(s), h(s + 1), h(s + 2) + 1e-3f}) * rest;
        }
        set.restLengths.push_back(rest);
    }
    set.velocities.assign(set.positions.size(), V3{});
    return set;
}

Tangle defaultTangle(int cables) {
    Tangle t;
    t.settings.cables = cables;
    // The cube root turns a ratio of counts into one of edges: 3200 cables give grow 2, so 8 times
    // the cables fill 8 times the volume.
    const float grow = std::cbrt(static_cast<float>(cables) / 400.0f);
    t.settings.sizeX *= grow;
    t.settings.sizeY *= grow;
    t.settings.sizeZ *= grow;
    layoutCables(t.settings, t.set);
    return t;
}

namespace {

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void mixIn(const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T>
    void list(const std::vector<T>& v) {
        // Without the length, {1, 2} then {3} would hash like {1} then {2, 3}.
        const uint64_t n = v.size();
        mixIn(&n, sizeof n);
        mixIn(v.data(), v.size() * sizeof(T));
    }
};

}  // namespace

// Rest lengths are left out, so sets that differ only in those hash alike.
uint64_t stateHash(const CableSet& set) {
    Fnv f;
    f.mixIn(set.positions.data(), set.positions.size() * sizeof(V3));
    f.mixIn(set.velocities.data(), set.velocities.size() * sizeof(V3));
    f.mixIn(&set.time, sizeof set.time);
    f.mixIn(&set.frame, sizeof set.frame);
    return f.h;
}

uint64_t meshHash(const CableMesh& m) {
    Fnv f;
    f.list(m.verts);
    f.list(m.faces);
    f.list(m.faceMatIDs);
    f.list(m.faceSmoothing);
    f.list(m.uvVerts);
    f.list(m.uvFaces);
    return f.h;
}

}  // namespace kestrin::fixture
