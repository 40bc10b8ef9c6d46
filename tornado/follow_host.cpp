// The follow operation in the host: the scene's time settings, progress bar, nodes and scene
// path around the host-free simulation of tornado/follow.h and the events of
// tornado/events.h. A mover is read through its node at whatever frame the simulation asks;
// frames beyond the host's tick range take the nearest time it holds.

#include "tornado/follow_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/wind.h"
#include "host/points.h"
#include "net/net_object.h"
#include "net/net_params.h"
#include "net/spans.h"
#include "platform/interface.h"
#include "platform/tornado.h"
#include "run/playback.h"
#include "run/run_object.h"
#include "run/run_params.h"
#include "tornado/events.h"
#include "tornado/pieces.h"

namespace kestrin {
namespace {

using namespace platform;

// Both sides use row vectors with the translation in the fourth row, so the rows are taken over
// without transposing.
NodeTransform toTransform(const Matrix3& m) {
    return {toV3(m.GetRow(0)), toV3(m.GetRow(1)), toV3(m.GetRow(2)), toV3(m.GetRow(3))};
}

// The time of a frame, clamped into the ticks the host holds.
TimeValue timeOfFrame(int64_t frame) {
    const int64_t limit = MaxFrameAt(GetFrameRate());
    TimeValue t = 0;
    FrameToTime(std::clamp(frame, -limit, limit), t);
    return t;
}

// The movers as the scene holds them at t0: a node with geometry whose world box is not empty.
std::vector<Mover> captureMovers(const std::vector<INode*>& nodes, int32_t t0) {
    std::vector<Mover> movers;
    const TimeValue t = timeOfFrame(t0);
    for (INode* node : nodes) {
        if (node == nullptr) continue;
        const ObjectState os = node->EvalWorldState(t);
        if (os.obj == nullptr) continue;
        Box3 box;
        const Matrix3 objectTM = node->GetObjectTM(t);
        os.obj->GetDeformBBox(t, box, &objectTM);
        if (box.IsEmpty()) continue;
        // Lets a pin just off the surface count as held, even on a flat object. A box of 300 by
        // 400 by 0 has a diagonal of 500 and grows by 5; up to a diagonal of 100 it grows by 1.
        box.EnlargeBy(std::max(1.0f, 0.01f * Length(box.Width())));
        Mover m;
        m.boxMin = toV3(box.pmin);
        m.boxMax = toV3(box.pmax);
        // The start and the later frames both use GetNodeTM. Taking the object transform for one
        // of them would add the object's offset to the carried pins.
        m.start = toTransform(node->GetNodeTM(t));
        // Holds the bare node pointer, so a mover must not outlive its node. Fractional frames
        // round down: 12.7 reads frame 12 and -0.5 reads frame -1.
        m.transformAt = [node](float frame) {
            return toTransform(node->GetNodeTM(timeOfFrame(static_cast<int64_t>(std::floor(frame)))));
        };
        movers.push_back(std::move(m));
    }
    return movers;
}

// Whether the tornado reaches wire m: a pin on a piece or on a mover that moves by t1, or wind
// above 6 m/s at one of five points of the wire on frames t0, t0 + 3, ... up to t1.
bool reaches(const FollowInput& in, size_t m, const PiecesFile* pieces, const std::vector<Mover>& movers,
             const WindField* wind, int32_t t0, int32_t t1) {
    const Polyline& w = in.wires[m];
    const size_t P = in.wires[0].size();
    const float radius = m < in.radii.size() ? in.radii[m] : 0.0f;
    if (m < in.pins.size()) {
        for (const int32_t q : in.pins[m]) {
            // P comes from the first wire and equal counts are not checked until simulateFollow,
            // so the index is also tested against this wire's own size.
            if (q < 0 || static_cast<size_t>(q) >= P || static_cast<size_t>(q) >= w.size()) continue;
            const V3 p = w[static_cast<size_t>(q)];
            if (pieces != nullptr &&
                nearestPiece(*pieces, p, std::max(0.08f * pieces->sceneUnitsPerMetre, 6.0f * radius)) >= 0)
                return true;
            V3 at;
            // Piece -1 sends pinTarget straight to the movers, as the piece search has just
            // failed. The pin's place at t1 alone is compared with rest.
            if (pinTarget(pieces, movers, -1, p, static_cast<float>(t1), at) && length(at - p) > 0.001f) return true;
        }
    }
    if (wind == nullptr || w.empty()) return false;
    // For 16 points these are 0, 4, 8, 12 and 15.
    const size_t samples[5] = {0, P / 4, P / 2, 3 * P / 4, P - 1};
    // A range of 0 to 10 samples frames 0, 3, 6 and 9, at the wire's rest points. The 64-bit
    // counter keeps f += 3 from overflowing when t1 is near the int32 limit.
    for (int64_t f = t0; f <= t1; f += 3) {
        for (const size_t j : samples) {
            if (j < w.size() && length(sampleWind(wind, static_cast<float>(f), w[j])) > 6.0f) return true;
        }
    }
    return false;
}

std::string numberText(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

std::string followTornado(const FollowInput& input, const std::string& windPath, const std::string& piecesPath,
                          const std::vector<INode*>& moverNodes, FollowResult& result, bool networkMode) {
    // Cleared first, so the early returns below leave the object with no follow result instead of
    // an old one.
    result = FollowResult{};
    Interface* ip = GetCOREInterface();

    WindField windField;
    const WindField* wind = !windPath.empty() && loadWindFile(windPath, windField) ? &windField : nullptr;
    PiecesFile piecesFile;
    std::string piecesError;
    const PiecesFile* pieces = !piecesPath.empty() && readPiecesFile(piecesPath, piecesFile, piecesError) ? &piecesFile : nullptr;

    // Ticks become frames by division: 16000 ticks at 160 per frame is frame 100. The minimum of 1
    // prevents a division by zero.
    const int tpf = std::max(ip->GetTicksPerFrame(), 1);
    int32_t t0 = ip->GetAnimRange().Start() / tpf;
    int32_t t1 = ip->GetAnimRange().End() / tpf;
    if (pieces != nullptr) {
        // A pieces file overrides the scene's range: start 10 with 50 frames ends at 10 + 50 - 1 =
        // 59. This must precede captureMovers, which takes its boxes at t0.
        t0 = pieces->startFrame;
        t1 = static_cast<int32_t>(std::min<int64_t>(int64_t{pieces->startFrame} + pieces->frameCount - 1, INT32_MAX));
    }
    const std::vector<Mover> movers = captureMovers(moverNodes, t0);

    // A network simulates only the wires the tornado reaches; the others hang as they are.
    FollowInput reached;
    const FollowInput* simulated = &input;
    std::vector<int32_t> kept;
    if (networkMode) {
        // The settings are copied one by one because the per-wire lists are filtered below. A
        // setting added to FollowInput needs a line here too, or networks would run with its
        // default.
        reached.snapStretch = input.snapStretch;
        reached.strength = input.strength;
        reached.density = input.density;
        reached.dragCoefficient = input.dragCoefficient;
        reached.iterations = input.iterations;
        reached.useGpu = input.useGpu;
        reached.groundHeight = input.groundHeight;
        reached.ground = input.ground;
        for (size_t m = 0; m < input.wires.size(); ++m) {
            if (!reaches(input, m, pieces, movers, wind, t0, t1)) continue;
            // kept[i] is the input index of reached.wires[i]. The four lists grow together, with
            // missing radii and pins filled in, so one position means one wire in each.
            kept.push_back(static_cast<int32_t>(m));
            reached.wires.push_back(input.wires[m]);
            reached.radii.push_back(m < input.radii.size() ? input.radii[m] : 0.0f);
            reached.pins.push_back(m < input.pins.size() ? input.pins[m] : std::vector<int32_t>{});
        }
        if (kept.empty()) {
            return "The tornado does not reach any of these " + std::to_string(input.wires.size()) +
                   " cables in this frame range - they stay as they hang. Move the tornado's path through the streets.";
        }
        simulated = &reached;
    }

    ip->ProgressStart("Kestrin Cables: following the tornado", true);
    const FollowProgress progress = [ip](int32_t percent) {
        ip->ProgressUpdate(percent);
        if (!ip->GetCancel()) return true;
        // Clears the host's cancel flag once it has been seen, so that it does not stay set after
        // this run.
        ip->SetCancel(false);
        return false;
    };
    FollowRun run;
    const bool ok = simulateFollow(*simulated, wind, pieces, movers, t0, t1, static_cast<float>(ip->GetFrameRate()),
                                   progress, run);
    ip->ProgressEnd();
    // Must follow the same order of preference as simulateFollow, since sparkLines needs the unit
    // the simulation ran in.
    const float u = pieces != nullptr ? pieces->sceneUnitsPerMetre : wind != nullptr ? wind->unitsPerMetre : 100.0f;
    // A stop by the user does not end here: simulateFollow returns true for it, and the frames
    // reached are stored and reported.
    if (!ok) return "Could not follow the tornado: " + run.error;

    result.startFrame = run.startFrame;
    result.frameCount = run.frameCount;
    result.wireCount = static_cast<int32_t>(simulated->wires.size());
    result.pointsPerWire = simulated->wires.empty() ? 0 : static_cast<int32_t>(simulated->wires[0].size());
    // The frames are moved to avoid copying a large result, while the tears are copied because
    // sparkLines and the report still read run.tears.
    result.frames = std::move(run.frames);
    result.tears = run.tears;
    result.radii = simulated->radii;
    result.radii.resize(simulated->wires.size(), 0.0f);
    result.kept = kept;

    // A tear's cable counts within the simulated wires, so the lists come from simulated; in a
    // network, input may hold more wires. Both 0 and -1 leave the events note out of the report.
    const int32_t n = appendEvents(
        sparkLines(run.tears, simulated->radii, simulated->pins, simulated->wires, simulated->strength, u),
        ip->GetCurFilePath());
    const std::string eventsNote = n >= 1 ? " " + std::to_string(n) + " snaps -> events.txt" : "";
    const std::string piecesNote = pieces != nullptr ? "" : " (no pieces file: only moving objects carry the wires)";
    std::string report = "Followed the tornado: frames " + std::to_string(result.startFrame) + "-" +
                         std::to_string(int64_t{result.startFrame} + result.frameCount - 1) + ", " +
                         std::to_string(result.wireCount) + " wires, " + std::to_string(run.tears.size()) +
                         " snapped. Pins: " + std::to_string(run.pinsOnPieces) + " on building pieces, " +
                         std::to_string(run.pinsOnMovers) + " on moving objects, " + std::to_string(run.pinsStill) +
                         " still. " + numberText("%.1f", run.seconds) + " s on the " + (run.usedGpu ? "GPU" : "CPU") +
                         "." + piecesNote + eventsNote;
    if (networkMode && kept.size() < input.wires.size()) {
        report += " (" + std::to_string(input.wires.size() - kept.size()) +
                  " cables the wind never reaches stay as they hang.)";
    }
    return report;
}

bool runFollowInput(CableRunObject& run, TimeValue t, FollowInput& in, std::string& text) {
    run.Evaluate(t);
    const RunBundle& b = run.Bundle();
    if (b.wires.empty()) {
        text = "Nothing to follow: the run has no wires yet.";
        return false;
    }
    in = FollowInput{};
    in.wires = b.wires;
    in.radii = b.wireRadius;
    in.radii.resize(in.wires.size(), 0.0f);
    std::vector<int32_t> indices;
    std::vector<V3> rest;
    // The pins are looked up on the first wire, and the same point indices are given to each of
    // the other wires.
    in.pins.assign(in.wires.size(), clipHoldPins(b.wires[0], b.clipPositions, indices, rest));
    run.SetClipPoints(std::move(indices), std::move(rest));
    IParamBlock2* pb = run.GetParamBlockByID(0);
    in.snapStretch = pb->GetFloat(kRunSnapStretch, t);
    in.strength = pb->GetFloat(kRunWireStrength, t);
    return true;
}

std::string followRunTornado(CableRunObject& run, const std::string& windPath, const std::string& piecesPath) {
    const TimeValue t = GetCOREInterface()->GetTime();
    FollowInput in;
    std::string report;
    // With nothing to follow, followTornado is not entered and run.Follow() is not cleared. The
    // steps after this block run in both cases.
    if (runFollowInput(run, t, in, report)) {
        IParamBlock2* pb = run.GetParamBlockByID(0);
        std::vector<INode*> surfaces;
        for (int i = 0; i < pb->Count(kRunSurfaces); ++i) surfaces.push_back(pb->GetINode(kRunSurfaces, t, i));
        report = followTornado(in, windPath, piecesPath, surfaces, run.Follow(), false);
    }
    run.FollowChanged();
    run.Evaluate(t);
    run.SetStatusText(report);
    return report;
}

std::string followNetTornado(CableNetObject& net, const std::string& windPath, const std::string& piecesPath) {
    if (net.Spans().empty()) return "Nothing to follow: no spans.";
    Interface* ip = GetCOREInterface();
    const TimeValue t = ip->GetTime();
    IParamBlock2* pb = net.GetParamBlockByID(0);
    Interval valid = FOREVER;
    const NetEvalSettings settings = readNetSettings(pb, t, valid);
    FollowInput in;
    in.wires.resize(net.Spans().size());
    for (size_t k = 0; k < net.Spans().size(); ++k) {
        // The 15 here and the pin index 15 below belong together: the pins are the two ends of the
        // span. Change one and the other must change with it.
        spanPoints(net.Spans()[k], settings, 15, in.wires[k]);
        in.radii.push_back(settings.radiusScale * net.Spans()[k].radius);
    }
    in.pins.assign(in.wires.size(), {0, 15});
    pb->GetValue(kNetSnapStretch, t, in.snapStretch, valid);
    pb->GetValue(kNetTornadoStrength, t, in.strength, valid);

    const std::string report = followTornado(in, windPath, piecesPath, TornadoBakedNodes(), net.Follow(), true);
    // Called after a failure too, because followTornado has already emptied the old result by
    // then.
    net.FollowChanged();
    return report;
}

}  // namespace kestrin
