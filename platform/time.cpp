/*
 * Holds the scene's frame rate and animate flag as state shared by these functions, and bounds
 * frame numbers before they become ticks.
 */
#include "platform/time.h"

namespace kestrin::platform {

namespace {
int gFrameRate = 30;
bool gAnimate = false;
}  // namespace

int GetFrameRate() { return gFrameRate; }

bool SetFrameRate(int fps) {
    if (fps < 1 || fps > TIME_TICKSPERSEC) return false;
    gFrameRate = fps;
    return true;
}

int GetTicksPerFrame() { return TIME_TICKSPERSEC / gFrameRate; }

int64_t MaxFrameAt(int fps) {
    if (fps < 1 || fps > TIME_TICKSPERSEC) return 0;
    // Subtracting one keeps the largest product below TIME_PosInfinity: at 30 fps, 2147483646 /
    // 160 = 13421772, whose time is 2147483520.
    return (int64_t(TIME_PosInfinity) - 1) / (TIME_TICKSPERSEC / fps);
}

bool FrameToTime(int64_t frame, TimeValue& t) {
    const int64_t max = MaxFrameAt(gFrameRate);
    if (frame > max || frame < -max) return false;
    t = TimeValue(frame * GetTicksPerFrame());
    return true;
}

bool AnimateOn() { return gAnimate; }
void SetAnimateMode(bool on) { gAnimate = on; }

void ResetTimeSettings() {
    gFrameRate = 30;
    gAnimate = false;
}

}  // namespace kestrin::platform
