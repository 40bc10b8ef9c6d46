// Settings by name and anchor points from the command line.
#include "app/cable_options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

namespace kestrin {
namespace {

// Which table fields of s differ from the defaults.
std::set<std::string> changedFields(const CableSettings& s) {
    const CableSettings d;
    std::set<std::string> changed;
    for (const SettingField& f : settingFields())
        std::visit([&](auto m) { if (!(s.*m == d.*m)) changed.insert(f.name); }, f.member);
    return changed;
}

TEST(ApplySetting, GoodValuesLandInTheirField) {
    const struct {
        const char* text;
        bool (*check)(const CableSettings&);
    } cases[] = {
        {"sagPercent=8", [](const CableSettings& s) { return s.sagPercent == 8.0f; }},
        {"profile=4", [](const CableSettings& s) { return s.profile == 4; }},
        {"endFitting=2", [](const CableSettings& s) { return s.endFitting == 2; }},
        {"wallPlate=1", [](const CableSettings& s) { return s.wallPlate; }},
        {"lightsOn=true", [](const CableSettings& s) { return s.lightsOn; }},
        {"genUV=false", [](const CableSettings& s) { return !s.genUV; }},
        {"genUV=0", [](const CableSettings& s) { return !s.genUV; }},
        {"wires=3", [](const CableSettings& s) { return s.wires == 3; }},
        {"radius=+2.5", [](const CableSettings& s) { return s.radius == 2.5f; }},
        {"radius=1e2", [](const CableSettings& s) { return s.radius == 100.0f; }},
        {"strength=0.01", [](const CableSettings& s) { return s.strength == 0.01f; }},  // lower bound as a float
        {"matID=0", [](const CableSettings& s) { return s.matID == 0; }},              // zero-based
        {"fittingMatID=999", [](const CableSettings& s) { return s.fittingMatID == 999; }},
        {"windPeriod=2", [](const CableSettings& s) { return s.windPeriod == 2.0f; }},
        {"evalFrame=-12.5", [](const CableSettings& s) { return s.evalFrame == -12.5f; }},
        {"minFittingSize=0.45", [](const CableSettings& s) { return s.minFittingSize == 0.45f; }},
    };
    for (const auto& c : cases) {
        CableSettings s;
        std::string error;
        EXPECT_TRUE(applySetting(c.text, s, error)) << c.text << ": " << error;
        EXPECT_TRUE(c.check(s)) << c.text;
    }
}

TEST(ApplySetting, EveryNameSetsItsOwnFieldOnly) {
    // Catches a table row pointing at the wrong member, or two rows at the same one.
    const CableSettings d;
    for (const SettingField& f : settingFields()) {
        std::string value;
        std::visit(
            [&](auto m) {
                using T = std::remove_reference_t<decltype(d.*m)>;
                if constexpr (std::is_same_v<T, bool>) value = d.*m ? "false" : "true";
                else value = std::to_string(static_cast<T>(d.*m == static_cast<T>(f.hi) ? f.lo : f.hi));
            },
            f.member);
        CableSettings s;
        std::string error;
        ASSERT_TRUE(applySetting(std::string(f.name) + "=" + value, s, error)) << f.name << ": " << error;
        EXPECT_EQ(changedFields(s), std::set<std::string>{f.name}) << f.name << "=" << value;
    }
}

TEST(ApplySetting, BadValuesNameTheOptionAndChangeNothing) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"foo=1", "unknown setting 'foo'"},
        {"Radius=1", "unknown setting"},  // names are case-sensitive
        {"spanStateCount=1", "unknown setting"},  // set by the tornado pass, not by users
        {"radius", "expected NAME=VALUE"},
        {"=3", "expected NAME=VALUE"},
        {"radius=abc", "radius takes a number"},
        {"radius=", "radius takes a number"},
        {"radius=1 ", "radius takes a number"},
        {"radius=nan", "radius takes a number"},
        {"radius=inf", "radius takes a number"},
        {"sides=3.5", "sides takes a whole number"},
        {"wires=99999999999", "wires takes a whole number"},
        {"wallPlate=2", "wallPlate takes 0, 1, true or false"},
        {"wallPlate=yes", "wallPlate takes 0, 1, true or false"},
        {"radius=0", "radius is out of range (0.001 to 100000)"},
        {"sides=2", "sides is out of range (3 to 64)"},
        {"sides=65", "sides is out of range"},
        {"matID=-1", "matID is out of range (0 to 999)"},
        {"bulbMatID=1000", "bulbMatID is out of range"},
        {"windPeriod=1.9", "windPeriod is out of range"},
        {"profile=6", "profile is out of range (0 to 5)"},
        {"endFitting=-1", "endFitting is out of range (0 to 4)"},
        {"wireLayout=3", "wireLayout is out of range"},
        {"lengthFactor=0.99", "lengthFactor is out of range (1 to 3)"},
        {"strength=0.009", "strength is out of range (0.01 to 100)"},
        {"minFittingSize=-0.1", "minFittingSize is out of range (at least 0)"},
    };
    for (const auto& c : cases) {
        CableSettings s;
        std::string error;
        EXPECT_FALSE(applySetting(c.text, s, error)) << c.text;
        EXPECT_NE(error.find("--set " + std::string(c.text)), std::string::npos) << c.text << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        EXPECT_TRUE(changedFields(s).empty()) << c.text;
    }
}

TEST(ParsePoint, ThreeNumbersOrAnError) {
    const struct {
        const char* text;
        bool ok;
        V3 p;
    } cases[] = {
        {"1,2,3", true, {1, 2, 3}},
        {"-1.5,0,2e2", true, {-1.5f, 0, 200}},
        {"1,2", false, {}},
        {"1,2,3,4", false, {}},
        {"1,,3", false, {}},
        {"a,b,c", false, {}},
        {"1, 2, 3", false, {}},
        {"", false, {}},
        {"1,2,nan", false, {}},
    };
    for (const auto& c : cases) {
        V3 p{9, 9, 9};
        std::string error;
        EXPECT_EQ(parsePoint(c.text, p, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p, c.p) << c.text;
        } else {
            EXPECT_NE(error.find("--point " + std::string(c.text)), std::string::npos) << error;
            EXPECT_EQ(p, (V3{9, 9, 9})) << c.text;
        }
    }
}

}  // namespace
}  // namespace kestrin
