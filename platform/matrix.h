#pragma once
// Points, boxes, rays and the 3x4 transform of the stand-in host. Transforms use row
// vectors: a point p maps to p * M = p.x*row0 + p.y*row1 + p.z*row2 + row3, and A * B
// applies A first, then B. Host layers convert to and from the logic's own vector type.

#include <cmath>
#include <cstdint>

namespace kestrin::platform {

struct Point2 {
    float x = 0.0f;
    float y = 0.0f;
};

// A pixel position: x to the right, y down, (0, 0) the top-left corner of the viewport.
struct IPoint2 {
    int x = 0;
    int y = 0;
};

struct Point3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    float LengthSquared() const { return x * x + y * y + z * z; }
    // Unit vector; the zero vector when the length is 0.
    Point3 Normalize() const;
};

constexpr Point3 operator+(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Point3 operator-(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Point3 operator-(Point3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Point3 operator*(Point3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Point3 operator*(float s, Point3 a) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Point3 operator/(Point3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr Point3& operator+=(Point3& a, Point3 b) { return a = a + b; }
constexpr Point3& operator-=(Point3& a, Point3 b) { return a = a - b; }
constexpr bool operator==(Point3 a, Point3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
constexpr float DotProd(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Point3 CrossProd(Point3 a, Point3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(Point3 a) { return a.Length(); }
inline Point3 Normalize(Point3 a) { return a.Normalize(); }

// Linear colour, components 0..1.
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};
constexpr bool operator==(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A ray: origin p and direction dir (not necessarily unit length).
struct Ray {
    Point3 p;
    Point3 dir;
};

class Matrix3 {
public:
    // The identity.
    Matrix3();
    Matrix3(Point3 r0, Point3 r1, Point3 r2, Point3 r3);

    Point3 GetRow(int i) const { return row_[i]; }
    void SetRow(int i, Point3 p) { row_[i] = p; }
    Point3 GetTrans() const { return row_[3]; }
    void SetTrans(Point3 p) { row_[3] = p; }
    void IdentityMatrix();
    bool IsIdentity() const;

    Point3 PointTransform(Point3 p) const;
    // Rotation and scale only; the translation is ignored.
    Point3 VectorTransform(Point3 v) const;

    Matrix3 operator*(const Matrix3& b) const;
    Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }
    bool operator==(const Matrix3& b) const;

    // Post-multiplies with a translation, so the result first applies this, then moves by p.
    void Translate(Point3 p) { row_[3] += p; }

private:
    Point3 row_[4];
};

inline Point3 operator*(Point3 p, const Matrix3& m) { return m.PointTransform(p); }
inline Point3 VectorTransform(const Matrix3& m, Point3 v) { return m.VectorTransform(v); }
// The inverse; a singular matrix yields the identity (such transforms never reach the
// scene through the stand-in's own tools).
Matrix3 Inverse(const Matrix3& m);
Matrix3 TransMatrix(Point3 p);
Matrix3 ScaleMatrix(Point3 s);
Matrix3 RotateXMatrix(float radians);
Matrix3 RotateYMatrix(float radians);
Matrix3 RotateZMatrix(float radians);

// An axis-aligned box. A new box is empty (min above max).
class Box3 {
public:
    Point3 pmin{1e30f, 1e30f, 1e30f};
    Point3 pmax{-1e30f, -1e30f, -1e30f};

    Box3() = default;
    Box3(Point3 a, Point3 b) : pmin(a), pmax(b) {}
    void Init() { *this = Box3(); }
    bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
    Box3& operator+=(Point3 p);
    Box3& operator+=(const Box3& b);
    // Corner i (0..7): bit 0 picks x max, bit 1 y max, bit 2 z max.
    Point3 operator[](int i) const;
    Point3 Center() const { return (pmin + pmax) * 0.5f; }
    Point3 Width() const { return pmax - pmin; }
    bool Contains(Point3 p) const;
    // Grows every side by s; an empty box stays empty.
    void EnlargeBy(float s);
    // The box of the eight corners through m (empty stays empty).
    Box3 operator*(const Matrix3& m) const;
};

// Slab test of a ray against a box: the entry distance along dir (0 when the origin is
// inside), or a negative value when the ray misses the box.
float RayBoxEntry(const Ray& r, const Box3& b);

}  // namespace kestrin::platform
