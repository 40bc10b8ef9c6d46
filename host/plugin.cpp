// Entry points and host notifications. The host calls LibInitialize after loading the
// library and LibShutdown before unloading it; the real start-up work waits for the
// host's start-up notification, when its folders, script engine and scene event manager
// are ready.

#include "host/plugin.h"

#include "cable/anchors_host.h"
#include "cable/cable_object.h"
#include "cable/cable_params.h"
#include "host/creation_hook.h"
#include "host/material_refresh.h"
#include "host/startup.h"
#include "net/net_object.h"
#include "net/net_params.h"
#include "run/run_object.h"
#include "run/run_params.h"
#include "tangle/tangle_object.h"
#include "tangle/tangle_params.h"

namespace kestrin {

namespace {

using platform::ClassDesc2;
using platform::NotifyInfo;

// Stands for the module handle the host hands the library when the process attaches.
char gModuleTag = 0;

platform::CallbackKey gNodeEventsKey = 0;

platform::Interface* host() { return platform::GetCOREInterface(); }

// The classes, in the order LibClassDesc answers them, each descriptor with its parameter
// block and its creation hook. A block registers itself with its descriptor when first made;
// the descriptor cannot make it in its own constructor (the block asks for the descriptor),
// so LibClassDesc makes it before handing the descriptor out.
struct ClassEntry {
    ClassDesc2* (*desc)();
    platform::ParamBlockDesc2& (*block)();
    const CreationHook& (*hook)();
};
constexpr ClassEntry kClassTable[] = {
    {GetCableObjDesc, cableParamBlockDesc, cableCreationHook},
    {GetNetObjDesc, netParamBlockDesc, netCreationHook},
    {GetTangleDesc, tangleParamBlockDesc, tangleCreationHook},
    {GetRunDesc, runParamBlockDesc, runCreationHook},
};
constexpr int kClassCount = int(sizeof(kClassTable) / sizeof(kClassTable[0]));

constexpr int kNotifyCodes[] = {
    platform::NOTIFY_SYSTEM_STARTUP,
    platform::NOTIFY_PRE_RENDER,
    platform::NOTIFY_POST_RENDER,
};

void onNotify(void*, NotifyInfo* info) {
    if (!info) return;
    switch (info->intcode) {
    case platform::NOTIFY_SYSTEM_STARTUP:
        pluginStartup();
        break;
    case platform::NOTIFY_PRE_RENDER:
        materialRefreshRenderStarted();
        break;
    case platform::NOTIFY_POST_RENDER:
        materialRefreshRenderEnded();
        break;
    default:
        break;
    }
}

}  // namespace

platform::HINSTANCE pluginModule() { return &gModuleTag; }

void pluginStartup() {
    runStartupScripts();
    // The cable's anchor-following callback: moving a cable's own node rebuilds it.
    if (gNodeEventsKey == 0)
        gNodeEventsKey = host()->GetISceneEventManager().RegisterCallback(&cableNodeEvents(), /*polling=*/false,
                                                                         /*delayMs=*/50, /*hashing=*/false);
}

platform::CallbackKey pluginNodeEventsKey() { return gNodeEventsKey; }

const CreationHook* creationHookOf(platform::Object* obj) {
    if (!obj) return nullptr;
    for (const ClassEntry& e : kClassTable) {
        ClassDesc2* cd = e.desc();
        if (cd->ClassID() == obj->ClassID() && cd->SuperClassID() == obj->SuperClassID()) return &e.hook();
    }
    return nullptr;
}

int loadPlugin(platform::Interface* ip) {
    const int ok = LibInitialize();
    for (int i = 0; i < LibNumberClasses(); ++i) ip->RegisterClassDesc(LibClassDesc(i));
    return ok;
}

}  // namespace kestrin

extern "C" {

uint32_t NvOptimusEnablementCuda = 1;

const char* LibDescription() { return "Kestrin Cables - cables, wires, ropes and string lights by Tarnwick"; }

int LibNumberClasses() { return kestrin::kClassCount; }

kestrin::platform::ClassDesc2* LibClassDesc(int i) {
    if (i < 0 || i >= kestrin::kClassCount) return nullptr;
    kestrin::kClassTable[i].block();
    return kestrin::kClassTable[i].desc();
}

uint32_t LibVersion() { return kestrin::kLibVersion; }

int LibInitialize() {
    for (int code : kestrin::kNotifyCodes)
        kestrin::host()->RegisterNotification(kestrin::onNotify, nullptr, code);
    return 1;
}

int LibShutdown() {
    using namespace kestrin;
    for (int code : kNotifyCodes) host()->UnRegisterNotification(onNotify, nullptr, code);
    if (gNodeEventsKey != 0) {
        host()->GetISceneEventManager().UnRegisterCallback(gNodeEventsKey);
        gNodeEventsKey = 0;
    }
    stopMaterialRefresh();
    return 1;
}

}  // extern "C"
