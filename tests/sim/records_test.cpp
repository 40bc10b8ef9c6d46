/*
 * Checks the plain data records of the simulator: the default settings, the cable set with its
 * optional arrays, and the byte layout of the records handed to kernels. The settings are the
 * source of the field parameters, which sit as one block inside the kernel parameters, so the
 * layout and the copying are checked separately. The cable set tests also fix the rule that an
 * optional array counts as in use by its length alone. Nothing is stepped here, and the tests
 * share no state.
 */
#include "sim/records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>

namespace kestrin {
namespace {

TEST(SimSettings, Defaults) {
    const SimSettings s;
    EXPECT_EQ(s.cables, 400);
    EXPECT_EQ(s.points, 64);
    EXPECT_EQ(s.length, 300.0f);
    EXPECT_EQ(s.lengthRandom, 0.3f);
    EXPECT_EQ(s.radius, 0.6f);
    EXPECT_EQ(s.startMode, 0);
    EXPECT_EQ(s.boxCentre, (V3{0.0f, 0.0f, 150.0f}));
    EXPECT_EQ(s.sizeX, 400.0f);
    EXPECT_EQ(s.sizeY, 400.0f);
    EXPECT_EQ(s.sizeZ, 300.0f);
    EXPECT_EQ(s.seed, 1);
    EXPECT_EQ(s.substeps, 4);
    EXPECT_EQ(s.iterations, 8);
    EXPECT_EQ(s.stiffness, 1.0f);
    EXPECT_EQ(s.bend, 0.3f);
    EXPECT_EQ(s.damping, 0.02f);
    EXPECT_EQ(s.gravity, 0.0f);
    EXPECT_FALSE(s.ground);
    EXPECT_EQ(sizeof(s.ground), 1u);
    EXPECT_EQ(s.groundHeight, 0.0f);
    EXPECT_EQ(s.velX, 0.0f);
    EXPECT_EQ(s.velY, 0.0f);
    EXPECT_EQ(s.velZ, 0.0f);
    EXPECT_EQ(s.drag, 2.0f);
    EXPECT_EQ(s.turbulence, 60.0f);
    EXPECT_EQ(s.turbScale, 120.0f);
    EXPECT_EQ(s.turbSpeed, 0.3f);
    EXPECT_EQ(s.swirl, 0.0f);
    EXPECT_EQ(s.containRadius, 0.0f);
    EXPECT_EQ(s.fieldCentre, (V3{0.0f, 0.0f, 150.0f}));
    EXPECT_EQ(s.containPull, 4.0f);
    EXPECT_EQ(s.fps, 24.0f);
    EXPECT_EQ(s.tearStretch, 0.0f);
    EXPECT_EQ(s.tearRandom, 0.0f);
    EXPECT_EQ(s.holdEnds, 0);
    EXPECT_EQ(s.wringAxis, 0);
    EXPECT_EQ(s.wringSpeed, 0.0f);
    EXPECT_EQ(s.pullSpeed, 0.0f);
    // Declared order: the table's first, middle and last fields.
    EXPECT_LT(offsetof(SimSettings, cables), offsetof(SimSettings, boxCentre));
    EXPECT_LT(offsetof(SimSettings, boxCentre), offsetof(SimSettings, fieldCentre));
    EXPECT_LT(offsetof(SimSettings, fieldCentre), offsetof(SimSettings, pullSpeed));
}

TEST(CableSet, DefaultIsEmptyAndCopiesAreValues) {
    CableSet c;
    // EXPECT_TRUE takes the whole conjunction, so a failure says that some array was not empty but
    // not which one.
    EXPECT_TRUE(c.positions.empty() && c.velocities.empty() && c.restLengths.empty() && c.pinned.empty() &&
                c.segAlive.empty() && c.tears.empty() && c.extAccel.empty() && c.anchors.empty());
    EXPECT_EQ(c.cableCount, 0);
    EXPECT_EQ(c.pointsPerCable, 0);
    EXPECT_EQ(c.time, 0.0f);
    EXPECT_EQ(c.frame, 0);
    c.positions = {{1, 2, 3}};
    c.tears.push_back(TearEvent{});
    // The copy is changed afterwards and the source read back, which would expose arrays shared
    // between the two sets.
    CableSet copy = c;
    copy.positions[0].x = 9.0f;
    copy.tears[0].frame = 7;
    EXPECT_EQ(c.positions[0].x, 1.0f);
    EXPECT_EQ(c.tears[0].frame, 0);
}

TEST(CableSet, InUseRules) {
    CableSet c;
    c.cableCount = 2;
    c.pointsPerCable = 3;
    c.positions.assign(6, V3{});
    c.velocities.assign(6, V3{});
    // A cable of P points has P - 1 segments, so 2 cables of 3 points give 2 * 2 = 4, while
    // per-point arrays need 6 entries.
    EXPECT_EQ(segmentCount(c), 4u);
    struct Case { size_t pinned, pinStart, pinEnd, ext, alive; bool pins, extOn, aliveOn; };
    const Case cases[] = {
        {6, 6, 6, 6, 4, true, true, true},
        {6, 5, 6, 0, 6, false, false, false},   // pinStart short; segAlive one per point
        {0, 0, 0, 7, 3, false, false, false},
        {6, 6, 0, 6, 0, false, true, false},
    };
    // Every case assigns all five arrays anew, so no length is left over from the case before.
    for (const Case& k : cases) {
        c.pinned.assign(k.pinned, 1);
        c.pinStart.assign(k.pinStart, V3{});
        c.pinEnd.assign(k.pinEnd, V3{});
        c.extAccel.assign(k.ext, V3{});
        c.segAlive.assign(k.alive, 1);
        EXPECT_EQ(pinsInUse(c), k.pins);
        EXPECT_EQ(extAccelInUse(c), k.extOn);
        EXPECT_EQ(segAliveInUse(c), k.aliveOn);
    }
    // With one point per cable there is no pair to join, so the count is 2 * 0 = 0.
    c.pointsPerCable = 1;
    EXPECT_EQ(segmentCount(c), 0u);
}

// The device records are passed to kernels by value and copied to the device as bytes.
TEST(DeviceRecords, Layout) {
    EXPECT_EQ(sizeof(KP), 31u * 4u);
    EXPECT_EQ(offsetof(KP, pinsOn), 0u);
    EXPECT_EQ(offsetof(KP, substep), 8u);
    // The nested field block starts after 4 words and is 11 words long, so dt follows at word 15.
    // A field added to either record moves everything behind it.
    EXPECT_EQ(offsetof(KP, field), 16u);
    EXPECT_EQ(offsetof(KP, dt), 15u * 4u);
    EXPECT_EQ(offsetof(KP, contactDist), 23u * 4u);
    EXPECT_EQ(offsetof(KP, pointsPerCable), 27u * 4u);
    EXPECT_EQ(offsetof(KP, containZ), 30u * 4u);
    EXPECT_EQ(sizeof(FieldParams), 11u * 4u);
    EXPECT_EQ(offsetof(FieldParams, fieldCentre), 7u * 4u);
    EXPECT_EQ(offsetof(FieldParams, seed), 10u * 4u);
    const V3 v{1.5f, -2.0f, 3.25f};
    // bit_cast compiles only if both types have the same size and are trivially copyable, so a
    // layout change can already fail the build.
    const SV s = std::bit_cast<SV>(v);
    EXPECT_EQ(s.x, 1.5f);
    EXPECT_EQ(s.y, -2.0f);
    EXPECT_EQ(s.z, 3.25f);
    EXPECT_EQ(sizeof(TearEvent), 7u * 4u);
}

TEST(FieldParams, CopiedFromTheSettings) {
    SimSettings s;
    s.velX = 1;
    s.velY = 2;
    s.velZ = 3;
    s.turbulence = 4;
    s.turbScale = 5;
    s.turbSpeed = 6;
    s.swirl = 7;
    s.fieldCentre = {8, 9, 10};
    s.seed = 11;
    const FieldParams f = fieldParamsOf(s);
    const float expect[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    float got[10];
    // Only the first 40 bytes are read as floats. The eleventh word is the integer seed, which is
    // why it is compared by name below.
    std::memcpy(got, &f, sizeof got);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], expect[i]) << i;
    EXPECT_EQ(f.seed, 11);
}

}  // namespace
}  // namespace kestrin
