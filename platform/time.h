#pragma once
// Scene time in ticks and validity intervals. 4800 ticks make a second at any frame rate;
// a frame is 4800 / frame rate ticks (160 at 30 fps). An interval is a closed range of
// ticks over which a value or a mesh holds; intersecting intervals narrows validity.

#include <climits>
#include <cstdint>

namespace kestrin::platform {

using TimeValue = int;

constexpr int TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = INT_MIN;
constexpr TimeValue TIME_PosInfinity = INT_MAX;

class Interval {
public:
    // Empty by default, as a mesh that has never been built.
    constexpr Interval() : start_(TIME_PosInfinity), end_(TIME_NegInfinity) {}
    constexpr Interval(TimeValue s, TimeValue e) : start_(s), end_(e) {}

    constexpr TimeValue Start() const { return start_; }
    constexpr TimeValue End() const { return end_; }
    constexpr bool Empty() const { return start_ > end_; }
    constexpr bool InInterval(TimeValue t) const { return t >= start_ && t <= end_; }
    constexpr bool IsInfinite() const {
        return start_ == TIME_NegInfinity && end_ == TIME_PosInfinity;
    }
    constexpr void SetInfinite() { *this = Interval(TIME_NegInfinity, TIME_PosInfinity); }
    constexpr void SetEmpty() { *this = Interval(); }
    constexpr void SetInstant(TimeValue t) { *this = Interval(t, t); }
    constexpr void Set(TimeValue s, TimeValue e) { *this = Interval(s, e); }
    // Ticks covered, for display ranges: End - Start (64 bits: FOREVER spans more than an int).
    constexpr int64_t Duration() const { return Empty() ? 0 : int64_t(end_) - int64_t(start_); }

    // Intersection; an empty result is the canonical empty interval.
    constexpr Interval operator&(const Interval& b) const {
        Interval r(start_ > b.start_ ? start_ : b.start_, end_ < b.end_ ? end_ : b.end_);
        return r.Empty() ? Interval() : r;
    }
    constexpr Interval& operator&=(const Interval& b) { return *this = *this & b; }
    constexpr bool operator==(const Interval& b) const {
        return (Empty() && b.Empty()) || (start_ == b.start_ && end_ == b.end_);
    }

private:
    TimeValue start_;
    TimeValue end_;
};

constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
constexpr Interval NEVER{};

// Frames per second of the scene (default 30). Rates that do not divide 4800 give a
// truncated tick count per frame; SetFrameRate refuses rates outside 1..4800.
int GetFrameRate();
bool SetFrameRate(int fps);
int GetTicksPerFrame();
inline double TicksToSec(TimeValue t) { return double(t) / TIME_TICKSPERSEC; }
inline TimeValue SecToTicks(double s) { return TimeValue(s * TIME_TICKSPERSEC); }

// Frames that users write (files, options) become times only through these: the product
// frame x ticks per frame is checked in 64 bits against the tick range first. The ends of the
// range are the infinities, so no frame's time may reach them.
// The largest frame number, and its negative the smallest, whose time fits at fps frames per
// second (13421772 at 30 fps, 447392 at 1 fps); 0 for a rate outside 1..4800.
int64_t MaxFrameAt(int fps);
// The time of frame at the current frame rate; false (t untouched) when it lies outside the
// tick range.
bool FrameToTime(int64_t frame, TimeValue& t);

// The animate button: while it is on, setting an animatable value makes a key.
bool AnimateOn();
void SetAnimateMode(bool on);

// Resets the frame rate and the animate button (called by the interface's reset).
void ResetTimeSettings();

}  // namespace kestrin::platform
