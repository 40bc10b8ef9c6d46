// The label is drawn from line strokes only, so it needs no font or texture: an emblem of
// five bulbs over a round body, then the text in a small stroke font of capitals.

#include "host/mark_item.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/segment_pick.h"

namespace kestrin {

using namespace platform;

namespace {

constexpr float kPi = 3.14159265358979f;

// Capitals on a 4 x 4 grid: each glyph is polylines of "xy" digit pairs (y up), split by '|'.
const char* glyph(char c) {
    static const char* const kGlyphs[26] = {
        "00 24 40|12 32",                    // A
        "00 04 34 43 32 02|32 41 30 00",     // B
        "43 34 14 03 01 10 30 41",           // C
        "00 04 24 43 41 20 00",              // D
        "40 00 04 44|02 32",                 // E
        "00 04 44|02 32",                    // F
        "43 34 14 03 01 10 30 41 42 22",     // G
        "00 04|40 44|02 42",                 // H
        "10 30|20 24|14 34",                 // I
        "44 41 30 10 01",                    // J
        "00 04|44 02 40",                    // K
        "04 00 40",                          // L
        "00 04 22 44 40",                    // M
        "00 04 40 44",                       // N
        "10 01 03 14 34 43 41 30 10",        // O
        "00 04 34 43 32 02",                 // P
        "10 01 03 14 34 43 41 30 10|22 40",  // Q
        "00 04 34 43 32 02|22 40",           // R
        "43 34 14 03 12 32 41 30 10 01",     // S
        "04 44|24 20",                       // T
        "04 01 10 30 41 44",                 // U
        "04 20 44",                          // V
        "04 10 22 30 44",                    // W
        "00 44|04 40",                       // X
        "04 22 44|22 20",                    // Y
        "04 44 00 40",                       // Z
    };
    return c >= 'A' && c <= 'Z' ? kGlyphs[c - 'A'] : nullptr;
}

void addSegment(std::vector<Point3>& pts, Point3 a, Point3 b) {
    pts.push_back(a);
    pts.push_back(b);
}

void addEllipse(std::vector<Point3>& pts, Point3 c, float rx, float ry, int segments) {
    for (int i = 0; i < segments; ++i) {
        float a0 = 2.0f * kPi * float(i) / float(segments), a1 = 2.0f * kPi * float(i + 1) / float(segments);
        addSegment(pts, {c.x + rx * std::cos(a0), c.y + ry * std::sin(a0), 0.0f},
                   {c.x + rx * std::cos(a1), c.y + ry * std::sin(a1), 0.0f});
    }
}

}  // namespace

void CableMarkItem::setLabel(const std::string& text) {
    if (text == label_) return;
    label_ = text;
    built_ = false;
}

void CableMarkItem::update(const Box3& localBox) {
    float s = localBox.IsEmpty() ? 20.0f : std::max(1.0f, 0.06f * localBox.Width().Length());
    if (built_ && std::fabs(s - size_) < 0.001f * s) return;
    build(s);
}

void CableMarkItem::build(float s) {
    size_ = s;
    built_ = true;
    ++builds_;
    points_.clear();

    // Emblem: five bulbs on an arc over an oval body with a face and short strokes below.
    const float bulbR = 0.34f * 0.62f * s, arcR = 0.9f * s;
    for (int i = 0; i < 5; ++i) {
        float a = (0.14f + 0.18f * float(i)) * kPi;
        addEllipse(points_, {arcR * std::cos(a), arcR * std::sin(a), 0.0f}, bulbR, bulbR, 14);
    }
    const Point3 body{0.0f, -0.3f * s, 0.0f};
    addEllipse(points_, body, 0.52f * s, 0.74f * s, 24);
    const float bottom = body.y - 0.74f * s;
    for (float x : {-0.2f, 0.0f, 0.2f})
        addSegment(points_, {x * s, bottom - 0.04f * s, 0.0f}, {x * s, bottom - 0.2f * s, 0.0f});
    addEllipse(points_, {-0.22f * s, body.y, 0.0f}, 0.06f * s, 0.06f * s, 8);
    addEllipse(points_, {0.22f * s, body.y, 0.0f}, 0.06f * s, 0.06f * s, 8);

    // Text: capitals 0.3 s high, from x = 1.15 s, between y = -0.42 s and -0.12 s.
    const float h = 0.3f * s, w = 0.62f * h, advance = 0.96f * h, base = -0.42f * s;
    float left = 1.15f * s;
    for (char c : label_) {
        if (const char* g = glyph(c)) {
            Point3 prev{};
            bool havePrev = false;
            for (const char* p = g; *p; ++p) {
                if (*p == '|') { havePrev = false; continue; }
                if (*p == ' ') continue;
                Point3 q{left + float(p[0] - '0') / 4.0f * w, base + float(p[1] - '0') / 4.0f * h, 0.0f};
                ++p;
                if (havePrev) addSegment(points_, prev, q);
                prev = q;
                havePrev = true;
            }
        }
        left += advance;
    }

    box_.Init();
    for (const Point3& p : points_) box_ += p;
}

bool CableMarkItem::hitTest(const Matrix3& objTM, IPoint2 p, ViewExp* vpt) const {
    if (!vpt || box_.IsEmpty()) return false;
    const Point3 lo{box_.pmin.x, box_.pmin.y, 0.0f}, hi{box_.pmax.x, box_.pmax.y, 0.0f};
    Point2 a, b;
    if (!vpt->MapWorldToScreen(lo * objTM, a) || !vpt->MapWorldToScreen(Point3{lo.x, hi.y, 0.0f} * objTM, b))
        return false;
    // Enough strokes across the label that no pick region of 4 pixels falls between two.
    float m = std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y));
    int n = m / 3.0f < 1.0f ? 2 : std::min(400, int(m / 3.0f) + 2);

    SegmentPick pick(vpt, p, objTM);
    for (int k = 0; k <= n && !pick.hit(); ++k) {
        float y = lo.y + (hi.y - lo.y) * float(k) / float(n);
        pick.segment(Point3{lo.x, y, 0.0f}, Point3{hi.x, y, 0.0f});
    }
    return pick.hit();
}

Box3 CableMarkItem::worldBox(const Box3& localBox, const Matrix3& objTM) {
    update(localBox);
    return box_ * objTM;
}

void CableMarkItem::Realize(DrawContext&) {
    if (realizedBuild_ == builds_ && positions_) return;
    realizedBuild_ = builds_;
    realizedPoints_ = 0;
    positions_ = std::make_shared<VertexBuffer>();
    colours_ = std::make_shared<VertexBuffer>();
    // Buffers that cannot be made leave the label undrawn.
    if (!positions_->Initialize(12, points_.size()) || !colours_->Initialize(4, points_.size())) return;
    uint8_t* pos = positions_->Lock();
    uint8_t* col = colours_->Lock();
    for (size_t i = 0; i < points_.size(); ++i) {
        float xyz[3] = {points_[i].x, points_[i].y, points_[i].z};
        std::memcpy(pos + 12 * i, xyz, 12);
        std::memcpy(col + 4 * i, &kColour, 4);
    }
    positions_->Unlock();
    colours_->Unlock();
    realizedPoints_ = points_.size();
}

void CableMarkItem::Display(DrawContext& dc) {
    if (realizedPoints_ < 2) return;
    dc.SetMaterial(MaterialKind::VertexColor);
    dc.SetStreams({positions_, colours_});
    dc.DrawPrimitive(PrimitiveType::LineList, realizedPoints_ / 2);
}

}  // namespace kestrin
