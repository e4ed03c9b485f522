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


def fans(polygons):
    """Positions and triangles of convex polygons, each a fan around its centre; corners
    at the same place are one vertex, so neighbouring polygons share their sides."""
    positions, triangles, index = [], [], {}

    def vertex(x, z):
        key = (round(x, 4), round(z, 4))
        if key not in index:
            index[key] = len(positions)
            positions.append((x, 0, z))
        return index[key]
    for corners in polygons:
        cx = sum(x for x, _ in corners) / len(corners)
        cz = sum(z for _, z in corners) / len(corners)
        c = vertex(cx, cz)
        ring = [vertex(x, z) for x, z in corners]
        for i in range(len(ring)):
            triangles.append((c, ring[i], ring[(i + 1) % len(ring)]))
    return positions, triangles


# Three rooms: 1 (x 0-6, z 0-6) and 3 (x 7.2-13.2) joined by a 1.2-wide door
# (z 2.4-3.6) through a 1.2-thick wall, each with a 3-wide door into room 2
# (z 7.2-13.2). Triangles 0-7 room 1, 8-15 room 3, 16-23 room 2, 24-27 the narrow
# door, 28-35 the wide ones.
ROOMS = [
    [(0, 0), (6, 0), (6, 2.4), (6, 3.6), (6, 6), (4.5, 6), (1.5, 6), (0, 6)],
    [(7.2, 0), (13.2, 0), (13.2, 6), (11.7, 6), (8.7, 6), (7.2, 6), (7.2, 3.6), (7.2, 2.4)],
    [(0, 7.2), (1.5, 7.2), (4.5, 7.2), (8.7, 7.2), (11.7, 7.2), (13.2, 7.2), (13.2, 13.2), (0, 13.2)],
    [(6, 2.4), (7.2, 2.4), (7.2, 3.6), (6, 3.6)],
    [(1.5, 6), (4.5, 6), (4.5, 7.2), (1.5, 7.2)],
    [(8.7, 6), (11.7, 6), (11.7, 7.2), (8.7, 7.2)],
]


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
    cases["Rooms"] = fans(ROOMS)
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
