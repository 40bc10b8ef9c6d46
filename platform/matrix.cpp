/*
 * Does the arithmetic behind transforms, bounding boxes and ray tests. A matrix is three axis rows
 * plus a translation row, and composing or applying one comes down to PointTransform and
 * VectorTransform on those rows. Boxes grow from an inverted, empty start, so adding the first
 * point collapses them onto it. Nothing is shared between calls.
 */
#include "platform/matrix.h"

#include <algorithm>

namespace kestrin::platform {

Point3 Point3::Normalize() const {
    float l = Length();
    return l > 0.0f ? *this / l : Point3{};
}

Matrix3::Matrix3() { IdentityMatrix(); }

Matrix3::Matrix3(Point3 r0, Point3 r1, Point3 r2, Point3 r3) : row_{r0, r1, r2, r3} {}

void Matrix3::IdentityMatrix() {
    row_[0] = {1, 0, 0};
    row_[1] = {0, 1, 0};
    row_[2] = {0, 0, 1};
    row_[3] = {0, 0, 0};
}

// The comparison is exact, so a matrix that differs from the identity only by rounding returns
// false.
bool Matrix3::IsIdentity() const { return *this == Matrix3(); }

Point3 Matrix3::PointTransform(Point3 p) const {
    return row_[0] * p.x + row_[1] * p.y + row_[2] * p.z + row_[3];
}

Point3 Matrix3::VectorTransform(Point3 v) const {
    return row_[0] * v.x + row_[1] * v.y + row_[2] * v.z;
}

// The first three rows are directions and skip b's translation; the last is a position and takes
// it. Moving by (1, 0, 0) and then scaling by 2 thus gives a last row of (2, 0, 0).
Matrix3 Matrix3::operator*(const Matrix3& b) const {
    return Matrix3(b.VectorTransform(row_[0]), b.VectorTransform(row_[1]),
                   b.VectorTransform(row_[2]), b.PointTransform(row_[3]));
}

bool Matrix3::operator==(const Matrix3& b) const {
    for (int i = 0; i < 4; ++i)
        if (!(row_[i] == b.row_[i])) return false;
    return true;
}

Matrix3 Inverse(const Matrix3& m) {
    // Row-vector convention: p' = p R + t, so p = (p' - t) R^-1.
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = m.GetRow(i)[j];
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                 a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                 a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (det == 0.0) return Matrix3();
    double inv[3][3];
    inv[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    inv[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    inv[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        r.SetRow(i, Point3{float(inv[i][0]), float(inv[i][1]), float(inv[i][2])});
    Point3 t = m.GetTrans();
    // r has a zero translation until this line. For a scale of 2 with a move of (4, 0, 0), the
    // inverse scales by 0.5 and moves by (-2, 0, 0).
    r.SetTrans(-r.VectorTransform(t));
    return r;
}

Matrix3 TransMatrix(Point3 p) {
    Matrix3 m;
    m.SetTrans(p);
    return m;
}

Matrix3 ScaleMatrix(Point3 s) { return Matrix3({s.x, 0, 0}, {0, s.y, 0}, {0, 0, s.z}, {}); }

Matrix3 RotateXMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix3({1, 0, 0}, {0, c, s}, {0, -s, c}, {});
}

Matrix3 RotateYMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix3({c, 0, -s}, {0, 1, 0}, {s, 0, c}, {});
}

// A positive angle turns x towards y: at 90 degrees (1, 0, 0) maps to about (0, 1, 0).
Matrix3 RotateZMatrix(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix3({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {});
}

Box3& Box3::operator+=(Point3 p) {
    pmin = {std::min(pmin.x, p.x), std::min(pmin.y, p.y), std::min(pmin.z, p.z)};
    pmax = {std::max(pmax.x, p.x), std::max(pmax.y, p.y), std::max(pmax.z, p.z)};
    return *this;
}

Box3& Box3::operator+=(const Box3& b) {
    // The corners of a new empty box lie at 1e30 and -1e30, so adding them as points would blow
    // this box up.
    if (!b.IsEmpty()) {
        *this += b.pmin;
        *this += b.pmax;
    }
    return *this;
}

Point3 Box3::operator[](int i) const {
    return {(i & 1) ? pmax.x : pmin.x, (i & 2) ? pmax.y : pmin.y, (i & 4) ? pmax.z : pmin.z};
}

bool Box3::Contains(Point3 p) const {
    return p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y && p.z >= pmin.z &&
           p.z <= pmax.z;
}

void Box3::EnlargeBy(float s) {
    if (IsEmpty()) return;
    pmin -= Point3{s, s, s};
    pmax += Point3{s, s, s};
}

Box3 Box3::operator*(const Matrix3& m) const {
    Box3 r;
    if (IsEmpty()) return r;
    // A rotation can make any corner the extreme one, so two opposite corners are not enough.
    for (int i = 0; i < 8; ++i) r += (*this)[i] * m;
    return r;
}

float RayBoxEntry(const Ray& r, const Box3& b) {
    if (b.IsEmpty()) return -1.0f;
    // Starting t0 at 0 yields 0 for an origin inside and rejects boxes behind it, whose exit
    // distance is negative.
    float t0 = 0.0f, t1 = 1e30f;
    for (int a = 0; a < 3; ++a) {
        float o = r.p[a], d = r.dir[a];
        // A ray parallel to this slab never crosses its planes; it misses unless its origin lies
        // between them.
        if (std::fabs(d) < 1e-20f) {
            if (o < b.pmin[a] || o > b.pmax[a]) return -1.0f;
            continue;
        }
        float n = (b.pmin[a] - o) / d, f = (b.pmax[a] - o) / d;
        // A negative direction component meets the max plane first.
        if (n > f) std::swap(n, f);
        t0 = std::max(t0, n);
        t1 = std::min(t1, f);
        if (t0 > t1) return -1.0f;
    }
    return t0;
}

}  // namespace kestrin::platform
