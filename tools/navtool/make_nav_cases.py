#!/usr/bin/env python3
# Writes the navigation demo cases into a folder: Square, Ramp and Bridge (.gltf,
# triangles with positions x, y, z) and the terrain cells Open and Steps.
# make_nav_cases.py OUT_FOLDER
import base64, json, os, struct, sys


def gltf(name, positions, triangles):
    raw_pos = b''.join(struct.pack('<3f', *p) for p in positions)
    raw_idx = b''.join(struct.pack('<3H', *t) for t in triangles)
    while len(raw_idx) % 4:
        raw_idx += b'\0'
    blob = raw_pos + raw_idx
    lo = [min(p[i] for p in positions) for i in range(3)]
    hi = [max(p[i] for p in positions) for i in range(3)]
    return {
        "asset": {"version": "2.0", "generator": "talvek nav cases"},
        "scene": 0, "scenes": [{"nodes": [0]}],
        "nodes": [{"name": name, "mesh": 0}],
        "meshes": [{"name": name, "primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "mode": 4}]}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": len(positions), "type": "VEC3", "min": lo, "max": hi},
            {"bufferView": 1, "componentType": 5123, "count": 3 * len(triangles), "type": "SCALAR"}],
        "bufferViews": [
            {"buffer": 0, "byteOffset": 0, "byteLength": len(raw_pos), "target": 34962},
            {"buffer": 0, "byteOffset": len(raw_pos), "byteLength": 6 * len(triangles), "target": 34963}],
        "buffers": [{"byteLength": len(blob),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}],
    }


def quads(corners):
    """Two triangles a quad of four corner indices (a, b, c, d) going round."""
    out = []
    for a, b, c, d in corners:
        out += [(a, b, c), (a, c, d)]
    return out


def main(out):
    cases = {
        # (0,0)-(10,0)-(10,10) and (0,0)-(10,10)-(0,10) in (x, z) at height 0.
        "Square": ([(0, 0, 0), (10, 0, 0), (10, 0, 10), (0, 0, 10)], [(0, 1, 2), (0, 2, 3)]),
        # 8 long along x, rising 1 in 4: from height 0 to 2.
        "Ramp": ([(0, 0, 0), (8, 2, 0), (8, 2, 4), (0, 0, 4)], quads([(0, 1, 2, 3)])),
        # A deck x 0-20, z 0-4 at height 4, with ramps down to 0 over x -8..0 and 20..28.
        "Bridge": ([(-8, 0, 0), (0, 4, 0), (20, 4, 0), (28, 0, 0),
                    (-8, 0, 4), (0, 4, 4), (20, 4, 4), (28, 0, 4)],
                   quads([(0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6)])),
    }
    for name, (positions, triangles) in cases.items():
        with open(os.path.join(out, name + ".gltf"), "w") as f:
            f.write(json.dumps(gltf(name, positions, triangles), indent=1) + "\n")
    classes = "0123456789abcdefghijklmnopqrst"
    with open(os.path.join(out, "Open.cells"), "w") as f:
        f.write("".join("t" * 32 + "\n" for _ in range(32)))
    with open(os.path.join(out, "Steps.cells"), "w") as f:
        f.write(classes + "x#\n" + "".join("t" * 32 + "\n" for _ in range(31)))
    # A winding corridor of class 2 between walls, one stretch of it class 1 (row 16).
    maze = []
    for row in range(32):
        if row % 2 == 0:
            maze.append(("1" if row == 16 else "2") * 32)
        else:
            gap = 31 if row % 4 == 1 else 0
            maze.append("".join("2" if c == gap else "#" for c in range(32)))
    with open(os.path.join(out, "Maze.cells"), "w") as f:
        f.write("".join(line + "\n" for line in maze))


if __name__ == "__main__":
    main(sys.argv[1])
