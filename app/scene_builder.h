#pragma once
// Building a described scene in the stand-in host, as a user would in the host: the plug-in's
// classes are those of the libraries loaded from the plug-in folder, objects are made by their class
// descriptors (with the creation-time unit scaling unless the description is marked as a
// loaded scene), parameters are written by their internal names into the object's own
// parameter block (types and ranges from the block's descriptor), and anchors go through the
// object's own anchor placement. The objects then evaluate exactly as in the host.

#include <string>
#include <vector>

#include "app/scene_reader.h"
#include "core/geometry.h"
#include "platform/interface.h"

namespace kestrin {

// Loads the libraries of the plug-in folder with the host's loader, once per process, which
// registers their classes (see app/plugin_folder.h).
void registerPluginClasses();

// The classes of the loaded plug-in libraries, in load and LibClassDesc order.
std::vector<platform::ClassDesc2*> pluginClasses();

// The plug-in class of that class name, or null.
platform::ClassDesc2* findPluginClass(const std::string& className);
// Class names of the plug-in, comma separated, for messages.
std::string pluginClassNames();

// Empties the host scene (time settings, units and nodes) and builds d into it. On any
// problem the scene is emptied again and false is returned with every problem in issues.
bool buildScene(const SceneDesc& d, std::vector<SceneIssue>& issues);

// The nodes of the current scene that carry plug-in objects, in scene order.
std::vector<platform::INode*> pluginNodes();

// What the object's rollout shows as its status (empty for classes without one).
std::string objectStatus(platform::INode* node);

}  // namespace kestrin
