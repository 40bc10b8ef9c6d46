#pragma once
// What our own writers read of a prepared material, with the defaults for what it leaves out.

#include <assimp/material.h>

namespace kestrin {

struct MaterialLook {
    aiColor3D diffuse{0.8f, 0.8f, 0.8f};
    aiColor3D emissive{0.0f, 0.0f, 0.0f};
    float metallic = 0.0f;
    float roughness = 0.6f;
    float strength = 1.0f;  // emissive strength
};

inline MaterialLook materialLook(const aiMaterial& m) {
    MaterialLook l;
    m.Get(AI_MATKEY_COLOR_DIFFUSE, l.diffuse);
    m.Get(AI_MATKEY_COLOR_EMISSIVE, l.emissive);
    m.Get(AI_MATKEY_METALLIC_FACTOR, l.metallic);
    m.Get(AI_MATKEY_ROUGHNESS_FACTOR, l.roughness);
    m.Get(AI_MATKEY_EMISSIVE_INTENSITY, l.strength);
    return l;
}

}  // namespace kestrin
