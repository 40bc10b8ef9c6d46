#pragma once
// Checks that a mesh is closed up to mapping seams: every edge that only one face uses (by
// vertex index) has a twin edge at the same two positions, run the other way, and both sides of
// that edge shade alike.

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry.h"

namespace kestrin {

struct SeamReport {
    size_t openEdges = 0;      // edges used by one face only (by index)
    size_t withoutTwin = 0;    // open edges with no open edge at the same positions, reversed
    size_t normalsApart = 0;   // twin corners whose shading normals are not bit-identical
    std::string first;         // what the first fault was, for the failure message
};

inline SeamReport checkSeams(const CableMesh& m) {
    using Edge = std::pair<int32_t, int32_t>;
    std::map<Edge, size_t> directed;  // directed edge -> corner index (3 f + c) of its start
    for (size_t f = 0; f < m.faces.size(); ++f) {
        const int32_t v[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        for (size_t c = 0; c < 3; ++c) directed[{v[c], v[(c + 1) % 3]}] = 3 * f + c;
    }
    auto key = [&](int32_t i) {
        const V3 p = m.verts[static_cast<size_t>(i)];
        return std::array<float, 3>{p.x, p.y, p.z};
    };
    using PosEdge = std::pair<std::array<float, 3>, std::array<float, 3>>;
    std::map<PosEdge, std::vector<std::pair<Edge, size_t>>> open;
    SeamReport r;
    for (const auto& [e, corner] : directed) {
        if (directed.count({e.second, e.first})) continue;
        ++r.openEdges;
        open[{key(e.first), key(e.second)}].push_back({e, corner});
    }
    const std::vector<V3> normals = faceCornerNormals(m);
    auto cornerAt = [&](size_t startCorner, int32_t vertex) {
        const size_t f = startCorner / 3;
        const int32_t v[3] = {m.faces[f].a, m.faces[f].b, m.faces[f].c};
        for (size_t c = 0; c < 3; ++c)
            if (v[c] == vertex) return normals[3 * f + c];
        return V3{};
    };
    for (const auto& [pe, edges] : open) {
        const auto twin = open.find({pe.second, pe.first});
        for (const auto& [e, corner] : edges) {
            if (twin == open.end()) {
                if (r.withoutTwin++ == 0) r.first = "open edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " has no twin";
                continue;
            }
            const auto& [te, tcorner] = twin->second.front();
            // e runs a -> b, its twin b' -> a': compare the normals at a and a', and at b and b'.
            if (!(cornerAt(corner, e.first) == cornerAt(tcorner, te.second)) ||
                !(cornerAt(corner, e.second) == cornerAt(tcorner, te.first))) {
                if (r.normalsApart++ == 0) r.first = "normals differ across edge " + std::to_string(e.first) + "-" + std::to_string(e.second);
            }
        }
    }
    return r;
}

}  // namespace kestrin
