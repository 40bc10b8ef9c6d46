// The pieces file comes from another tool and may be anything: every block is checked against
// the bytes the file still holds before it is allocated, and the grid converts coordinates to
// cells only after clamping them, so no box, however wild, can index outside the grid or list
// a piece in more than kWidePieceCells cells.

#include "tornado/pieces.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <utility>

#include "run/path.h"

namespace kestrin {
namespace {

const char* const kNotPieces = "not a KTPIECES 1 file (tornadoCommand <t> \"exportpieces\")";

// The header line as scanf("KTPIECES %d %d %d %d %f") reads it: the magic word exactly, white
// space optional between values (each value skips what precedes it), text after the fifth
// value ignored. A number out of the int32 range is not read.
struct Header {
    int32_t version = 0;
    int32_t pieces = 0;
    int32_t startFrame = 0;
    int32_t frameCount = 0;
    float unitsPerMetre = 0.0f;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool readInt(const std::string& s, size_t& at, int32_t& v) {
    while (at < s.size() && isBlank(s[at])) ++at;
    size_t i = at;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    const size_t digits = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > int64_t{1} << 32) return false;
    }
    if (i == digits) return false;
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
    v = static_cast<int32_t>(value);
    at = i;
    return true;
}

bool readFloat(const std::string& s, size_t& at, float& v) {
    while (at < s.size() && isBlank(s[at])) ++at;
    const char* begin = s.c_str() + at;
    char* end = nullptr;
    const float f = std::strtof(begin, &end);
    if (end == begin) return false;
    v = f;
    at += static_cast<size_t>(end - begin);
    return true;
}

bool parseHeader(const std::string& line, Header& h) {
    static constexpr char kMagic[] = "KTPIECES";
    if (line.compare(0, sizeof kMagic - 1, kMagic) != 0) return false;
    size_t at = sizeof kMagic - 1;
    return readInt(line, at, h.version) && readInt(line, at, h.pieces) && readInt(line, at, h.startFrame) &&
           readInt(line, at, h.frameCount) && readFloat(line, at, h.unitsPerMetre);
}

// Reads little-endian 4-byte values straight into place on a little-endian machine.
bool readWords(std::istream& in, void* dst, size_t words) {
    if (words == 0) return true;
    in.read(static_cast<char*>(dst), static_cast<std::streamsize>(words * 4));
    if (!in) return false;
    if constexpr (std::endian::native == std::endian::big) {
        auto* b = static_cast<unsigned char*>(dst);
        for (size_t i = 0; i < words * 4; i += 4) {
            std::swap(b[i], b[i + 3]);
            std::swap(b[i + 1], b[i + 2]);
        }
    }
    return true;
}

V3 pointAt(const uint32_t* w) {
    return {std::bit_cast<float>(w[0]), std::bit_cast<float>(w[1]), std::bit_cast<float>(w[2])};
}

// The cell of coordinate v on an axis of n cells: int((v - origin) / size) clamped into the
// grid; NaN gives `none` so that a range of it is empty.
int32_t cellIndex(double v, double origin, double size, int32_t n, int32_t none) {
    const double c = (v - origin) / size;
    if (std::isnan(c)) return none;
    return static_cast<int32_t>(std::clamp(std::trunc(c), 0.0, static_cast<double>(n - 1)));
}

}  // namespace

void buildPieceGrid(PiecesFile& f) {
    f.cellStart.clear();
    f.cellPieces.clear();
    f.widePieces.clear();
    f.nx = f.ny = f.nz = 1;
    f.cellSize = 1.0f;
    f.gridOrigin = {};
    if (f.pieces.empty()) return;

    // Bounds in double: finite floats far apart overflow a float extent.
    double lo[3] = {1e30, 1e30, 1e30};
    double hi[3] = {-1e30, -1e30, -1e30};
    for (const Piece& p : f.pieces) {
        const float mins[3] = {p.boxMin.x, p.boxMin.y, p.boxMin.z};
        const float maxs[3] = {p.boxMax.x, p.boxMax.y, p.boxMax.z};
        for (int a = 0; a < 3; ++a) {
            if (std::isfinite(mins[a])) lo[a] = std::min(lo[a], static_cast<double>(mins[a]));
            if (std::isfinite(maxs[a])) hi[a] = std::max(hi[a], static_cast<double>(maxs[a]));
        }
    }
    double ext[3];
    for (int a = 0; a < 3; ++a) {
        if (lo[a] > hi[a]) {  // no finite value, or inverted boxes only
            if (lo[a] == 1e30) lo[a] = hi[a] == -1e30 ? 0.0 : hi[a];
            ext[a] = 0.0;
        } else {
            ext[a] = hi[a] - lo[a];
        }
    }
    f.cellSize = std::max(static_cast<float>(std::max({ext[0], ext[1], ext[2]}) / 96.0), 0.001f);
    f.gridOrigin = {static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(lo[2])};
    const double origin[3] = {f.gridOrigin.x, f.gridOrigin.y, f.gridOrigin.z};
    const double size = f.cellSize;
    int32_t n[3];
    for (int a = 0; a < 3; ++a) n[a] = std::max(static_cast<int32_t>(std::min(ext[a] / size, 1e6)) + 1, 1);
    f.nx = n[0];
    f.ny = n[1];
    f.nz = n[2];
    const size_t cellCount = static_cast<size_t>(n[0]) * static_cast<size_t>(n[1]) * static_cast<size_t>(n[2]);

    // Each piece's cell range, clamped into the grid; counted first, so the lists are laid out
    // once, then filled in piece order.
    std::vector<WidePiece> ranges;
    ranges.reserve(f.pieces.size());
    f.cellStart.assign(cellCount + 1, 0);
    const auto eachCell = [&](const WidePiece& r, auto&& visit) {
        for (int32_t z = r.lo[2]; z <= r.hi[2]; ++z)
            for (int32_t y = r.lo[1]; y <= r.hi[1]; ++y)
                for (int32_t x = r.lo[0]; x <= r.hi[0]; ++x)
                    visit(static_cast<size_t>(x) + static_cast<size_t>(n[0]) * (static_cast<size_t>(y) + static_cast<size_t>(n[1]) * static_cast<size_t>(z)));
    };
    for (size_t j = 0; j < f.pieces.size(); ++j) {
        const Piece& p = f.pieces[j];
        const float mins[3] = {p.boxMin.x, p.boxMin.y, p.boxMin.z};
        const float maxs[3] = {p.boxMax.x, p.boxMax.y, p.boxMax.z};
        WidePiece range{static_cast<int32_t>(j), {}, {}};
        int64_t volume = 1;
        for (int a = 0; a < 3; ++a) {
            range.lo[a] = cellIndex(mins[a], origin[a], size, n[a], n[a]);
            range.hi[a] = cellIndex(maxs[a], origin[a], size, n[a], -1);
            volume *= std::max(range.hi[a] - range.lo[a] + 1, 0);
        }
        if (volume == 0) continue;
        if (volume > kWidePieceCells) {
            f.widePieces.push_back(range);
            continue;
        }
        ranges.push_back(range);
        eachCell(range, [&](size_t c) { ++f.cellStart[c + 1]; });
    }
    for (size_t c = 0; c < cellCount; ++c) f.cellStart[c + 1] += f.cellStart[c];
    f.cellPieces.resize(static_cast<size_t>(f.cellStart[cellCount]));
    // Each cell's start serves as its cursor, ending at the next cell's start; shifted back.
    for (const WidePiece& r : ranges) eachCell(r, [&](size_t c) { f.cellPieces[f.cellStart[c]++] = r.piece; });
    for (size_t c = cellCount; c > 0; --c) f.cellStart[c] = f.cellStart[c - 1];
    f.cellStart[0] = 0;
}

bool readPiecesFile(const std::filesystem::path& path, PiecesFile& out, std::string& error) {
    out = PiecesFile{};
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open() || !in) {
        error = "cannot open the pieces file";
        return false;
    }
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    in.seekg(0);

    // The header line, as a 256-byte line buffer keeps it: up to 255 characters, the line
    // break among them.
    std::string line;
    for (char c; line.size() < 255 && in.get(c);) {
        line += c;
        if (c == '\n') break;
    }
    Header h;
    if (!parseHeader(line, h) || h.version != 1 || h.pieces < 0 || h.frameCount <= 0 ||
        !(std::isfinite(h.unitsPerMetre) && h.unitsPerMetre > 0.0f)) {
        error = kNotPieces;
        return false;
    }
    out.startFrame = h.startFrame;
    out.frameCount = h.frameCount;
    out.sceneUnitsPerMetre = h.unitsPerMetre;

    uint64_t left = fileSize - std::min<uint64_t>(fileSize, line.size());
    const uint64_t poseBytes = uint64_t{28} * static_cast<uint64_t>(h.frameCount);
    // Only as many pieces as the file could hold are reserved.
    out.pieces.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(h.pieces), left / (48 + poseBytes))));
    for (int32_t j = 0; j < h.pieces; ++j) {
        Piece p;
        uint32_t head[12];  // the two words, pivot, box min, box max, triangle count
        if (left < sizeof head || !readWords(in, head, 12)) {
            error = "pieces file is cut short";
            return false;
        }
        left -= sizeof head;
        p.word0 = head[0];
        p.word1 = head[1];
        p.pivot = pointAt(&head[2]);
        p.boxMin = pointAt(&head[5]);
        p.boxMax = pointAt(&head[8]);
        const uint32_t t = head[11];
        if (t > kMaxPieceTriangles) {
            error = "pieces file is cut short";
            return false;
        }
        const uint64_t triBytes = uint64_t{36} * t;
        if (triBytes > left) {
            error = "pieces file is cut short (triangles)";
            return false;
        }
        p.triangles.resize(size_t{3} * t);
        if (!readWords(in, p.triangles.data(), size_t{9} * t)) {
            error = "pieces file is cut short (triangles)";
            return false;
        }
        left -= triBytes;
        if (poseBytes > left) {
            error = "pieces file is cut short (poses)";
            return false;
        }
        p.poses.resize(size_t{7} * static_cast<size_t>(h.frameCount));
        if (!readWords(in, p.poses.data(), p.poses.size())) {
            error = "pieces file is cut short (poses)";
            return false;
        }
        left -= poseBytes;
        out.pieces.push_back(std::move(p));
    }
    buildPieceGrid(out);
    return true;
}

int32_t nearestPiece(const PiecesFile& f, V3 p, float reach) {
    if (f.pieces.empty() || f.cellStart.empty()) return -1;
    const double size = f.cellSize;
    const double m = std::ceil(static_cast<double>(reach) / size);
    if (!(m >= 0.0)) return -1;  // negative or NaN reach: nothing is nearer
    const double point[3] = {p.x, p.y, p.z};
    const double origin[3] = {f.gridOrigin.x, f.gridOrigin.y, f.gridOrigin.z};
    const int32_t n[3] = {f.nx, f.ny, f.nz};
    int32_t lo[3];
    int32_t hi[3];
    for (int a = 0; a < 3; ++a) {
        const double c = std::floor((point[a] - origin[a]) / size);
        if (std::isnan(c)) return -1;
        const double from = std::max(c - m, 0.0);
        const double to = std::min(c + m, static_cast<double>(n[a] - 1));
        if (from > to) return -1;
        lo[a] = static_cast<int32_t>(from);
        hi[a] = static_cast<int32_t>(to);
    }

    // The wide pieces that reach into the visited block, met where their cells would be.
    std::vector<const WidePiece*> wide;
    for (const WidePiece& w : f.widePieces) {
        if (w.lo[0] <= hi[0] && w.hi[0] >= lo[0] && w.lo[1] <= hi[1] && w.hi[1] >= lo[1] && w.lo[2] <= hi[2] &&
            w.hi[2] >= lo[2])
            wide.push_back(&w);
    }

    int32_t best = -1;
    float bestDistance = reach;
    std::vector<int32_t> tried;  // pieces measured already: meeting one again changes nothing
    const auto consider = [&](int32_t j) {
        const Piece& piece = f.pieces[static_cast<size_t>(j)];
        if (!(p.x >= piece.boxMin.x - reach && p.x <= piece.boxMax.x + reach && p.y >= piece.boxMin.y - reach &&
              p.y <= piece.boxMax.y + reach && p.z >= piece.boxMin.z - reach && p.z <= piece.boxMax.z + reach))
            return;
        if (piece.triangles.size() < 3) return;
        if (std::find(tried.begin(), tried.end(), j) != tried.end()) return;
        tried.push_back(j);
        const V3* t = piece.triangles.data();
        for (size_t k = 0; k + 3 <= piece.triangles.size(); k += 3) {
            const float d = length(p - closestPointOnTriangle(p, t[k], t[k + 1], t[k + 2]));
            if (d < bestDistance) {
                bestDistance = d;
                best = j;
            }
        }
    };
    for (int32_t z = lo[2]; z <= hi[2]; ++z)
        for (int32_t y = lo[1]; y <= hi[1]; ++y)
            for (int32_t x = lo[0]; x <= hi[0]; ++x) {
                const std::span<const int32_t> cell = cellList(f, x, y, z);
                // Both lists ascend by piece: merged, they give the order the cell would list.
                size_t k = 0;
                for (const WidePiece* w : wide) {
                    if (x < w->lo[0] || x > w->hi[0] || y < w->lo[1] || y > w->hi[1] || z < w->lo[2] || z > w->hi[2])
                        continue;
                    for (; k < cell.size() && cell[k] < w->piece; ++k) consider(cell[k]);
                    consider(w->piece);
                }
                for (; k < cell.size(); ++k) consider(cell[k]);
            }
    return best;
}

V3 piecePoint(const PiecesFile& f, int32_t piece, V3 p, float frame) {
    if (piece < 0 || static_cast<size_t>(piece) >= f.pieces.size() || f.frameCount <= 0) return p;
    const double k = std::floor(static_cast<double>(frame)) - f.startFrame;
    const size_t pose = !(k > 0.0) ? 0 : static_cast<size_t>(std::min(k, static_cast<double>(f.frameCount - 1)));
    const Piece& pc = f.pieces[static_cast<size_t>(piece)];
    if (pc.poses.size() < 7 * (pose + 1)) return p;
    const float* q = &pc.poses[7 * pose];
    const float x = q[3], y = q[4], z = q[5], w = q[6];
    // Rows of the usual rotation matrix of (x, y, z, w); a row vector times it.
    const V3 r0{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w), 2.0f * (x * z + y * w)};
    const V3 r1{2.0f * (x * y + z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - x * w)};
    const V3 r2{2.0f * (x * z - y * w), 2.0f * (y * z + x * w), 1.0f - 2.0f * (x * x + y * y)};
    const V3 d = p - pc.pivot;
    return r0 * d.x + r1 * d.y + r2 * d.z + V3{q[0], q[1], q[2]};
}

}  // namespace kestrin
