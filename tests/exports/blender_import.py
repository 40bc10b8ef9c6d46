# Imports exported files into Blender, one after another in one Blender process, and writes what
# a user would see in each as JSON: objects and their transforms, the world bounding box, the
# triangles and edges, corner normals that point against their face, the materials and their look, and
# the open edges of the mesh that no other open edge closes.
#
#   blender -b --factory-startup --python blender_import.py -- LIST.json RESULT.json
#
# LIST.json: [PATH, ...]; the format follows the extension.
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


def world_points(obj):
    mesh = obj.data
    co = numpy.empty(len(mesh.vertices) * 3, dtype=numpy.float64)
    mesh.vertices.foreach_get("co", co)
    co = co.reshape(-1, 3)
    m = numpy.array(obj.matrix_world, dtype=numpy.float64)
    return co @ m[:3, :3].T + m[:3, 3]


def open_edges_without_twin(points, edges, uses):
    """Open edges (used by one face) whose end points no other open edge shares."""
    open_edges = edges[uses == 1]
    if len(open_edges) == 0:
        return 0
    # A twin lies on the same two points: key each edge by its end points to the micrometre,
    # the smaller first, and count the keys.
    ends = numpy.round(points[open_edges] * 1e6).astype(numpy.int64)
    a, b = ends[:, 0], ends[:, 1]
    keys = numpy.where(_before(a, b)[:, None], numpy.concatenate([a, b], 1), numpy.concatenate([b, a], 1))
    _, inverse, counts = numpy.unique(keys, axis=0, return_inverse=True, return_counts=True)
    return int(numpy.count_nonzero(counts[inverse] == 1))


def _before(a, b):
    """Per row, whether point a sorts before (or equals) point b."""
    diff = a - b
    first = numpy.argmax(diff != 0, axis=1)
    lead = diff[numpy.arange(len(diff)), first]
    return lead <= 0


def mesh_facts(obj):
    """Bounding box, triangles, corner normals against their face, material names and the
    open edges without a twin of one mesh object, through Blender's array access."""
    mesh = obj.data
    points = world_points(obj)
    npoly, nloop = len(mesh.polygons), len(mesh.loops)
    totals = numpy.empty(npoly, dtype=numpy.int64)
    mesh.polygons.foreach_get("loop_total", totals)
    mesh.calc_normals_split()
    loop_normals = numpy.empty(nloop * 3)
    mesh.loops.foreach_get("normal", loop_normals)
    face_normals = numpy.empty(npoly * 3)
    mesh.polygons.foreach_get("normal", face_normals)
    areas = numpy.empty(npoly)
    mesh.polygons.foreach_get("area", areas)
    mats = numpy.empty(npoly, dtype=numpy.int64)
    mesh.polygons.foreach_get("material_index", mats)
    owner = numpy.repeat(numpy.arange(npoly), totals)  # loops are stored polygon by polygon
    dots = numpy.einsum("ij,ij->i", loop_normals.reshape(-1, 3), face_normals.reshape(-1, 3)[owner])
    against = int(numpy.count_nonzero((dots < -1e-3) & (areas[owner] > 1e-12)))
    facts = {"lo": points.min(axis=0) if len(points) else None, "hi": points.max(axis=0) if len(points) else None,
             "triangles": int((totals - 2).sum()), "against": against, "lonely": 0, "materials": []}
    for i in numpy.unique(mats):
        if i < len(obj.material_slots) and obj.material_slots[i].material is not None:
            facts["materials"].append(obj.material_slots[i].material)
    edges = numpy.empty(len(mesh.edges) * 2, dtype=numpy.int64)
    mesh.edges.foreach_get("vertices", edges)
    loop_edges = numpy.empty(nloop, dtype=numpy.int64)
    mesh.loops.foreach_get("edge_index", loop_edges)
    uses = numpy.bincount(loop_edges, minlength=len(mesh.edges))
    facts["lonely"] = open_edges_without_twin(points, edges.reshape(-1, 2), uses)
    return facts


def inspect(path):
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
    lo = numpy.full(3, math.inf)
    hi = numpy.full(3, -math.inf)
    triangles = against = lonely = edges = 0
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
        if obj.type != "MESH" or len(obj.data.vertices) == 0:
            continue
        edges += len(obj.data.edges)
        facts = mesh_facts(obj)
        lo = numpy.minimum(lo, facts["lo"])
        hi = numpy.maximum(hi, facts["hi"])
        triangles += facts["triangles"]
        against += facts["against"]
        lonely += facts["lonely"]
        for mat in facts["materials"]:
            if mat.name not in materials:
                materials[mat.name] = material_look(mat)
    result.update({"objects": objects, "min": lo.tolist(), "max": hi.tolist(), "triangles": triangles,
                   "normalsAgainstFaces": against, "materials": list(materials.values()),
                   "openEdgesWithoutTwin": lonely, "edges": edges})
    return result


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    with open(args[0]) as f:
        files = json.load(f)
    results = [inspect(path) for path in files]
    with open(args[1], "w") as f:
        json.dump(results, f, indent=1)


main()
