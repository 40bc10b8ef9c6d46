/*
 * Drives the cable's two command-panel rollouts, tools and About, through a platform layer that
 * records script runs, shell calls, redraws and undo steps. The fixture builds a cable on two
 * poles and opens it for editing, which is what creates the pages, and the tests then press
 * controls by their dialog ids. Results are read from the page texts, the platform's records or
 * the cable's parameter block. The tests share no state, because the platform is reset before and
 * after each one.
 */
#include "cable/cable_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "platform/interface.h"
#include "platform/undo.h"

namespace kestrin {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// A cable with three anchor points and two node entries (on two poles), open in the
// command panel.
class CableRollouts : public ::testing::Test {
protected:
    // The order matters: the reset comes before anything is created, the tables are filled before
    // the cable is opened, and the pages can be looked up only once EditObject has opened them. A
    // failed ASSERT here makes gtest skip the test body, so the tests can use both page handles
    // without checking for null.
    void SetUp() override {
        ResetPlatform();
        ip = GetCOREInterface();
        poleA = ip->CreateObjectNode(new TriObject(MakeBoxMesh({-1, -1, 0}, {1, 1, 50})), "PoleA");
        poleB = ip->CreateObjectNode(new TriObject(MakeBoxMesh({-1, -1, 0}, {1, 1, 50})), "PoleB");
        cable = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
        ip->CreateObjectNode(cable);
        pb = cable->GetParamBlockByID(0);
        for (Point3 p : points) pb->Append(kCableAnchorPoints, p);
        pb->Append(kCableAnchorNodes, poleA);
        // Three points but only two node entries: the third anchor has no entry at all, not even a
        // null one. The reverse test depends on this shorter table.
        pb->Append(kCableAnchorNodes, poleB);
        ip->EditObject(cable);
        tools = ip->FindRollupPage("Kestrin Cables - Tools");
        about = ip->FindRollupPage("Kestrin Cables - About / Help");
        ASSERT_NE(tools, nullptr);
        ASSERT_NE(about, nullptr);
    }
    void TearDown() override { ResetPlatform(); }

    // All three points differ, and their spacing is even while the last height is not, so a
    // reordered table can't pass for the original.
    const Point3 points[3] = {{0, 0, 50}, {100, 0, 50}, {200, 0, 40}};
    Interface* ip = nullptr;
    INode* poleA = nullptr;
    INode* poleB = nullptr;
    CableObject* cable = nullptr;
    IParamBlock2* pb = nullptr;
    HWND tools = nullptr;
    HWND about = nullptr;
};

// Follows the pages from opening to closing: ids, category and open state first, then the fixed
// texts, then the live status field, and last what remains after editing stops.
TEST_F(CableRollouts, OpenWithTheirTextsAndCloseWithTheCable) {
    EXPECT_EQ(editedCable(), cable);
    EXPECT_EQ(tools->dialogId, 7500);
    EXPECT_EQ(about->dialogId, 7701);
    EXPECT_EQ(tools->category, 4000);
    EXPECT_EQ(about->category, 4000);
    EXPECT_TRUE(tools->open);
    EXPECT_FALSE(about->open);

    const std::pair<int, const char*> texts[] = {
        {7505, "Wire the whole city (KestrinCity poles)"},
        {7506, "All cables follow the tornado"},
        {7502, "Wire objects (poles, buildings)..."},
        {7503, "Make bulb material"},
        {7504, "Reverse direction"},
    };
    for (const auto& [id, text] : texts) EXPECT_EQ(GetDlgItemText(tools, id), text) << id;
    // Checked for content first, since two empty strings would also satisfy the comparison that
    // follows.
    EXPECT_FALSE(cable->StatusText().empty());
    EXPECT_EQ(GetDlgItemText(tools, 7501), cable->StatusText());

    EXPECT_EQ(GetDlgItemText(about, 7706), "Kestrin Cables 1.3.3  (built 20261028)");
    EXPECT_EQ(GetDlgItemText(about, kAboutBlurb),
              "Click points to hang a cable, wire rows of poles, string bulbs along it, sway it in the wind. Works "
              "with any renderer.");
    EXPECT_EQ(GetDlgItemText(about, 7704), "User guide / Help");
    EXPECT_EQ(GetDlgItemText(about, 7705), kMakerWebAddress);

    showCableStatus("3 anchors");
    EXPECT_EQ(GetDlgItemText(tools, 7501), "3 anchors");

    // The tools handle is read once more after its page has closed. The field still holds the text
    // written before closing, which shows that the late status call changed nothing.
    ip->StopEditing();
    EXPECT_EQ(editedCable(), nullptr);
    EXPECT_EQ(ip->FindRollupPage("Kestrin Cables - Tools"), nullptr);
    EXPECT_EQ(ip->FindRollupPage("Kestrin Cables - About / Help"), nullptr);
    EXPECT_EQ(cableToolsRollout(), nullptr);
    showCableStatus("closed");  // no rollout: nothing happens
    EXPECT_EQ(GetDlgItemText(tools, 7501), "3 anchors");
}

TEST_F(CableRollouts, EachToolButtonRunsExactlyItsScript) {
    const std::pair<int, const char*> scripts[] = {
        {7505,
         "try (local made = KestrinCables_WireCity (KestrinCables_FindByClass \"KestrinCity\"); if made.count > 0 do "
         "(select made; messageBox (KestrinCablesTool.lastReport()) title:\"Kestrin Cables - Wire City\")) catch "
         "(messageBox (getCurrentException()) title:\"Kestrin Cables\")"},
        {7506,
         "try (local r = KestrinCables_FollowTornado (KestrinCables_FindByClass \"KestrinTornado\"); if r != \"\" do "
         "messageBox r title:\"Kestrin Cables - Follow the tornado\") catch (messageBox (getCurrentException()) "
         "title:\"Kestrin Cables\")"},
        {7502,
         "try (local c = (getCurrentSelection())[1]; if c != undefined and classOf c.baseobject == KestrinCable do "
         "(local s = selectByName title:\"Objects to wire (poles, buildings)\" buttonText:\"Wire\" showHidden:false "
         "single:false; if s != undefined do (KestrinCables_WireInto c s; select c))) catch (messageBox "
         "(getCurrentException()) title:\"Kestrin Cables\")"},
        {7503,
         "try (local c = (getCurrentSelection())[1]; if c != undefined and classOf c.baseobject == KestrinCable do "
         "KestrinCables_LightMtl c) catch (messageBox (getCurrentException()) title:\"Kestrin Cables\")"},
    };
    // The count is taken anew for every button, so a press that runs no script or two scripts
    // fails on its own id. The ASSERT also keeps back() from reading an empty list.
    for (const auto& [id, text] : scripts) {
        const size_t before = ip->ScriptRuns().size();
        PressButton(tools, id);
        ASSERT_EQ(ip->ScriptRuns().size(), before + 1) << id;
        const ScriptRun& run = ip->ScriptRuns().back();
        EXPECT_EQ(run.text, text) << id;
        EXPECT_EQ(run.source, ScriptSource::NonEmbedded);
        EXPECT_TRUE(run.quietErrors);
        EXPECT_TRUE(run.logErrors);
    }
    // Neither the reverse button, the status field nor the About buttons run scripts.
    const size_t before = ip->ScriptRuns().size();
    for (int id : {7501, 7504}) PressButton(tools, id);
    for (int id : {7704, 7705, 7706}) PressButton(about, id);
    EXPECT_EQ(ip->ScriptRuns().size(), before);
}

// Reversing has to pad the short node table before turning it round. Nodes A, B and nothing become
// null, B, A, so A stays with the point at x = 0, now at index 2. Turning only the two existing
// entries round would give B, A and tie B to the point at x = 200.
TEST_F(CableRollouts, ReverseDirectionIsOneUndoStepThatKeepsEachAnchorsNode) {
    const int undoBefore = theHold.UndoCount();
    const int redrawsBefore = ip->RedrawCount();
    PressButton(tools, 7504);

    ASSERT_EQ(pb->Count(kCableAnchorPoints), 3);
    ASSERT_EQ(pb->Count(kCableAnchorNodes), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pb->GetPoint3(kCableAnchorPoints, 0, i), points[2 - i]) << i;
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 0), nullptr);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 1), poleB);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 2), poleA);
    // Points and nodes live in two tables, yet both changes must land in a single named undo
    // entry.
    ASSERT_EQ(theHold.UndoCount(), undoBefore + 1);
    EXPECT_EQ(theHold.UndoNames().back(), "Reverse cable");
    EXPECT_GT(ip->RedrawCount(), redrawsBefore);

    // Undo has to bring back the table's length as well as its values: the node count returns to
    // 2, without the padding entry.
    ASSERT_TRUE(theHold.Undo());
    ASSERT_EQ(pb->Count(kCableAnchorPoints), 3);
    ASSERT_EQ(pb->Count(kCableAnchorNodes), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pb->GetPoint3(kCableAnchorPoints, 0, i), points[i]) << i;
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 0), poleA);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 1), poleB);

    // Twice reversed is the original order, node table now full length.
    ASSERT_TRUE(theHold.Redo());
    // The redo above restores null, B, A, and this press turns it into A, B, null. The padding
    // stays, which is harmless because a null entry and an absent one both leave the last anchor
    // without a node.
    PressButton(tools, 7504);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pb->GetPoint3(kCableAnchorPoints, 0, i), points[i]) << i;
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 0), poleA);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 1), poleB);
    EXPECT_EQ(pb->GetINode(kCableAnchorNodes, 0, 2), nullptr);
}

TEST_F(CableRollouts, HelpOpensTheUserGuideOrElseTheWebSite) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder, and clearing it first makes sure no guide is there before the third case installs
    // one.
    const fs::path programFiles =
        fs::temp_directory_path() / ("kestrin_ui_" + std::to_string(getpid()));
    fs::remove_all(programFiles);
    // The expected path is joined with backslashes, while the file itself is created through
    // fs::path. The lookup behind the button must find the file under either spelling.
    const std::string guide = programFiles.string() + "\\Tarnwick\\Cables\\Cables_UserGuide.html";

    struct Case {
        bool envSet;
        bool installed;
        std::string expected;
    };
    // The rows build on each other: a variable once set and a guide once written stay for the
    // later rows. They must keep running from nothing set, to variable only, to variable and file.
    const Case cases[] = {
        {false, false, kMakerWebAddress},
        {true, false, kMakerWebAddress},
        {true, true, guide},
    };
    for (const Case& c : cases) {
        if (c.envSet) SetEnvironmentVariable("ProgramFiles", programFiles.string());
        if (c.installed) {
            fs::create_directories(programFiles / "Tarnwick" / "Cables");
            std::ofstream(programFiles / "Tarnwick" / "Cables" / "Cables_UserGuide.html") << "<html></html>";
        }
        const size_t before = ShellCalls().size();
        PressButton(about, 7704);
        ASSERT_EQ(ShellCalls().size(), before + 1);
        EXPECT_EQ(ShellCalls().back().verb, "open");
        EXPECT_EQ(ShellCalls().back().file, c.expected);
    }
    PressButton(about, 7705);
    EXPECT_EQ(ShellCalls().back().verb, "open");
    EXPECT_EQ(ShellCalls().back().file, kMakerWebAddress);
    EXPECT_TRUE(MessageBoxes().empty());
    fs::remove_all(programFiles);
}

TEST_F(CableRollouts, EditingAnotherObjectReplacesTheRollouts) {
    auto* other = static_cast<CableObject*>(GetCableObjDesc()->Create(false));
    ip->CreateObjectNode(other);
    ip->EditObject(other);
    EXPECT_EQ(editedCable(), other);
    // Pages are counted by title because a lookup by name would still succeed if the first cable's
    // page had been left open beside the new one.
    int toolsPages = 0;
    for (HWND w : ip->RollupPages()) toolsPages += w->title == "Kestrin Cables - Tools";
    EXPECT_EQ(toolsPages, 1);
    // A panel without a cable shows none of them.
    ip->EditObject(poleA->GetObjectRef());
    EXPECT_EQ(editedCable(), nullptr);
    EXPECT_EQ(ip->FindRollupPage("Kestrin Cables - Tools"), nullptr);
    EXPECT_EQ(ip->FindRollupPage("Kestrin Cables - About / Help"), nullptr);
}

}  // namespace
}  // namespace kestrin
