#include "tornado/events.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

TEST(EventsFolder, TakesTheLastDotOfTheScenePath) {
    struct Case {
        const char* scene;
        const char* folder;
    };
    const Case cases[] = {
        {"D:\\city\\street.max", "D:\\city\\street_tornado"},
        {"C:\\a.b\\scene", "C:\\a_tornado"},
        {"/home/art/shot.v2.max", "/home/art/shot.v2_tornado"},
        {"/home/art/scene", "/home/art/scene_tornado"},
    };
    for (const Case& c : cases) EXPECT_EQ(eventsFolder(c.scene), c.folder) << c.scene;
}

// A straight wire of 11 points, 10 units apart along x: point j is at x = 10 j.
Polyline straightWire() {
    Polyline p;
    for (int j = 0; j <= 10; ++j) p.push_back({10.0f * static_cast<float>(j), 0.0f, 0.0f});
    return p;
}

TEST(SparkLines, EnergyOfTheSpanBetweenThePinsAroundTheTear) {
    // Radius 0.01 m at the default stress: 50.4898 J per metre of broken span.
    const std::vector<Polyline> wires{straightWire(), straightWire()};
    const std::vector<float> radii{0.01f, 0.01f};
    const std::vector<std::vector<int32_t>> pins{{0}, {2, 6}};
    const std::vector<TearEvent> tears{
        {7, 0, 9, {1.0f, 2.0f, 3.0f}, 0.5f},      // last segment, pinned at 0 only: 0..10
        {8, 1, 4, {40.0f, 0.0f, 0.0f}, 0.5f},     // between the pins 2 and 6
        {8, 1, 6, {60.0f, 0.0f, 0.0f}, 0.5f},     // at pin 6: 6..10
        {9, 1, 1, {10.0f, 0.0f, -0.0005f}, 0.5f}, // before the first pin: 0..2
        {9, 5, 1, {0.0f, 0.0f, 0.0f}, 0.5f},      // no such wire
    };
    EXPECT_EQ(sparkLines(tears, radii, pins, wires, 1.0f, 1.0f),
              "7 1.000 2.000 3.000 spark 5049.0 #C\n"
              "8 40.000 0.000 0.000 spark 2019.6 #C\n"
              "8 60.000 0.000 0.000 spark 2019.6 #C\n"
              "9 10.000 0.000 -0.001 spark 1009.8 #C\n");

    // Strength 0 breaks at 0.01 of the stress (energy x 1e-4); in centimetres the same wire
    // gives the same energy, and a thinner radius floors at 0.1 mm.
    EXPECT_EQ(sparkLines({tears[0]}, radii, pins, wires, 0.0f, 1.0f),
              "7 1.000 2.000 3.000 spark 0.5 #C\n");
    std::vector<Polyline> cm{straightWire()};
    for (V3& p : cm[0]) p = p * 100.0f;
    EXPECT_EQ(sparkLines({tears[0]}, {1.0f}, {{0}}, cm, 1.0f, 100.0f),
              "7 1.000 2.000 3.000 spark 5049.0 #C\n");
    EXPECT_EQ(sparkLines({tears[0]}, {0.0f}, {{0}}, wires, 1.0f, 1.0f),
              "7 1.000 2.000 3.000 spark 0.5 #C\n");
    EXPECT_EQ(sparkLines({}, radii, pins, wires, 1.0f, 1.0f), "");
}

TEST(SpanSnapLines, OneLinePerSnappedSpan) {
    std::vector<SpanState> states(3);
    states[0].snapFrame = 12;
    states[0].peakLoad = 1000.0f;
    states[0].snapPoint = {1.0f, 2.5f, -3.0f};
    states[2].snapFrame = -4;  // negative frames are real frames
    states[2].peakLoad = 5000.0f;
    // states[1] never snaps
    const std::vector<TornadoSpanInput> spans{
        {{0, 0, 0}, {100, 0, 0}, 5.0f, 0.01f, 1},
        {{0, 0, 0}, {100, 0, 0}, 5.0f, 0.01f, 2},
        {{0, 0, 0}, {0, 60, 80}, 5.0f, 0.01f, 3},
    };
    EXPECT_EQ(spanSnapLines(states, spans, 1.0f),
              "12 1.000 2.500 -3.000 1 2.3\n"
              "-4 0.000 0.000 0.000 1 56.8\n");
    // Only spans present in both lists count.
    EXPECT_EQ(spanSnapLines(states, {spans[0]}, 1.0f), "12 1.000 2.500 -3.000 1 2.3\n");
    // Centimetres: chord and radius scale together.
    const std::vector<TornadoSpanInput> cm{{{0, 0, 0}, {10000, 0, 0}, 5.0f, 1.0f, 1}};
    EXPECT_EQ(spanSnapLines({states[0]}, cm, 100.0f), "12 1.000 2.500 -3.000 1 2.3\n");
}

class AppendEvents : public fixture::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        scene_ = (dir_ / "street.max").string();
    }

    std::string fileText() const {
        std::ifstream in(dir_ / "street_tornado" / "events.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string scene_;
};

TEST_F(AppendEvents, WritesEachLineOnceAcrossPasses) {
    const std::string pass = "7 1.000 2.000 3.000 spark 5049.0 #C\n"
                             "7 4.000 2.000 3.000 spark 5049.0 #C\n"
                             "7 1.000 2.000 3.000 spark 5049.0 #C\n"  // printed identically
                             "\n"
                             "12 1.000 2.500 -3.000 1 2.3\n";
    std::string path;
    EXPECT_EQ(appendEvents(pass, scene_, &path), 3);
    EXPECT_EQ(fs::path(path), dir_ / "street_tornado" / "events.txt");
    const std::string first = "7 1.000 2.000 3.000 spark 5049.0 #C\n"
                              "7 4.000 2.000 3.000 spark 5049.0 #C\n"
                              "12 1.000 2.500 -3.000 1 2.3\n";
    EXPECT_EQ(fileText(), first);

    // The same pass again appends nothing; another pass adds only its new lines, below.
    EXPECT_EQ(appendEvents(pass, scene_), 0);
    EXPECT_EQ(fileText(), first);
    EXPECT_EQ(appendEvents("12 1.000 2.500 -3.000 1 2.3\n13 0.000 0.000 0.000 1 9.9", scene_), 1);
    EXPECT_EQ(fileText(), first + "13 0.000 0.000 0.000 1 9.9\n");
}

// A file whose last line has no line break (edited by hand, or written by another tool) gets
// one before the first new line, and only then.
TEST_F(AppendEvents, ClosesAnOpenLastLineFirst) {
    fs::create_directories(dir_ / "street_tornado");
    std::ofstream(dir_ / "street_tornado" / "events.txt") << "5 1.000 2.000 3.000 1 4.0";
    EXPECT_EQ(appendEvents("5 1.000 2.000 3.000 1 4.0\n", scene_), 0);
    EXPECT_EQ(fileText(), "5 1.000 2.000 3.000 1 4.0");
    EXPECT_EQ(appendEvents("6 0.000 0.000 0.000 1 1.0\n7 0.000 0.000 0.000 1 1.0\n", scene_), 2);
    EXPECT_EQ(fileText(), "5 1.000 2.000 3.000 1 4.0\n6 0.000 0.000 0.000 1 1.0\n7 0.000 0.000 0.000 1 1.0\n");
}

// Line ends are judged the same way written and read: a pass run twice adds nothing the second
// time, whatever carriage returns its lines end with (the fuzzer's smallest case: a file of
// one "\r", and "\r\r" appended).
TEST_F(AppendEvents, CarriageReturnsDoNotRepeatLines) {
    fs::create_directories(dir_ / "street_tornado");
    std::ofstream(dir_ / "street_tornado" / "events.txt") << "\r";
    EXPECT_EQ(appendEvents("\r\r", scene_), 0);
    EXPECT_EQ(appendEvents("8 0.000 0.000 0.000 1 1.0\r\r\n", scene_), 1);
    EXPECT_EQ(appendEvents("8 0.000 0.000 0.000 1 1.0\r\r\n", scene_), 0);
    EXPECT_EQ(fileText(), "\r\n8 0.000 0.000 0.000 1 1.0\n");
}

TEST_F(AppendEvents, EmptyTextUnsavedSceneAndUnwritableFolder) {
    EXPECT_EQ(appendEvents("", scene_), 0);
    EXPECT_FALSE(fs::exists(dir_ / "street_tornado"));  // nothing touched

    std::string path = "unchanged";
    EXPECT_EQ(appendEvents("1 0.000 0.000 0.000 1 1.0\n", "", &path), -1);
    EXPECT_EQ(path, "unchanged");

    // A plain file where the folder should be: nothing can be written.
    std::ofstream(dir_ / "blocked_tornado") << "x";
    EXPECT_EQ(appendEvents("1 0.000 0.000 0.000 1 1.0\n", (dir_ / "blocked.max").string()), -1);
}

}  // namespace
}  // namespace kestrin
