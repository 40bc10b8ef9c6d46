# Opens a USD stage with the reference USD library and prints, as JSON, what the suite
# compares with the product's own figures: the validators' errors and warnings (every
# validator the library registers, as usdchecker runs them), the stage's metadata, and per
# object (by display name) and frame the curves' vertex counts, point count and per-curve
# widths, and the mesh's counts, the copies of a PointInstancer counted into their object's
# mesh (with the first three points of each copy, placed). Usage: python usd_check.py STAGE.usda
import json
import sys

from pxr import Gf, Usd, UsdGeom, UsdShade, UsdValidation

out = {"errors": [], "warnings": [], "curves": {}, "meshes": {}}
try:
    stage = Usd.Stage.Open(sys.argv[1])
except Exception as e:  # a stage that does not parse
    out["errors"].append("open: " + str(e).strip())
    print(json.dumps(out))
    sys.exit(0)

context = UsdValidation.ValidationContext(UsdValidation.ValidationRegistry().GetOrLoadAllValidators())
for e in context.Validate(stage):
    text = e.GetName() + ": " + e.GetMessage()
    (out["errors"] if e.GetType() == UsdValidation.ValidationErrorType.Error else out["warnings"]).append(text)

out["upAxis"] = UsdGeom.GetStageUpAxis(stage)
out["metersPerUnit"] = UsdGeom.GetStageMetersPerUnit(stage)
out["framesPerSecond"] = stage.GetFramesPerSecond()
out["timeCodesPerSecond"] = stage.GetTimeCodesPerSecond()
out["start"] = stage.GetStartTimeCode()
out["end"] = stage.GetEndTimeCode()
frames = range(int(stage.GetStartTimeCode()), int(stage.GetEndTimeCode()) + 1)


def problem(prim, frame, what):
    out["errors"].append("%s @ %d: %s" % (prim.GetPath(), frame, what))


def under_instancer(prim):
    p = prim.GetParent()
    while p and not p.IsPseudoRoot():
        if p.IsA(UsdGeom.PointInstancer):
            return True
        p = p.GetParent()
    return False


def mesh_figures(prim, f):
    mesh = UsdGeom.Mesh(prim)
    st = UsdGeom.PrimvarsAPI(prim).GetPrimvar("st")
    counts = list(mesh.GetFaceVertexCountsAttr().Get(f) or [])
    indices = list(mesh.GetFaceVertexIndicesAttr().Get(f) or [])
    points = mesh.GetPointsAttr().Get(f) or []
    if sum(counts) != len(indices) or (indices and max(indices) >= len(points)):
        problem(prim, f, "face vertex indices do not fit the points")
    if len(mesh.GetNormalsAttr().Get(f) or []) != len(indices):
        problem(prim, f, "normals are not one per face corner")
    st_indices = list(st.GetIndices(f) or [])
    st_values = st.Get(f) or []
    if st.GetInterpolation() != "faceVarying" or len(st_indices) != len(indices) or \
            (st_indices and max(st_indices) >= len(st_values)):
        problem(prim, f, "UVs are not indexed per face corner")
    faces, bound = 0, []
    for s in UsdGeom.Subset.GetAllGeomSubsets(mesh):
        faces += len(s.GetIndicesAttr().Get(f) or [])
        material, _ = UsdShade.MaterialBindingAPI(s.GetPrim()).ComputeBoundMaterial()
        if not material:
            problem(s.GetPrim(), f, "no material bound")
        else:
            bound.append(material.GetPrim().GetDisplayName() or material.GetPrim().GetName())
    if faces != len(counts):
        problem(prim, f, "subsets hold %d of %d faces" % (faces, len(counts)))
    return {"faces": len(counts), "points": len(points), "materials": bound}, points


instancers = []
for prim in stage.Traverse():
    owner = prim.GetParent().GetDisplayName() or prim.GetParent().GetName()
    if prim.IsA(UsdGeom.PointInstancer):
        instancers.append((owner, prim))
    elif under_instancer(prim):
        continue  # a prototype, counted with its copies
    elif prim.IsA(UsdGeom.BasisCurves):
        curves = UsdGeom.BasisCurves(prim)
        if curves.GetTypeAttr().Get() != "linear":
            problem(prim, frames[0], "not linear")
        if curves.GetWidthsInterpolation() != "vertex":
            problem(prim, frames[0], "widths are not per point")
        per = out["curves"].setdefault(owner, {})
        for f in frames:
            counts = list(curves.GetCurveVertexCountsAttr().Get(f) or [])
            points = curves.GetPointsAttr().Get(f) or []
            widths = list(curves.GetWidthsAttr().Get(f) or [])
            if sum(counts) != len(points) or len(widths) != len(points):
                problem(prim, f, "counts %d, points %d, widths %d" % (sum(counts), len(points), len(widths)))
            curve_widths, at = [], 0
            for n in counts:
                w = widths[at:at + n]
                if w and max(w) != min(w):
                    problem(prim, f, "widths change along one curve")
                curve_widths.append(w[0] if w else None)
                at += n
            per[str(f)] = {"counts": counts, "points": len(points), "widths": curve_widths}
    elif prim.IsA(UsdGeom.Mesh):
        per = out["meshes"].setdefault(owner, {})
        for f in frames:
            per[str(f)] = mesh_figures(prim, f)[0]

for owner, prim in instancers:
    inst = UsdGeom.PointInstancer(prim)
    prototypes = [stage.GetPrimAtPath(p) for p in inst.GetPrototypesRel().GetTargets()]
    per = out["meshes"].setdefault(owner, {})
    for f in frames:
        indices = list(inst.GetProtoIndicesAttr().Get(f) or [])
        n = len(indices)
        if len(inst.GetPositionsAttr().Get(f) or []) != n or len(inst.GetOrientationsAttr().Get(f) or []) != n:
            problem(prim, f, "positions or orientations are not one per copy")
        if indices and max(indices) >= len(prototypes):
            problem(prim, f, "a copy names a prototype that is not there")
            continue
        shapes = [mesh_figures(p, f) for p in prototypes]
        entry = per.setdefault(str(f), {"faces": 0, "points": 0, "materials": []})
        placed = []
        transforms = inst.ComputeInstanceTransformsAtTime(Usd.TimeCode(f), Usd.TimeCode(f)) if n else []
        for i, m in zip(indices, transforms):
            figures, points = shapes[i]
            entry["faces"] += figures["faces"]
            entry["points"] += figures["points"]
            entry["materials"] += figures["materials"]
            placed += [list(m.Transform(Gf.Vec3d(points[k]))) for k in range(min(3, len(points)))]
        entry["copies"] = n
        entry["copyPoints"] = placed

for per in out["meshes"].values():
    for entry in per.values():
        entry["materials"] = sorted(set(entry["materials"]))

print(json.dumps(out))
