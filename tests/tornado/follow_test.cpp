// ctest: threaded (the follow prepares pins and wind on the worker pool)
#include "tornado/follow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sim/gpu/gpu_step.h"
#include "sim/gpu/runtime_emulated.h"
#include "tests/support/ktwind.h"
#include "tests/support/pieces.h"

namespace kestrin {
namespace {

// n points evenly from a to b.
Polyline line(V3 a, V3 b, int n) {
    // The fraction runs from 0 to exactly 1, so the last point falls on b. It needs n of 2 or
    // more, which is why one-point wires are written out by hand below.
    Polyline p;
    for (int j = 0; j < n; ++j) p.push_back(a + (b - a) * (static_cast<float>(j) / static_cast<float>(n - 1)));
    return p;
}

// Gives all wires the same radius and the same pin list, with the stepping on the CPU.
FollowInput inputOf(std::vector<Polyline> wires, std::vector<int32_t> pins, float radius = 0.5f) {
    FollowInput in;
    // The sizes are read before the wires are moved into the input; after the move the count would
    // no longer be reliable.
    in.radii.assign(wires.size(), radius);
    in.pins.assign(wires.size(), pins);
    in.wires = std::move(wires);
    in.useGpu = false;
    return in;
}

// A mover boxed lo..hi, at rest at frame 0 and moved by offset(frame) from there.
Mover moverOf(V3 lo, V3 hi, V3 (*offset)(float)) {
    // The offset is a plain function pointer, so only lambdas without captures fit. It is copied
    // into the closure, which outlives this call.
    Mover m;
    m.boxMin = lo;
    m.boxMax = hi;
    m.transformAt = [offset](float f) {
        // Only the translation row is set, so these movers shift their pins without turning them.
        NodeTransform t;
        t.row3 = offset(f);
        return t;
    };
    return m;
}

bool near(V3 a, V3 b, float tolerance = 1e-3f) { return length(a - b) <= tolerance; }

// Each refusal must return false with its text and leave no frames behind, even when the run
// object held some before.
TEST(SimulateFollow, RefusesWhatItCannotSimulateOrKeep) {
    struct Case {
        std::vector<int> points;
        const char* error;
    };
    // Unequal counts and wires of a single point get the same message, so {1, 1} is refused
    // although its counts agree: one point makes no segment.
    const Case cases[] = {
        {{}, "no wires"},
        {{31, 32}, "every wire needs the same point count"},
        {{1}, "every wire needs the same point count"},
        {{1, 1}, "every wire needs the same point count"},
    };
    // More frames than a result may hold are refused before anything is simulated.
    const FollowInput big = inputOf({line({0, 0, 0}, {100, 0, 0}, 20)}, {0});
    FollowRun run;
    // This range spans 4,000,000,001 frames, more than 32 bits can count, so the frame count has
    // to be worked out in a wider type before it is compared.
    EXPECT_FALSE(simulateFollow(big, nullptr, nullptr, {}, -2000000000, 2000000000, 24, nullptr, run));
    EXPECT_EQ(run.error, "the result would hold more than 400,000,000 points (frames x wires x points)");
    // 20,000,001 frames of one 20-point wire make 400,000,020 points, only just over the limit.
    EXPECT_FALSE(simulateFollow(big, nullptr, nullptr, {}, 0, 20000000, 24, nullptr, run));
    for (const Case& c : cases) {
        std::vector<Polyline> wires;
        for (int n : c.points) wires.push_back(n == 1 ? Polyline{{0, 0, 0}} : line({0, 0, 0}, {100, 0, 0}, n));
        FollowRun run;
        // Stale frames from an earlier use, which the refusal must clear.
        run.frames.resize(3);
        EXPECT_FALSE(simulateFollow(inputOf(wires, {0}), nullptr, nullptr, {}, 0, 10, 24, nullptr, run));
        EXPECT_EQ(run.error, c.error);
        EXPECT_TRUE(run.frames.empty());
        EXPECT_EQ(run.frameCount, 0);
    }
}

TEST(SimulateFollow, StoresTheStartAndOneFramePerStepUntilStopped) {
    const FollowInput in = inputOf({line({0, 0, 300}, {100, 0, 300}, 11)}, {0, 10});
    FollowRun run;
    // A range whose start equals its end takes no step, but still stores the wires as they were
    // given.
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, {}, 5, 5, 24, nullptr, run));
    EXPECT_EQ(run.frameCount, 1);
    EXPECT_EQ(run.startFrame, 5);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_TRUE(std::equal(run.frames[0].begin(), run.frames[0].end(), in.wires[0].begin()));

    // Cancelled when told 10 %: the start and ten frames stay, and that is a success.
    std::vector<int32_t> told;
    // Returning false asks the simulation to stop. The frame just reported is kept.
    const FollowProgress cancelAt10 = [&](int32_t percent) {
        told.push_back(percent);
        return percent < 10;
    };
    // With 100 steps each step is one percent, so stopping at 10 leaves the start and ten frames.
    // The call succeeds and error reads "stopped", so a caller has to look at the text to tell a
    // cancel from a full run.
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, {}, 0, 100, 24, cancelAt10, run));
    EXPECT_EQ(run.error, "stopped");
    EXPECT_EQ(run.frameCount, 11);
    EXPECT_EQ(run.frames.size(), 11u);
    EXPECT_EQ(told, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // A range of one step reports 100 %.
    told.clear();
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, {}, 7, 8, 24, cancelAt10, run));
    // One step of one is 100 %, with no smaller value told first. The callback answers false here
    // too, yet both frames are there.
    EXPECT_EQ(told, (std::vector<int32_t>{100}));
    EXPECT_EQ(run.frameCount, 2);
}

// Covers one second, 24 steps at 24 frames a second, with nothing to carry the pins.
TEST(SimulateFollow, StillPinsStayAndTheWireSagsBetweenThem) {
    // Pin 10 is listed twice and counted twice; pins outside the wire are ignored.
    const FollowInput in = inputOf({line({0, 0, 300}, {100, 0, 300}, 11)}, {0, 10, 10, 11, -1});
    FollowRun run;
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, {}, 0, 24, 24, nullptr, run));
    // Entries 0, 10 and 10 make three; 11 and -1 lie outside points 0 to 10 and add nothing.
    EXPECT_EQ(run.pinsStill, 3);
    EXPECT_EQ(run.pinsOnPieces + run.pinsOnMovers, 0);
    ASSERT_EQ(run.frameCount, 25);
    for (const std::vector<V3>& f : run.frames) {
        // Compared exactly, without a tolerance: a still pin has to keep its given position in
        // each frame and must not drift by rounding.
        EXPECT_TRUE(f[0] == in.wires[0][0]);
        EXPECT_TRUE(f[10] == in.wires[0][10]);
    }
    EXPECT_LT(run.frames.back()[5].z, 299.0f);  // 1 % slack lets it hang
    EXPECT_TRUE(run.tears.empty());
    // 11 points make 10 segments, and with no snaps each is still marked alive.
    EXPECT_EQ(run.segAlive, std::vector<uint8_t>(10, 1));
    EXPECT_FALSE(run.usedGpu);
}

// Asks for a single pin's place at frame 2, from a pose of its piece or from the mover whose box
// holds it at rest.
TEST(PinTarget, PiecesFirstThenTheMoverWithTheNearestCentre) {
    PiecesFile pieces = fixture::piecesOf({fixture::restingPiece(fixture::flatSquare({0, 0, 0}, 10), 3)}, 0, 3);
    // Seven floats make a pose, so index 14 is the x of pose 2, the frame asked for.
    pieces.pieces[0].poses[14] = 50.0f;  // pose 2 shifts x by 50
    // The first and third boxes are the same but move differently, so the result tells which one
    // was chosen when the centres tie.
    const std::vector<Mover> movers{
        moverOf({-10, -10, -10}, {30, 10, 10}, [](float f) { return V3{0, f, 0}; }),    // centre (10, 0, 0)
        moverOf({-20, -10, -10}, {20, 10, 10}, [](float f) { return V3{0, -f, 0}; }),   // centre (0, 0, 0)
        moverOf({-10, -10, -10}, {30, 10, 10}, [](float f) { return V3{0, 0, f}; }),    // as the first
    };
    struct Case {
        const char* what;
        bool withPieces;
        int32_t a;
        V3 p;
        bool found;
        V3 at;  // at frame 2
    };
    // On the piece, x goes from 1 to 1 + 50 = 51. Without the file the same point lies in all
    // three boxes; the second centre is nearest and moves it by -2 in y, from 2 to 0. Point (25,
    // 0, 0) is outside the second box, which ends at x 20, so the first of the tied pair takes it
    // to y 2. Point (-20, 0, 0) lies on the second box's face, and that counts as inside.
    const Case cases[] = {
        {"on the piece", true, 0, {1, 2, 0}, true, {51, 2, 0}},
        {"on the piece, without the file", false, 0, {1, 2, 0}, true, {1, 0, 0}},
        {"the nearer centre", true, -1, {1, 2, 0}, true, {1, 0, 0}},
        {"the first of equal centres", true, -1, {25, 0, 0}, true, {25, 2, 0}},
        {"on a box's face", true, -1, {-20, 0, 0}, true, {-20, -2, 0}},
        {"in no box", true, -1, {0, 50, 0}, false, {}},
    };
    for (const Case& c : cases) {
        // Starts from a value that no case expects, so a call that returns true without writing
        // its result is noticed.
        V3 got{-1, -1, -1};
        EXPECT_EQ(pinTarget(c.withPieces ? &pieces : nullptr, movers, c.a, c.p, 2.0f, got), c.found) << c.what;
        if (c.found) {
            EXPECT_TRUE(near(got, c.at)) << c.what << ": " << got.x << " " << got.y << " " << got.z;
        }
    }
}

// The heights of 7 and 9 cm lie either side of the distance at which a pin still counts as on a
// piece.
TEST(SimulateFollow, PinsRideOnTheirPieceOrTheirMover) {
    // Centimetres. A square piece at z = 300 flies +x 10 a frame; a mover round everything
    // moves +y 5 a frame. Wire 0 starts 7 cm above the square: on the piece even inside the
    // mover; its far end and wire 1, 9 cm above, go with the mover.
    std::vector<Piece> list{fixture::restingPiece(fixture::flatSquare({0, 0, 300}, 50), 10)};
    // Adds 10 * k to the x of pose k, the first of its seven floats.
    for (int k = 0; k < 10; ++k) list[0].poses[7 * k] += 10.0f * static_cast<float>(k);
    const PiecesFile pieces = fixture::piecesOf(std::move(list), 0, 10, 100.0f);
    const std::vector<Mover> movers{moverOf({-500, -500, 0}, {500, 500, 600}, [](float f) { return V3{0, 5 * f, 0}; })};
    const FollowInput in = inputOf({line({0, 0, 307}, {200, 0, 307}, 11), line({0, 0, 309}, {200, 0, 309}, 11)}, {0, 10});
    FollowRun run;
    ASSERT_TRUE(simulateFollow(in, nullptr, &pieces, movers, 0, 6, 24, nullptr, run)) << run.error;
    EXPECT_EQ(run.pinsOnPieces, 1);
    EXPECT_EQ(run.pinsOnMovers, 3);
    EXPECT_EQ(run.pinsStill, 0);
    for (int k = 0; k <= 6; ++k) {
        // A frame lists all points of wire 0 and then those of wire 1, so with 11 points each,
        // indices 11 and 21 are the two ends of wire 1.
        const std::vector<V3>& f = run.frames[static_cast<size_t>(k)];
        const float s = static_cast<float>(k);
        EXPECT_TRUE(near(f[0], in.wires[0][0] + V3{10 * s, 0, 0})) << k;
        EXPECT_TRUE(near(f[10], in.wires[0][10] + V3{0, 5 * s, 0})) << k;
        EXPECT_TRUE(near(f[11], in.wires[1][0] + V3{0, 5 * s, 0})) << k;
        EXPECT_TRUE(near(f[21], in.wires[1][10] + V3{0, 5 * s, 0})) << k;
    }
}

// Pin 0 lies in the first two boxes. It is 100 from the first centre and right at the second, so
// it must take the second's +10 a frame, reaching 60 at frame 6.
TEST(SimulateFollow, APinInTwoMoversGoesWithTheNearerCentreAndAMoverBackAtTheEndIsStill) {
    const std::vector<Mover> movers{
        moverOf({-100, -100, 0}, {300, 100, 600}, [](float f) { return V3{0, -10 * f, 0}; }),  // centre x 100
        moverOf({-50, -100, 0}, {50, 100, 600}, [](float f) { return V3{0, 10 * f, 0}; }),     // centre x 0
        // Out and back: a sine bump over frames 0..12.
        moverOf({500, -100, 0}, {700, 100, 600},
                [](float f) { return V3{0, 100 * static_cast<float>(std::sin(3.14159265358979 * f / 12)), 0}; }),
    };
    const FollowInput in = inputOf({line({0, 0, 300}, {600, 0, 300}, 13)}, {0, 12});
    FollowRun run;
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, movers, 0, 12, 24, nullptr, run)) << run.error;
    EXPECT_EQ(run.pinsOnMovers, 1);
    // A pin counts as still when it ends where it began, but it is carried all the same: frame 6
    // has it 100 units out.
    EXPECT_EQ(run.pinsStill, 1);  // the far end follows its mover out and back
    EXPECT_TRUE(near(run.frames[6][0], in.wires[0][0] + V3{0, 60, 0}));
    EXPECT_TRUE(near(run.frames[6][12], in.wires[0][12] + V3{0, 100, 0}));
    EXPECT_TRUE(near(run.frames[12][12], in.wires[0][12]));
}

// Two runs that differ only in the wind. The calm one stays in its plane, so any sideways move of
// the other comes from the air.
TEST(SimulateFollow, TheWindDragsTheWires) {
    // Still air blowing +y at 30 m/s over a centimetre wire held at both ends.
    WindField wind = fixture::makeWindField(30, 0, 24.0f, 100.0f);
    for (WindFrame& w : wind.frames) {
        // The frame is overwritten whole by the next line, so its time is kept aside and restored.
        const float t = w.time;
        w = fixture::stillAir(0.0f, 30.0f);
        // Wide enough that the entire wire lies within the field.
        w.outerRadius = 1e7f;
        w.time = t;
    }
    const FollowInput in = inputOf({line({0, 0, 300}, {400, 0, 300}, 21)}, {0, 20});
    FollowRun calm, windy;
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, {}, 0, 24, 24, nullptr, calm));
    ASSERT_TRUE(simulateFollow(in, &wind, nullptr, {}, 0, 24, 24, nullptr, windy));
    EXPECT_NEAR(calm.frames.back()[10].y, 0.0f, 1e-3f);
    EXPECT_GT(windy.frames.back()[10].y, 5.0f);
}

// Gravity is fixed in metres, so the scene's units decide how far a wire falls. The pieces file
// decides first, then the wind file, then 100 units to the metre.
TEST(SimulateFollow, GravityIsInTheUnitsOfThePiecesFileElseTheWindFileElseCentimetres) {
    struct Case {
        float piecesUnits;  // 0: no pieces file
        float windUnits;    // 0: no wind file
        float u;            // the units the fall comes out in
    };
    // With both files present, {2, 50, 2} expects the pieces file's 2 to win over the wind's 50.
    const Case cases[] = {{0, 0, 100}, {0, 50, 50}, {2, 50, 2}, {1, 0, 1}};
    for (const Case& c : cases) {
        const PiecesFile pieces = fixture::piecesOf({}, 0, 1, c.piecesUnits);
        WindField wind = fixture::makeWindField(1, 0, 24.0f, c.windUnits);
        wind.frames[0] = fixture::stillAir();  // no wind, only the air's drag
        // Lengths, height and radius all scale with the units, so each case is the same scene in
        // metres: a 10 m wire, 10 m up, without pins.
        FollowInput in = inputOf({line({0, 0, 10 * c.u}, {10 * c.u, 0, 10 * c.u}, 11)}, {}, 0.05f * c.u);
        // Leaves the ground out, so that only the air acts against the fall.
        in.ground = false;
        FollowRun run;
        ASSERT_TRUE(simulateFollow(in, c.windUnits > 0 ? &wind : nullptr, c.piecesUnits > 0 ? &pieces : nullptr, {}, 0,
                                   12, 24, nullptr, run));
        // Half a second of free fall is 1.23 m, less what damping takes.
        const float drop = (10 * c.u - run.frames.back()[5].z) / c.u;
        EXPECT_GT(drop, 0.3f) << c.u;
        EXPECT_LT(drop, 1.3f) << c.u;
    }
}

TEST(SimulateFollow, AWireTornByItsMoverSnapsUnlessSnappingIsOff) {
    // The far end is carried off along the wire at 20 cm a frame.
    const std::vector<Mover> movers{
        moverOf({190, -10, 290}, {210, 10, 310}, [](float f) { return V3{20 * (f - 100), 0, 0}; })};
    FollowInput in = inputOf({line({0, 0, 300}, {200, 0, 300}, 11)}, {0, 10});
    FollowRun run;
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, movers, 100, 110, 24, nullptr, run));
    ASSERT_FALSE(run.tears.empty());
    // Taken as the earliest snap, which relies on the tears being listed in frame order.
    const int32_t first = run.tears.front().frame;
    for (const TearEvent& t : run.tears) {
        // The start frame is stored before any step is taken, so nothing can snap there.
        EXPECT_GT(t.frame, 100);
        EXPECT_LE(t.frame, 110);
        EXPECT_EQ(t.cable, 0);
    }
    // Each snap kills one segment and is recorded once, so dead segments and tears must match in
    // number.
    EXPECT_EQ(std::count(run.segAlive.begin(), run.segAlive.end(), 0), static_cast<long>(run.tears.size()));

    FollowResult r;
    r.startFrame = run.startFrame;
    r.frameCount = run.frameCount;
    r.wireCount = 1;
    r.pointsPerWire = 11;
    r.frames = run.frames;
    r.tears = run.tears;
    std::vector<int32_t> wireOf;
    // One frame before the first snap the wire is still drawn in one piece with all 11 points.
    const std::vector<Polyline> before = followFrameWires(r, first - 1, wireOf);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].size(), 11u);
    // From the snap on the wire is no longer whole (a snap next to a pin leaves the pin's
    // point alone, undrawn).
    const std::vector<Polyline> after = followFrameWires(r, first, wireOf);
    // A cut in the middle gives two pieces or more. A cut beside an end leaves a single piece that
    // is shorter than 11 points, because a lone point is not drawn.
    EXPECT_TRUE(after.size() >= 2 || after.at(0).size() < 11);
    EXPECT_EQ(wireOf, std::vector<int32_t>(after.size(), 0));

    // A limit of zero switches snapping off; it does not mean that the wire snaps at the least
    // stretch.
    in.snapStretch = 0.0f;
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, movers, 100, 110, 24, nullptr, run));
    EXPECT_TRUE(run.tears.empty());
}

TEST(SimulateFollow, AStepThatBlowsUpFailsNamingTheFrame) {
    FollowInput in = inputOf({line({0, 0, 300}, {100, 0, 300}, 11)}, {0, 10});
    // One point that is not a number is enough to spoil the first step.
    in.wires[0][5].z = std::numeric_limits<float>::quiet_NaN();
    FollowRun run;
    EXPECT_FALSE(simulateFollow(in, nullptr, nullptr, {}, 40, 50, 24, nullptr, run));
    // Frame 40 is the stored start and the first step leads to 41, the frame named. The start
    // stays in the run, so a failed run can still hold one frame.
    EXPECT_EQ(run.error, "the simulation blew up at frame 41");
    EXPECT_EQ(run.frameCount, 1);

    // On the GPU, its error text comes after the frame.
    EmulatedRuntime runtime;
    // The context is built on the emulated runtime, so the GPU path can be run and made to fail
    // without a device.
    GpuContext gpu(runtime);
    in = inputOf({line({0, 0, 300}, {100, 0, 300}, 11)}, {0, 10});
    in.useGpu = true;
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, {}, 0, 3, 24, nullptr, run, &gpu));
    EXPECT_TRUE(run.usedGpu);
    EXPECT_EQ(run.frameCount, 4);
    // Makes a launch fail within the first step, so frame 1 is named, with the runtime's own text
    // after the colon.
    runtime.failLaunch(1);
    EXPECT_FALSE(simulateFollow(in, nullptr, nullptr, {}, 0, 3, 24, nullptr, run, &gpu));
    EXPECT_EQ(run.error, "the simulation blew up at frame 1: unspecified launch failure");

    // No device: the CPU steps.
    runtime.setDeviceCount(0);
    ASSERT_TRUE(simulateFollow(in, nullptr, nullptr, {}, 0, 3, 24, nullptr, run, &gpu));
    EXPECT_FALSE(run.usedGpu);
}

// Two wires of four points over frames 10..12; point j of wire i in stored frame c is at
// (j, i, c).
FollowResult smallResult() {
    FollowResult r;
    r.startFrame = 10;
    r.frameCount = 3;
    r.wireCount = 2;
    r.pointsPerWire = 4;
    for (int c = 0; c < 3; ++c) {
        std::vector<V3> f;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j) f.push_back({static_cast<float>(j), static_cast<float>(i), static_cast<float>(c)});
        r.frames.push_back(f);
    }
    r.radii = {0.5f, 0.25f};
    // A tear names its frame, wire and segment, then its place and stretch. Segment 1 lies between
    // points 1 and 2, hence x 1.5. The last three point at no real wire or segment, so drawing
    // must pass over them, while saving still keeps them.
    r.tears = {{11, 0, 1, {1.5f, 0, 1}, 0.2f},
               {12, 1, 0, {0.5f, 1, 2}, 0.3f},
               {11, 5, 0, {}, 0.0f},   // no such wire
               {11, 1, 3, {}, 0.0f},   // no such segment
               {11, 1, -1, {}, 0.0f}};
    return r;
}

TEST(FollowFrameWires, CutsEachWireAtTheSnapsUpToTheFrame) {
    const FollowResult r = smallResult();
    struct Case {
        int32_t frame;
        std::vector<int32_t> wireOf;
        std::vector<size_t> sizes;
        float z;  // the stored frame shown
    };
    // At frame 11 wire 0 is cut after its second point, giving pieces of 2 and 2 points beside the
    // whole wire 1. At frame 12 wire 1 is cut after its first point and only its last 3 are drawn.
    // Frames before 10 or after 12 show the nearest stored one.
    const Case cases[] = {
        {-100, {0, 1}, {4, 4}, 0},
        {10, {0, 1}, {4, 4}, 0},
        {11, {0, 0, 1}, {2, 2, 4}, 1},
        {12, {0, 0, 1}, {2, 2, 3}, 2},  // a cut after the first point leaves it undrawn
        {1000, {0, 0, 1}, {2, 2, 3}, 2},
    };
    for (const Case& c : cases) {
        // Starts with a stale entry, which has to be replaced and not added to.
        std::vector<int32_t> wireOf{9};
        const std::vector<Polyline> wires = followFrameWires(r, c.frame, wireOf);
        EXPECT_EQ(wireOf, c.wireOf) << c.frame;
        ASSERT_EQ(wires.size(), c.sizes.size()) << c.frame;
        for (size_t k = 0; k < wires.size(); ++k) {
            EXPECT_EQ(wires[k].size(), c.sizes[k]) << c.frame;
            // z holds the stored frame's number in the test data, so it shows which frame the
            // points were taken from.
            for (const V3 p : wires[k]) EXPECT_EQ(p.z, c.z);
        }
    }
    std::vector<int32_t> wireOf;
    const std::vector<Polyline> cut = followFrameWires(r, 12, wireOf);
    // Wire 1 begins at index 4 of the frame and has lost its first point, so its remaining piece
    // starts at index 5.
    EXPECT_TRUE(std::equal(cut[2].begin(), cut[2].end(), r.frames[2].begin() + 5));

    FollowResult none = r;
    // With no stored frames nothing can be drawn, and the owner list left from the previous call
    // must be emptied as well.
    none.frameCount = 0;
    EXPECT_TRUE(followFrameWires(none, 11, wireOf).empty());
    EXPECT_TRUE(wireOf.empty());
}

// A chunk over bytes in memory.
struct Chunk {
    std::string bytes;
    size_t at = 0;
    // Gives the reader a function that takes exactly n bytes or fails, and one that tells how many
    // are left. Both refer back to this object, so it must outlive the reader's use of them.
    ChunkIn in() {
        return {[this](void* dst, size_t n) {
                    // Comparing with the bytes left avoids adding n to at, which could overflow. A
                    // refused read leaves the position where it was.
                    if (n > bytes.size() - at) return false;
                    std::memcpy(dst, bytes.data() + at, n);
                    at += n;
                    return true;
                },
                [this] { return static_cast<uint64_t>(bytes.size() - at); }};
    }
};

std::string written(const FollowResult& r) {
    std::string out;
    writeFollowResult(r, [&](const void* d, size_t n) { out.append(static_cast<const char*>(d), n); });
    return out;
}

TEST(FollowResultChunk, SavesAndLoadsByteForByte) {
    const FollowResult r = smallResult();
    Chunk c{written(r)};
    // 20 bytes of header, 4 for each of 2 radii, 28 for each of 5 tears and 12 for each of 8
    // points in 3 frames: 20 + 8 + 140 + 288 = 456.
    EXPECT_EQ(c.bytes.size(), 20u + 2 * 4 + 5 * 28 + 3 * 8 * 12);
    FollowResult loaded;
    loaded.kept = {4, 7};
    ASSERT_TRUE(readFollowResult(loaded, c.in()));
    EXPECT_EQ(written(loaded), c.bytes);
    EXPECT_EQ(loaded.startFrame, 10);
    EXPECT_EQ(loaded.radii, r.radii);
    // All five come back, including the three that fit no wire or segment, so reading does not
    // filter them.
    EXPECT_EQ(loaded.tears.size(), 5u);
    EXPECT_EQ(loaded.tears[1].segment, 0);
    EXPECT_EQ(loaded.tears[1].stretch, 0.3f);
    EXPECT_EQ(loaded.kept, (std::vector<int32_t>{4, 7}));  // its own chunk, untouched

    // A result without frames writes no bytes at all, whatever its other counts say.
    FollowResult none;
    none.wireCount = 2;
    EXPECT_TRUE(written(none).empty());
}

TEST(FollowResultChunk, AResultThatDoesNotFitIsIgnoredWhole) {
    const std::string good = written(smallResult());
    // Overwrites the k-th 32-bit number of the header in a copy of the good bytes. Numbers 1 to 4
    // are the counts of frames, wires, points and tears.
    const auto withHead = [&](int k, int32_t v) {
        std::string b = good;
        std::memcpy(b.data() + 4 * k, &v, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each count has to be checked before it is used as a size. A sixth tear asks for 28 bytes
    // more than there are, and a fourth frame for 96. 0x7FFFFFFF tears of 28 bytes come to about
    // 60 billion, which would wrap in 32 bits, and as many frames of 8 points exceed the point
    // limit.
    const Case cases[] = {
        {"no frames", withHead(1, 0)},
        {"negative wires", withHead(2, -2)},
        {"no points", withHead(3, 0)},
        {"negative tears", withHead(4, -1)},
        {"more tears than bytes", withHead(4, 6)},
        {"tears beyond 32 bits of bytes", withHead(4, 0x7FFFFFFF)},
        {"more frames than bytes", withHead(1, 4)},
        {"over 400,000,000 points", withHead(1, 0x7FFFFFFF)},
        {"a byte short", good.substr(0, good.size() - 1)},
        {"a header short", good.substr(0, 19)},
    };
    for (const Case& c : cases) {
        FollowResult keep = smallResult();
        // The bytes say 10, so 99 marks the old contents: after a refused read the target must
        // still be as it was.
        keep.startFrame = 99;
        Chunk chunk{c.bytes};
        EXPECT_FALSE(readFollowResult(keep, chunk.in())) << c.what;
        EXPECT_EQ(keep.startFrame, 99) << c.what;
        EXPECT_EQ(keep.frames.size(), 3u) << c.what;
    }
    // 400,000,000 points exactly passes the count check and fails on the bytes.
    std::string b = withHead(1, 2);
    // Copied over the wire and point counts, which start at byte 8: 2 frames x 400 x 500,000 is
    // exactly 400,000,000, so the limit itself is still allowed.
    const int32_t many[2] = {400, 500000};
    std::memcpy(b.data() + 8, many, 8);
    FollowResult keep = smallResult();
    Chunk chunk{b};
    EXPECT_FALSE(readFollowResult(keep, chunk.in()));
}

}  // namespace
}  // namespace kestrin
