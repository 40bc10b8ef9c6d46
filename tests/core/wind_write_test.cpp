/*
 * Builds wind fields from a straight tornado track, saves them, and checks the saved bytes, the
 * reloaded field and the refusals. A track's template record is repeated for every frame, with
 * position, velocity and time filled in per record. The writer is held to the reader's limits, so
 * a field that could not be loaded back must be refused at save time.
 */
#include "core/wind_write.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

class WindWrite : public fixture::ScratchDirTest {};

TEST_F(WindWrite, TrackRoundTripsThroughTheReaderWithTheExactHeaderLine) {
    TornadoTrack track;
    track.frames = 5;
    track.firstFrame = -3;
    track.frameRate = 25.0f;
    track.unitsPerMetre = 100.0f;
    track.record.swirl = 90.0f;
    track.record.spin = -1;
    // A nonzero value here shows that even the reserved field reaches the file and comes back.
    track.record.reserved136 = 9;
    const WindField in = makeTornadoTrack(track);
    ASSERT_TRUE(saveWindFile(file("t.ktw"), in));

    std::ifstream raw(file("t.ktw"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // Both floats are printed with six decimals, and the first frame may be negative.
    const std::string header = "KTWIND 1 5 -3 25.000000 100.000000 140\n";
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    // The 39 header bytes are followed by 5 records of 140 bytes, 739 in all, with nothing between
    // or after them.
    EXPECT_EQ(bytes.size(), header.size() + 5 * 140);

    WindField out;
    ASSERT_TRUE(loadWindFile(file("t.ktw"), out));
    EXPECT_EQ(out.frameCount, 5);
    EXPECT_EQ(out.firstFrame, -3);
    // Exact equality holds because 25 and 100 lose nothing when printed with six decimals.
    EXPECT_EQ(out.frameRate, 25.0f);
    EXPECT_EQ(out.unitsPerMetre, 100.0f);
    ASSERT_EQ(out.frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(0, std::memcmp(&in.frames[i], &out.frames[i], sizeof(WindFrame))) << "record " << i;
}

TEST_F(WindWrite, TrackMovesEvenlyAtItsOwnVelocity) {
    TornadoTrack track;
    track.frames = 11;
    track.frameRate = 10.0f;  // one second from first to last record
    track.fromX = -50.0f;
    track.fromY = 20.0f;
    track.toX = 50.0f;
    track.toY = -20.0f;
    track.record.coreRadius = 12.0f;
    const WindField f = makeTornadoTrack(track);
    ASSERT_EQ(f.frames.size(), 11u);
    EXPECT_EQ(f.frames.front().baseX, -50.0f);
    EXPECT_EQ(f.frames.front().baseY, 20.0f);
    EXPECT_EQ(f.frames.back().baseX, 50.0f);
    EXPECT_EQ(f.frames.back().baseY, -20.0f);
    // Record 5 of 0 to 10 is halfway: -50 + 100 * 5 / 10 = 0.
    EXPECT_NEAR(f.frames[5].baseX, 0.0f, 1e-4f);
    for (const WindFrame& w : f.frames) {
        // Velocity is distance over the time between the end records: 11 records at 10 per second
        // span 10 / 10 = 1 s, so x moves 100 per second and y -40.
        EXPECT_NEAR(w.moveX, 100.0f, 1e-3f);
        EXPECT_NEAR(w.moveY, -40.0f, 1e-3f);
        EXPECT_EQ(w.coreRadius, 12.0f);
        EXPECT_EQ(w.height, WindFrame{}.height);  // untouched fields keep their defaults
    }
    EXPECT_NEAR(f.frames[10].time, 1.0f, 1e-6f);

    // One record stands still where the track starts.
    track.frames = 0;
    // A count of 0 is raised to one record, which has no time span to derive a velocity from.
    const WindField one = makeTornadoTrack(track);
    ASSERT_EQ(one.frameCount, 1);
    EXPECT_EQ(one.frames[0].baseX, -50.0f);
    EXPECT_EQ(one.frames[0].moveX, 0.0f);
    EXPECT_EQ(one.frames[0].moveY, 0.0f);
}

TEST_F(WindWrite, RefusesFieldsTheReaderCouldNotLoad) {
    const WindField good = makeTornadoTrack({});
    struct Case {
        const char* what;
        void (*spoil)(WindField&);
    } cases[] = {
        {"no frames", [](WindField& f) { f.frames.clear(); f.frameCount = 0; }},
        {"count differs from records", [](WindField& f) { f.frameCount += 1; }},
        {"zero rate", [](WindField& f) { f.frameRate = 0.0f; }},
        {"rate printing as 0", [](WindField& f) { f.frameRate = 1e-7f; }},
        {"infinite units", [](WindField& f) { f.unitsPerMetre = INFINITY; }},
        {"NaN units", [](WindField& f) { f.unitsPerMetre = NAN; }},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh copy, so only one fault is present at a time.
        WindField f = good;
        c.spoil(f);
        const fs::path p = file("bad.ktw");
        EXPECT_FALSE(saveWindFile(p, f)) << c.what;
        // A refused save must leave no file behind; the cases share this path, so a leftover would
        // also fail the later ones.
        EXPECT_FALSE(fs::exists(p)) << c.what;
    }
    // The field is unspoiled here, so the failure comes from the missing folder, which the writer
    // does not create.
    EXPECT_FALSE(saveWindFile(dir_ / "missing" / "x.ktw", good));
}

}  // namespace
}  // namespace kestrin
