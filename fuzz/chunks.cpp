#include "fuzz/chunks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/scene_builder.h"
#include "app/scene_reader.h"
#include "fuzz/support.h"
#include "host/centre_lines.h"
#include "host/object_node.h"
#include "platform/interface.h"
#include "platform/saveload.h"

namespace kestrin::fuzz {

std::string withParams(const std::string& text, const std::string& extra) {
    std::string out = text;
    out.replace(out.find("%s"), 2, extra);
    return out;
}

using namespace platform;

namespace {

// The scene file's own chunk ids that lead to an object's chunks: node, object, its class and
// its data (as the host's scene file writes them).
constexpr uint16_t kNodeChunk = 0x4b20;
constexpr uint16_t kObjectChunk = 0x4b30;
constexpr uint16_t kClassChunk = 0x4b31;
constexpr uint16_t kDataChunk = 0x4b33;
constexpr size_t kHeader = 10;  // id and 64-bit length

struct Chunk {
    uint16_t id;
    size_t at;     // the header
    size_t begin;  // the payload
    size_t end;
};

uint64_t readLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

void appendLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The chunks of bytes[begin, end) that are whole; the walk stops at the first that is not.
std::vector<Chunk> chunksIn(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
    std::vector<Chunk> out;
    for (size_t at = begin; end - at >= kHeader;) {
        const uint64_t len = readLE(&bytes[at + 2], 8);
        if (len > end - at - kHeader) break;
        out.push_back({uint16_t(readLE(&bytes[at], 2)), at, at + kHeader, at + kHeader + size_t(len)});
        at = out.back().end;
    }
    return out;
}

// Where one object's data chunk sits in a saved scene: the headers of its node, object and
// data chunks (whose lengths grow with the data) and the data's payload.
struct ObjectData {
    size_t lengths[3];
    size_t begin, end;
};

std::vector<ObjectData> objectsOf(const std::string& className, const std::vector<uint8_t>& file) {
    std::vector<ObjectData> found;
    ClassDesc2* cd = findPluginClass(className);
    if (!cd) return found;
    const uint32_t want[3] = {uint32_t(cd->SuperClassID()), cd->ClassID().a, cd->ClassID().b};
    for (const Chunk& node : chunksIn(file, 0, file.size())) {
        if (node.id != kNodeChunk) continue;
        for (const Chunk& obj : chunksIn(file, node.begin, node.end)) {
            if (obj.id != kObjectChunk) continue;
            bool ours = false;
            for (const Chunk& c : chunksIn(file, obj.begin, obj.end)) {
                if (c.id == kClassChunk && c.end - c.begin >= sizeof want)
                    ours = std::memcmp(&file[c.begin], want, sizeof want) == 0;
                else if (c.id == kDataChunk && ours)
                    found.push_back({{node.at + 2, obj.at + 2, c.at + 2}, c.begin, c.end});
            }
        }
    }
    return found;
}

// The input's chunks as the file writes them.
std::vector<uint8_t> fileChunks(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    for (size_t at = 0; size - at >= 6;) {
        const uint16_t id = uint16_t(readLE(data + at, 2));
        const size_t len = std::min<size_t>(readLE(data + at + 2, 4), size - at - 6);
        at += 6;
        appendLE(out, id, 2);
        appendLE(out, len, 8);
        out.insert(out.end(), data + at, data + at + len);
        at += len;
    }
    return out;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "chunks: %s\n", what);
    std::abort();
}

struct Saved {
    std::vector<uint8_t> file;
    ObjectData data;
};
std::vector<Saved> saved;

std::vector<uint8_t> saveBytes(const char* name) {
    const auto path = (scratchDir() / name).string();
    std::vector<uint8_t> bytes;
    if (!GetCOREInterface()->SaveScene(path) || !ReadFileBytes(path, bytes)) fail("a loaded scene does not save");
    return bytes;
}

}  // namespace

void prepareChunkScenes(const ChunkScenes& s) {
    for (const std::string& text : s.scenes) {
        SceneDesc desc;
        std::vector<SceneIssue> issues;
        freshScene();
        if (!readSceneDesc(text, (scratchDir() / "scene.json").string(), desc, issues)) fail("a harness scene does not build");
        capDescription(desc);
        if (!buildScene(desc, issues)) fail("a harness scene does not build");
        Saved one{saveBytes("prefix.kcs"), {}};
        const std::vector<ObjectData> objects = objectsOf(s.className, one.file);
        if (objects.size() != 1) fail("a harness scene does not hold one object of its class");
        one.data = objects.front();
        saved.push_back(std::move(one));
    }
}

void runChunkInput(const uint8_t* data, size_t size) {
    if (size == 0 || saved.empty()) return;
    const Saved& s = saved[data[0] % saved.size()];
    const std::vector<uint8_t> chunks = fileChunks(data + 1, size - 1);
    std::vector<uint8_t> file(s.file.begin(), s.file.begin() + ptrdiff_t(s.data.begin));
    file.insert(file.end(), chunks.begin(), chunks.end());
    file.insert(file.end(), s.file.begin() + ptrdiff_t(s.data.end), s.file.end());
    const uint64_t grown = chunks.size() - (s.data.end - s.data.begin);  // modulo 2^64
    for (size_t at : s.data.lengths) {
        const uint64_t len = readLE(&file[at], 8) + grown;
        for (int i = 0; i < 8; ++i) file[at + size_t(i)] = uint8_t(len >> (8 * i));
    }
    const auto path = writeScratch("chunks.kcs", file.data(), file.size());
    freshScene();
    Interface* ip = GetCOREInterface();
    if (!ip->LoadScene(path.string())) return;
    // What loaded saves as it loads: a scene saved again from it is the same file.
    const std::vector<uint8_t> first = saveBytes("first.kcs");
    freshScene();
    if (!ip->LoadScene((scratchDir() / "first.kcs").string())) fail("a saved scene does not load");
    if (saveBytes("second.kcs") != first) fail("a scene saved, loaded and saved again is not the same file");
    evaluateObjects();
    // Then as a user sees it at the first frame and the last: the views, the render mesh, the
    // box a zoom fits and the centre lines an animation cache exports.
    for (const TimeValue t : {ip->GetAnimRange().Start(), ip->GetAnimRange().End()}) {
        ip->SetTime(t, false);
        ip->RealizeViews();
        for (INode* node : pluginNodes()) {
            auto* geom = baseObjectOf<GeomObject>(node);
            if (!geom) continue;
            bool del = false;
            if (Mesh* m = geom->GetRenderMesh(t, node, del); del) delete m;
            Box3 box;
            geom->GetWorldBoundBox(t, node, ip->GetActiveViewExp(), box);
            CentreLines lines;
            if (ICentreLines* c = centreLinesOf(geom)) c->CentreLinesAt(t, node, lines);
        }
    }
}

std::vector<std::vector<uint8_t>> chunkSeeds(const std::string& className, const std::vector<uint8_t>& sceneFile) {
    std::vector<std::vector<uint8_t>> seeds;
    for (const ObjectData& d : objectsOf(className, sceneFile)) {
        std::vector<uint8_t> seed{0};
        for (const Chunk& c : chunksIn(sceneFile, d.begin, d.end)) {
            appendLE(seed, c.id, 2);
            appendLE(seed, c.end - c.begin, 4);
            seed.insert(seed.end(), sceneFile.begin() + ptrdiff_t(c.begin), sceneFile.begin() + ptrdiff_t(c.end));
        }
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

}  // namespace kestrin::fuzz
