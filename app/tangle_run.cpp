// Tangles in a scene run: baked through the object's own Simulate, whose progress the host's
// progress bar shows (drawn here on stderr), and their raw points written as PLY polylines for
// pipelines that make their own tubes.
#include "app/tangle_run.h"

#include <bit>
#include <cstdint>
#include <fstream>
#include <limits>

#include "app/progress_bar.h"
#include "platform/interface.h"
#include "tangle/tangle_object.h"

namespace kestrin {

using namespace platform;

// The functions below use the result of tangleOf without testing it, so the lists they get must
// hold only nodes that pass here.
std::vector<INode*> tangleNodes(const std::vector<INode*>& nodes) {
    std::vector<INode*> out;
    for (INode* n : nodes)
        if (tangleOf(n)) out.push_back(n);
    return out;
}

bool bakeTangles(const std::vector<INode*>& tangles, bool bar, std::ostream& out, std::ostream& err,
                 std::string& failure) {
    Interface* ip = GetCOREInterface();
    for (INode* node : tangles) {
        const std::string name = node->GetName();
        // The listener holds err by reference and its own copy of name. It is cleared right after
        // Simulate, before a failure can return, so it never outlasts this call.
        if (bar)
            ip->SetProgressListener([&err, name](const ProgressState& p) {
                // The bar goes when the bake ends: its report follows on stdout.
                if (p.active) drawProgressBar(err, p.percent / 100.0, name + ": " + std::to_string(p.percent) + " %");
                else err << "\r" << std::string(80, ' ') << "\r" << std::flush;
            });
        std::string report;
        const bool ok = tangleOf(node)->Simulate(report);
        ip->SetProgressListener(nullptr);
        // Printed before the result is tested, so a failed bake's report appears on out as well as
        // in failure.
        out << name << ": " << report << "\n";
        if (!ok) {
            failure = name + ": " + report;
            return false;
        }
    }
    return true;
}

bool writeTanglePoints(const std::vector<INode*>& tangles, TimeValue t, const std::string& path,
                       const ExportUnits& units, PointsFacts& facts, std::string& error) {
    // With metresPerUnit at 0.01, a coordinate of 250 is written as 2.5, or as 250 when scene
    // units are asked for.
    const float scale = static_cast<float>(units.sceneUnits ? 1.0 : units.metresPerUnit);
    std::vector<float> xyz;
    std::vector<int32_t> edges;
    facts = {};
    CentreLines lines;
    for (INode* node : tangles) {
        tangleOf(node)->CentreLinesAt(t, node, lines);
        for (const Polyline& line : lines.lines) {
            // Index of this line's first vertex, as xyz holds three floats per point. Lines of 3
            // and 2 points start at 0 and 3 and give the edges 0-1, 1-2 and 3-4, with none joining
            // the two lines.
            const size_t first = xyz.size() / 3;
            // Tested before the points are added, so the narrowing of the edge indices to int32_t
            // below cannot overflow.
            if (first + line.size() > size_t(std::numeric_limits<int32_t>::max())) {
                error = path + ": more points than a PLY's int indices hold";
                return false;
            }
            for (const V3& v : line) xyz.insert(xyz.end(), {v.x * scale, v.y * scale, v.z * scale});
            for (size_t j = 1; j < line.size(); ++j) edges.insert(edges.end(), {int32_t(first + j - 1), int32_t(first + j)});
            ++facts.polylines;
        }
    }
    // The header states the vertex and edge counts ahead of the data, which is why all lines are
    // gathered before the file is opened.
    facts.points = xyz.size() / 3;
    std::ofstream f(path, std::ios::binary);
    f << "ply\nformat binary_little_endian 1.0\ncomment kestrin tangle points\n"
      << "element vertex " << facts.points << "\nproperty float x\nproperty float y\nproperty float z\n"
      << "element edge " << edges.size() / 2 << "\nproperty int vertex1\nproperty int vertex2\nend_header\n";
    static_assert(std::endian::native == std::endian::little, "the PLY body is written as this machine holds it");
    f.write(reinterpret_cast<const char*>(xyz.data()), std::streamsize(xyz.size() * sizeof(float)));
    f.write(reinterpret_cast<const char*>(edges.data()), std::streamsize(edges.size() * sizeof(int32_t)));
    // Closing flushes the last buffered bytes, so the one test after it catches a failed open,
    // write or flush.
    f.close();
    if (!f) {
        error = path + ": cannot write the file";
        return false;
    }
    return true;
}

}  // namespace kestrin
