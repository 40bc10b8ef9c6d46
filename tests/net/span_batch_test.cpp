/*
 * Holds the batched span sampler to the one-span sampler, which serves as the reference. Both
 * tests draw on one list of 37 spans that mixes ordinary shapes with degenerate ones, and receive
 * the points as one flat array in which a span takes segments + 1 places. The first test compares
 * with the reference and allows two float steps; the second compares two batched calls with each
 * other and demands equality, so a span's points may not depend on which neighbours it is sampled
 * with.
 */
#include "net/span_batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/catenary.h"

namespace kestrin {
namespace {

// Floats between a and b (0 when equal).
int64_t ulps(float a, float b) {
    // Maps the bits to integers in the order of the floats. Negative floats have bit patterns that
    // grow away from zero, so they are mirrored: -0.0 becomes 0 like +0.0, and the smallest
    // negative becomes -1. 64 bits keep the later difference from overflowing.
    auto key = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, 4);
        return i < 0 ? int64_t{INT32_MIN} - i : int64_t{i};
    };
    return std::llabs(key(a) - key(b));
}

NetSpan span(V3 a, V3 b, float sag) {
    NetSpan s;
    s.a = a;
    s.b = b;
    s.sagPercent = sag;
    return s;
}

// Spans of every shape the city makes and the odd ones: level, climbing, steep, short, long, far
// from the origin, barely sagging, sagging beyond the fit's bracket, straight, vertical, zero.
std::vector<NetSpan> shapes() {
    std::vector<NetSpan> s = {
        span({0, 0, 800}, {4000, 0, 800}, 2.5f),      span({0, 0, 700}, {3800, 600, 760}, 1.6f),
        span({10, 10, 300}, {400, -50, 900}, 6.0f),   span({0, 0, 0}, {30, 2, 25}, 12.0f),
        span({0, 0, 0}, {120000, 0, -500}, 3.0f),     span({5e5f, -3e5f, 1200}, {5e5f + 3500, -3e5f + 90, 1180}, 4.0f),
        span({0, 0, 500}, {1000, 0, 500}, 0.0002f),   span({0, 0, 500}, {1000, 0, 500}, 0.00005f),
        span({0, 0, 500}, {1000, 0, 500}, 400.0f),    span({0, 0, 500}, {1000, 0, 800}, 90.0f),
        span({0, 0, 0}, {1000, 0, 0}, 0.0f),          span({0, 0, 0}, {0, 0, 500}, 5.0f),
        span({0, 0, 0}, {0.01f, 0, 500}, 5.0f),       span({3, 3, 3}, {3, 3, 3}, 5.0f),
        span({0, 0, 0}, {1000, 0, 0}, -4.0f),         span({0, 0, 0}, {2000, 50, 30}, NAN),
    };
    // A batch and a bit more of ordinary spans, so that batches end partly filled.
    for (int k = 0; k < 21; ++k)
        s.push_back(span({40.0f * k, 3.0f * k, 800}, {40.0f * k + 38, 3.0f * k + 1, 790.0f - k}, 1.5f + 0.4f * k));
    return s;
}

TEST(SampleSpanBatch, AgreesWithSampleSpanToFloatRounding) {
    const std::vector<NetSpan> spans = shapes();
    for (int32_t segments : {1, 12, 24, 64}) {
        for (float sagScale : {1.0f, 0.3f, 10.0f}) {
            const size_t per = static_cast<size_t>(segments) + 1;
            std::vector<V3> batch(spans.size() * per);
            sampleSpanBatch(spans.data(), 0, 1, spans.size(), sagScale, segments, batch.data());
            for (size_t k = 0; k < spans.size(); ++k) {
                SagSpec sag;
                // The argument order matters: std::max returns its first argument when the
                // comparison is false, so a NaN sag becomes 0 here, as a negative one does.
                // Swapped, the NaN would reach the reference.
                sag.sagPercent = std::max(0.0f, spans[k].sagPercent * sagScale);
                Polyline ref;
                sampleSpan(spans[k].a, spans[k].b, sag, segments, ref);
                ASSERT_EQ(ref.size(), per);
                for (size_t i = 0; i < per; ++i) {
                    const V3 p = batch[k * per + i], q = ref[i];
                    const int64_t worst = std::max({ulps(p.x, q.x), ulps(p.y, q.y), ulps(p.z, q.z)});
                    ASSERT_LE(worst, 2) << "span " << k << " point " << i << " segments " << segments << " x"
                                        << sagScale << ": (" << p.x << ", " << p.y << ", " << p.z << ") vs (" << q.x
                                        << ", " << q.y << ", " << q.z << ")";
                }
            }
        }
    }
}

TEST(SampleSpanBatch, TakesEveryStepthSpanFromFirst) {
    const std::vector<NetSpan> spans = shapes();
    // Rounded up so that a last partial step still counts: (37 - 3 + 3) / 4 = 9 spans, at indices
    // 3, 7 ... 35. The next would be 39, past the end of the list. Each takes 13 points for 12
    // segments.
    const size_t first = 3, step = 4, count = (spans.size() - first + step - 1) / step;
    std::vector<V3> some(count * 13), all(spans.size() * 13);
    sampleSpanBatch(spans.data(), first, step, count, 1.0f, 12, some.data());
    sampleSpanBatch(spans.data(), 0, 1, spans.size(), 1.0f, 12, all.data());
    for (size_t j = 0; j < count; ++j)
        for (size_t i = 0; i < 13; ++i) EXPECT_EQ(some[j * 13 + i], all[(first + j * step) * 13 + i]) << j << " " << i;
}

}  // namespace
}  // namespace kestrin
