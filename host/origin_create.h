#pragma once
// The creation mouse procedure of an object placed by one click at the world origin: the first
// click makes the node's transform the identity and ends the creation, an abort aborts, and
// every other message continues.

#include "platform/object.h"

namespace kestrin {

class OriginCreateCB : public platform::CreateMouseCallBack {
public:
    int proc(platform::ViewExp*, int msg, int, int, platform::IPoint2, platform::Matrix3& mat) override {
        if (msg == platform::MOUSE_ABORT) return platform::CREATE_ABORT;
        if (msg == platform::MOUSE_POINT) {
            mat = platform::Matrix3();
            return platform::CREATE_STOP;
        }
        return platform::CREATE_CONTINUE;
    }
};

}  // namespace kestrin
