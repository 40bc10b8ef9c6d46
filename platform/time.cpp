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

bool AnimateOn() { return gAnimate; }
void SetAnimateMode(bool on) { gAnimate = on; }

void ResetTimeSettings() {
    gFrameRate = 30;
    gAnimate = false;
}

}  // namespace kestrin::platform
