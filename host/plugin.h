#pragma once
// The library's boundary with the host: the exported entry points through which the host
// finds the object classes, and the start-up and shut-down work done on host
// notifications (system start-up 80, pre-render 20, post-render 21).

#include <cstdint>

#include "platform/interface.h"
#include "platform/plugins.h"

namespace kestrin {

// The library's module handle, stored when the process attaches (never null).
platform::HINSTANCE pluginModule();

// The SDK version word the library is built against (release 26000, API number 64,
// revision 0), which the host's loader checks.
inline constexpr uint32_t kLibVersion = platform::kSdkVersion;

// The start-up work, run when the host reports it has started: the start-up scripts and
// macro file, then the anchor-following node-event callback (not polling, 50 ms delay, no
// hash monitoring).
void pluginStartup();

// The key of the registered node-event callback; 0 when none.
platform::CallbackKey pluginNodeEventsKey();

// What the host's plug-in loader does with this library, for suites that link it rather than
// load it: LibInitialize, then every class of LibClassDesc registered with ip.
int loadPlugin(platform::Interface* ip);

}  // namespace kestrin

// The entry points are found by name: C linkage, and visible whatever the build hides.
#define KESTRIN_EXPORT __attribute__((visibility("default")))

extern "C" {
// "Kestrin Cables - cables, wires, ropes and string lights by Tarnwick".
KESTRIN_EXPORT const char* LibDescription();
// The number of classes LibClassDesc answers for.
KESTRIN_EXPORT int LibNumberClasses();
// The class descriptor at index i, already owning its parameter block description (block
// id 0, "params"); null outside 0..LibNumberClasses()-1.
KESTRIN_EXPORT kestrin::platform::ClassDesc2* LibClassDesc(int i);
// kLibVersion.
KESTRIN_EXPORT uint32_t LibVersion();
// Registers the three host notifications; returns 1.
KESTRIN_EXPORT int LibInitialize();
// Unregisters the notifications and the node-event callback and kills a pending material
// refresh timer; returns 1.
KESTRIN_EXPORT int LibShutdown();
// 1: asks hybrid-graphics laptops to run the library's GPU work on the discrete GPU.
extern KESTRIN_EXPORT uint32_t NvOptimusEnablementCuda;
}
