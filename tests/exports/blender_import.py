# Imports exported files into Blender, one after another in one Blender process, and writes what
# a user would see in each as JSON: objects and their transforms, the world bounding box, the
# triangles, corner normals that point against their face, the materials and their look, and
# the open edges of the mesh that no other open edge closes.
#
#   blender -b --factory-startup --python blender_import.py -- LIST.json RESULT.json
#
# LIST.json: [{"file": PATH, "seams": true|false}, ...]; the format follows the extension.
import json
import math
import sys
import traceback

import numpy

# Blender 3.4's glTF importer still uses numpy.bool, which numpy 1.24 removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

import bpy
import mathutils


def clear_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def import_file(path):
    ext = path.rsplit(".", 1)[-1].lower()
    if ext in ("glb", "gltf"):
        return bpy.ops.import_scene.gltf(filepath=path)
    if ext == "fbx":
        return bpy.ops.import_scene.fbx(filepath=path)
    if ext == "obj":
        return bpy.ops.wm.obj_import(filepath=path)
    if ext == "ply":
        return bpy.ops.import_mesh.ply(filepath=path)
    raise RuntimeError("unknown format " + ext)


# The turn from the file's axes to Blender's z up that the importer itself puts on the objects
# it makes: the FBX and OBJ importers rotate y-up objects a quarter turn about x; the glTF
# importer turns the vertices instead, and PLY is z up.
def importer_turn(path):
    ext = path.rsplit(".", 1)[-1].lower()
    if ext in ("fbx", "obj"):
        return mathutils.Quaternion((1.0, 0.0, 0.0), math.radians(90.0))
    return mathutils.Quaternion()


def material_look(mat):
    look = {"name": mat.name, "metallic": 0.0, "emission": 0.0}
    if mat.use_nodes:
        for node in mat.node_tree.nodes:
            if node.type == "BSDF_PRINCIPLED":
                look["metallic"] = node.inputs["Metallic"].default_value
                colour = node.inputs["Emission"].default_value
                strength = node.inputs["Emission Strength"].default_value
                look["emission"] = max(colour[0], colour[1], colour[2]) * strength
    return look


def open_edges_without_twin(obj, tol):
    """Open edges (used by one face) whose end points no other open edge shares."""
    mesh = obj.data
    uses = {}
    for poly in mesh.polygons:
        for key in poly.edge_keys:
            uses[key] = uses.get(key, 0) + 1
    world = obj.matrix_world
    ends = []
    for (a, b), n in uses.items():
        if n == 1:
            ends.append((world @ mesh.vertices[a].co, world @ mesh.vertices[b].co))
    if not ends:
        return 0
    tree = mathutils.kdtree.KDTree(len(ends))
    for i, (p, q) in enumerate(ends):
        tree.insert((p + q) / 2, i)
    tree.balance()
    lonely = 0
    for i, (p, q) in enumerate(ends):
        twin = False
        for _, j, _ in tree.find_range((p + q) / 2, tol):
            if j == i:
                continue
            r, s = ends[j]
            if ((p - r).length < tol and (q - s).length < tol) or ((p - s).length < tol and (q - r).length < tol):
                twin = True
                break
        lonely += 0 if twin else 1
    return lonely


def inspect(path, seams):
    result = {"file": path, "error": None}
    clear_scene()
    try:
        status = import_file(path)
        if "FINISHED" not in status:
            result["error"] = "import returned %s" % sorted(status)
            return result
    except Exception:
        result["error"] = traceback.format_exc()
        return result

    objects = []
    lo = [math.inf] * 3
    hi = [-math.inf] * 3
    triangles = 0
    against = 0
    lonely = 0
    materials = {}
    turn = importer_turn(path).inverted()
    for obj in bpy.context.scene.objects:
        loc, rot, scale = obj.matrix_world.decompose()
        # The rotation the file gave the object, beyond the importer's own turn.
        if obj.parent is None:
            angle = (turn @ rot).angle
        else:
            angle = obj.parent.matrix_world.to_quaternion().rotation_difference(rot).angle
        angle = min(angle, 2.0 * math.pi - angle)
        objects.append({"name": obj.name, "type": obj.type, "rotation": math.degrees(angle),
                        "scale": list(scale)})
        if obj.type != "MESH":
            continue
        mesh = obj.data
        world = obj.matrix_world
        for v in mesh.vertices:
            w = world @ v.co
            for a in range(3):
                lo[a] = min(lo[a], w[a])
                hi[a] = max(hi[a], w[a])
        mesh.calc_normals_split()
        for poly in mesh.polygons:
            triangles += len(poly.vertices) - 2
            mat = obj.material_slots[poly.material_index].material if obj.material_slots else None
            if mat is not None and mat.name not in materials:
                materials[mat.name] = material_look(mat)
            if poly.area <= 1e-12:
                continue
            for li in poly.loop_indices:
                if mesh.loops[li].normal.dot(poly.normal) < -1e-3:
                    against += 1
        if seams:
            lonely += open_edges_without_twin(obj, 1e-5)
    result.update({"objects": objects, "min": lo, "max": hi, "triangles": triangles,
                   "normalsAgainstFaces": against, "materials": list(materials.values()),
                   "openEdgesWithoutTwin": lonely})
    return result


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    with open(args[0]) as f:
        files = json.load(f)
    results = [inspect(entry["file"], entry.get("seams", False)) for entry in files]
    with open(args[1], "w") as f:
        json.dump(results, f, indent=1)


main()
