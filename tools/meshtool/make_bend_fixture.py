#!/usr/bin/env python3
# Writes the glTF fixture Demo/Props/Bend (and its .glb twin for the fuzz seeds):
# make_bend_fixture.py OUT.gltf OUT.glb
import base64, json, struct, sys
# An upright bar 2 units tall on two joints, the joint halfway up; the lower half's
# vertices on joint 0, the upper half's on joint 1.
w = 0.1
corners = [(-w, -w), (w, -w), (w, w), (-w, w)]
pos, nrm, uv, jnt, wgt, idx = [], [], [], [], [], []
def quad(a, b, c, d):
    idx.extend([a, b, c, a, c, d])
for seg, (y0, y1) in enumerate([(0.0, 1.0), (1.0, 2.0)]):
    for side in range(4):
        (x0, z0), (x1, z1) = corners[side], corners[(side + 1) % 4]
        nx, nz = (z1 - z0), -(x1 - x0)
        l = (nx * nx + nz * nz) ** 0.5
        base = len(pos)
        for (x, z, y, u, v) in [(x0, z0, y0, 0, 1), (x1, z1, y0, 1, 1), (x1, z1, y1, 1, 0), (x0, z0, y1, 0, 0)]:
            pos.append((x, y, z)); nrm.append((nx / l, 0, nz / l)); uv.append((u, v * 0.5 + 0.5 * (1 - seg)))
            jnt.append((seg, 0, 0, 0)); wgt.append((1.0, 0, 0, 0))
        quad(base, base + 3, base + 2, base + 1)
for seg, y, up in [(0, 0.0, False), (1, 2.0, True)]:
    base = len(pos)
    for (x, z) in corners:
        pos.append((x, y, z)); nrm.append((0, 1 if up else -1, 0)); uv.append((x / (2 * w) + 0.5, z / (2 * w) + 0.5))
        jnt.append((seg, 0, 0, 0)); wgt.append((1.0, 0, 0, 0))
    if up: quad(base, base + 3, base + 2, base + 1)
    else: quad(base, base + 1, base + 2, base + 3)
blob = b''
views, accessors = [], []
def add(data, fmt, count, comp, typ, target, minmax=None):
    global blob
    while len(blob) % 4: blob += b'\0'
    raw = b''.join(struct.pack('<' + fmt, *d) if isinstance(d, tuple) else struct.pack('<' + fmt, d) for d in data)
    views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(raw), "target": target})
    acc = {"bufferView": len(views) - 1, "componentType": comp, "count": count, "type": typ}
    if minmax: acc["min"], acc["max"] = minmax
    accessors.append(acc)
    blob += raw
    return len(accessors) - 1
n = len(pos)
P = add(pos, '3f', n, 5126, "VEC3", 34962, ([min(p[i] for p in pos) for i in range(3)], [max(p[i] for p in pos) for i in range(3)]))
N = add(nrm, '3f', n, 5126, "VEC3", 34962)
T = add(uv, '2f', n, 5126, "VEC2", 34962)
J = add(jnt, '4B', n, 5121, "VEC4", 34962)
W = add(wgt, '4f', n, 5126, "VEC4", 34962)
I = add(idx, 'H', len(idx), 5123, "SCALAR", 34963)
gltf = {
  "asset": {"version": "2.0", "generator": "talvek bend fixture"},
  "scene": 0, "scenes": [{"nodes": [0, 2]}],
  "nodes": [{"name": "Root", "children": [1]}, {"name": "Middle", "translation": [0, 1, 0]},
            {"name": "Bar", "mesh": 0, "skin": 0}],
  "skins": [{"joints": [0, 1]}],
  "materials": [{"name": "Demo/Props/Bend.Material"}],
  "meshes": [{"name": "Bar", "primitives": [{"attributes": {"POSITION": P, "NORMAL": N, "TEXCOORD_0": T,
             "JOINTS_0": J, "WEIGHTS_0": W}, "indices": I, "material": 0, "mode": 4}]}],
  "accessors": accessors, "bufferViews": views,
  "buffers": [{"byteLength": len(blob), "uri": "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}],
}
open(sys.argv[1], 'w').write(json.dumps(gltf, indent=1) + "\n")
# The same as a binary container, for the fuzz seeds.
g2 = dict(gltf); g2["buffers"] = [{"byteLength": len(blob)}]
js = json.dumps(g2).encode()
while len(js) % 4: js += b' '
while len(blob) % 4: blob += b'\0'
glb = struct.pack('<III', 0x46546C67, 2, 12 + 8 + len(js) + 8 + len(blob)) + struct.pack('<II', len(js), 0x4E4F534A) + js + struct.pack('<II', len(blob), 0x004E4942) + blob
open(sys.argv[2], 'wb').write(glb)
