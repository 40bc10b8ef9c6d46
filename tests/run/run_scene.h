#pragma once
// A stand-in host scene for the wall run's host suites: walls as mesh nodes and runs made by
// the class descriptor, as a user makes them.

#include <gtest/gtest.h>

#include <string>

#include "platform/interface.h"
#include "platform/node.h"
#include "run/run_object.h"
#include "run/run_params.h"
#include "tests/run/fixtures.h"

namespace kestrin::runfix {

// The host mesh of world triangles (three points each).
inline platform::Mesh meshOf(const WallTriangles& tris) {
    platform::Mesh m;
    m.setNumVerts(int(tris.size()));
    for (size_t i = 0; i < tris.size(); ++i) m.verts[i] = {tris[i].x, tris[i].y, tris[i].z};
    m.setNumFaces(int(tris.size() / 3));
    for (size_t f = 0; f < tris.size() / 3; ++f) m.faces[f].setVerts(uint32_t(3 * f), uint32_t(3 * f + 1), uint32_t(3 * f + 2));
    return m;
}

struct RunScene : ::testing::Test {
    platform::Interface* ip = platform::GetCOREInterface();
    void SetUp() override {
        platform::ResetPlatform();
        ip->RegisterClassDesc(GetRunDesc());
    }
    void TearDown() override { platform::ResetPlatform(); }

    platform::INode* wall(const WallTriangles& tris, const std::string& name) {
        return ip->CreateObjectNode(new platform::TriObject(meshOf(tris)), name);
    }
    // The wall y = 0, x 0..400, z 0..250, facing -y.
    platform::INode* flatWall(const std::string& name = "Wall") {
        WallTriangles t;
        addQuad(t, {0, 0, 0}, {400, 0, 0}, {400, 0, 250}, {0, 0, 250});
        return wall(t, name);
    }
    CableRunObject* makeRun(platform::INode** nodeOut = nullptr, const std::string& name = "Run") {
        auto* run = static_cast<CableRunObject*>(GetRunDesc()->Create(false));
        platform::INode* n = ip->CreateObjectNode(run, name);
        if (nodeOut) *nodeOut = n;
        return run;
    }
    static platform::IParamBlock2* pb(CableRunObject* run) { return run->GetParamBlockByID(0); }
    // The run along the given surfaces at the height.
    CableRunObject* runAtHeight(std::initializer_list<platform::INode*> surfaces, float height,
                                platform::INode** nodeOut = nullptr) {
        CableRunObject* run = makeRun(nodeOut);
        for (platform::INode* s : surfaces) pb(run)->Append(kRunSurfaces, s);
        pb(run)->SetValue(kRunHeight, 0, height);
        return run;
    }
};

}  // namespace kestrin::runfix
