// shapetool build SOURCE OUT: a collision shape bundle (OUT ending ".BtCol~c")
// or a rigid body (".RgBdy~c") from a text source; dump FILE prints what a
// bundle holds; roundtrip FILE [--swap] writes, reads and writes it again.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "ToolCli.h"
#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "physics/BulletAllocator.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsHit.h"
#include "physics/ShapeSerialization.h"
#include "physics/ShapeSource.h"
#include "physics/StitchedHeightfield.h"
#include "resources/Rs_Descriptor.h"

namespace {

const char kUsage[] =
    "Usage: shapetool build SOURCE OUT | dump FILE | roundtrip FILE [--swap]\n"
    "  build      writes a collision shape bundle (OUT ending .BtCol~c) of the source's\n"
    "             last shape, or a rigid body (.RgBdy~c) of its last body\n"
    "  dump       prints type ids, levels, pointer indices, user words and params\n"
    "  roundtrip  writes, reads and writes again; prints identical or the first\n"
    "             differing offset (--swap: in the other byte order)\n"
    "Example: shapetool build data/Physics/Demo.txt Demo.BtCol~c\n";

// The length test comes first so that s + n - m can't point before the start of s. For
// "Demo.BtCol~c" (12 characters) and "~c" the comparison starts at offset 10.
bool EndsWith(const char* s, const char* suffix) {
  const size_t n = strlen(s), m = strlen(suffix);
  return n >= m && !strcmp(s + n - m, suffix);
}

// The type a file name asks for, or null.
const Rs_Descriptor* TypeOfName(const char* path) {
  // Matches anywhere in the path, not just at its end, and ".BtCol" wins if both occur. Build adds
  // its own test for the "~c" ending; Load accepts a name without it.
  if (strstr(path, ".BtCol")) return physics::CollisionShapeDescriptor();
  if (strstr(path, ".RgBdy")) return physics::RigidBodyDescriptor();
  return nullptr;
}

// Checks the output name before it reads the source, since the name decides whether the last shape
// or the last body is written.
int Build(const char* sourcePath, const char* out) {
  const Rs_Descriptor* type = TypeOfName(out);
  if (!type || !EndsWith(out, "~c"))
    return tool::Fail("%s: the output must end in .BtCol~c or .RgBdy~c", out);
  std::string text;
  if (!tool::ReadInputFile(sourcePath, &text)) return 1;
  // Must stay in scope until MungeRecord has run: the shape pointer put in the record below comes
  // from this object.
  physics::ShapeSource source;
  char error[512];
  if (!source.Parse(text.data(), text.size(), sourcePath, error, sizeof error)) {
    fprintf(stderr, "shapetool: %s\n", error);
    return 1;
  }
  BulletCollisionShape shapeRecord;
  PhysicsRigidBody bodyRecord;
  // Untyped because MungeRecord takes either record; the branch below must pair it with the struct
  // that type describes.
  void* record;
  if (type == physics::RigidBodyDescriptor()) {
    if (!source.LastBody()) return tool::Fail("%s: no body in the source", sourcePath);
    bodyRecord = *source.LastBody();
    record = &bodyRecord;
  } else {
    if (!source.LastShape()) return tool::Fail("%s: no shape in the source", sourcePath);
    shapeRecord.m_shape = source.LastShape();
    record = &shapeRecord;
  }
  Array<uint8_t> bytes(kMem_Temp1);
  // An error that was only logged counts as a failure too, even when MungeRecord returns true.
  // Both tests come before ReplaceFile, so a failed build leaves an existing OUT as it was.
  if (!physics::MungeRecord(type, record, &bytes) || tool::LoggedErrors())
    return tool::Fail("%s: the bundle could not be written", out);
  if (!tool::ReplaceFile(out, bytes.Data(), bytes.Count()))
    return tool::Fail("%s: cannot write", out);
  printf("%s: %u bytes\n", out, bytes.Count());
  return 0;
}

// A loaded record of either type, freed with the object.
struct Loaded {
  // Must be set before record is, as the destructor hands both to DeleteRecord. Pass a Loaded by
  // pointer or reference: a copy would share the record and both destructors would delete it.
  const Rs_Descriptor* type = nullptr;
  void* record = nullptr;
  ~Loaded() {
    // A load that failed leaves record null, so there is nothing to delete.
    if (record) physics::DeleteRecord(type, record);
  }
};

// Fills in type, then record. On false the record is still null, so the caller can return at once
// and let the destructor run.
bool Load(const char* path, Loaded* out) {
  out->type = TypeOfName(path);
  if (!out->type) {
    tool::Fail("%s: the name must hold .BtCol or .RgBdy", path);
    return false;
  }
  std::string bytes;
  if (!tool::ReadInputFile(path, &bytes)) return false;
  out->record = physics::LoadMungedRecord(out->type, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size(), path);
  if (!out->record) tool::Fail("%s: does not load", path);
  return out->record != nullptr;
}

// The record is a void pointer, so the cast relies on type naming the struct it really holds.
btCollisionShape* ShapeOf(const Loaded& l) {
  return l.type == physics::RigidBodyDescriptor()
             ? static_cast<PhysicsRigidBody*>(l.record)->m_pBtShape
             : static_cast<BulletCollisionShape*>(l.record)->m_shape;
}

// Prints objects in the order the writer numbers them.
class Dumper {
 public:
  // Looks the shape up, numbers it, prints its common fields, then those of its type, and calls
  // itself for the children of a compound. A compound that holds one box twice prints index 1 for
  // itself, index 2 for the box, then "shape index 2 again".
  void Shape(const btCollisionShape* s, int depth) {
    const uint32_t known = Find(s);
    printf("%*s", 2 * depth, "");
    // Find returns 0 both for null and for a shape not met yet, so null has to be sorted out
    // before the shape is numbered and read.
    if (!s) {
      printf("null (index 0)\n");
      return;
    }
    if (known) {
      printf("shape index %u again\n", known);
      return;
    }
    // Numbered before anything it refers to, so a parent has a lower index than the objects first
    // met through it.
    const uint32_t index = Add(s);
    const uint32_t id = physics::ShapeTypeIdOf(s);
    // Null for an id without an entry; the line below then prints "?" and size 0.
    const physics::ShapeTypeEntry* e = physics::FindShapeType(id);
    printf("shape index %u: 0x%08X %s size %u, bullet type %d, user 0x%08X\n", index, id,
           e ? e->name : "?", e ? e->size : 0, s->getShapeType(), uint32_t(s->getUserIndex()));
    printf("%*s  levels: %s\n", 2 * depth, "", Levels(id));
    printf("%*s  margin %g", 2 * depth, "", double(s->getMargin()));
    const btVector3 sc = s->getLocalScaling();
    printf(", scaling (%g %g %g)\n", double(sc.x()), double(sc.y()), double(sc.z()));
    // Goes by class rather than id, so it covers every convex shape derived from
    // btConvexInternalShape. Bullet keeps a box here as scaled half extents less the margin: half
    // extents of 1 with margin 0.04 show as 0.96.
    if (const auto* c = dynamic_cast<const btConvexInternalShape*>(s)) {
      const btVector3 d = c->getImplicitShapeDimensions();
      printf("%*s  dimensions (%g %g %g)\n", 2 * depth, "", double(d.x()), double(d.y()),
             double(d.z()));
    }
    switch (id) {
      case physics::kShapeId_Capsule:
        printf("%*s  up axis %d\n", 2 * depth, "",
               static_cast<const btCapsuleShape*>(s)->getUpAxis());
        break;
      case physics::kShapeId_Cylinder:
        printf("%*s  up axis %d\n", 2 * depth, "",
               static_cast<const btCylinderShape*>(s)->getUpAxis());
        break;
      case physics::kShapeId_ConvexHull:
        printf("%*s  points %d\n", 2 * depth, "",
               static_cast<const btConvexHullShape*>(s)->getNumPoints());
        break;
      case physics::kShapeId_PointCloud: {
        const auto* cloud = static_cast<const btConvexPointCloudShape*>(s);
        // The point array counts as an object of its own: a cloud with index 1 has its points at
        // index 2. A null array prints index 0 and uses up no number.
        printf("%*s  point list index %u, points %d\n", 2 * depth, "",
               Add(cloud->getUnscaledPoints()), cloud->getNumPoints());
        break;
      }
      case physics::kShapeId_BvhTriangleMesh: {
        // Bullet's getOptimizedBvh is not a const member, hence the cast; the mesh is only read.
        auto* mesh =
            const_cast<btBvhTriangleMeshShape*>(static_cast<const btBvhTriangleMeshShape*>(s));
        const btStridingMeshInterface* interface = mesh->getMeshInterface();
        // Null if the interface is of another class; the user values then print as 0.
        const auto* tagged = dynamic_cast<const physics::KQTriangleIndexVertexArray*>(interface);
        // Several shapes can share one mesh interface. Its subparts are listed the first time and
        // later shapes just refer to the index.
        const uint32_t again = Find(interface);
        if (again) {
          printf("%*s  mesh interface index %u again\n", 2 * depth, "", again);
        } else {
          printf("%*s  mesh interface index %u, subparts %d\n", 2 * depth, "", Add(interface),
                 interface->getNumSubParts());
          for (int p = 0; p < interface->getNumSubParts(); ++p) {
            const unsigned char *v, *i;
            int nv, vs, is, nt;
            PHY_ScalarType vt, it;
            interface->getLockedReadOnlyVertexIndexBase(&v, nv, vt, vs, &i, is, nt, it, p);
            // Each lock needs its unlock. It can follow at once because only counts, types and
            // strides are printed, never the data behind v and i.
            interface->unLockReadOnlyVertexBase(p);
            printf(
                "%*s    subpart %d: %d vertices (type %d, stride %d), %d triangles (type %d, "
                "stride %d), user value 0x%08X\n",
                2 * depth, "", p, nv, int(vt), vs, nt, int(it), is,
                tagged ? tagged->getSubpartUserValue(p) : 0u);
          }
        }
        // Comes after the interface to keep the numbering order: shape 1, interface 2, BVH 3. A
        // BVH that isn't quantized is neither printed nor numbered.
        const btOptimizedBvh* bvh = mesh->getOptimizedBvh();
        if (bvh && mesh->usesQuantizedAabbCompression())
          printf("%*s  BVH index %u, quantized\n", 2 * depth, "", Find(bvh) ? Find(bvh) : Add(bvh));
        break;
      }
      case physics::kShapeId_Heightfield:
      case physics::kShapeId_StitchedHeightfield:
      case physics::kShapeId_SampledHeightfield:
        // A plain heightfield shares this case but need not be a btStitchedHeightfieldShape; if
        // the cast gives null, no extra line is printed.
        if (const auto* h = dynamic_cast<const btStitchedHeightfieldShape*>(s))
          printf("%*s  samples %d x %d, stitch state 0x%X, raw height scale %g\n", 2 * depth, "",
                 h->SampleWidth(), h->SampleLength(), h->GetStitchState(),
                 double(h->GetRawHeightScale()));
        break;
      case physics::kShapeId_Compound: {
        auto* c = const_cast<btCompoundShape*>(static_cast<const btCompoundShape*>(s));
        printf("%*s  children %d\n", 2 * depth, "", c->getNumChildShapes());
        for (int i = 0; i < c->getNumChildShapes(); ++i) {
          const btVector3 o = c->getChildTransform(i).getOrigin();
          printf("%*s  child %d at (%g %g %g):\n", 2 * depth, "", i, double(o.x()), double(o.y()),
                 double(o.z()));
          // Two levels deeper, since the "child" line already sits one level in: under a compound
          // at depth 0 that line is indented by 2 spaces and the child shape by 4. Visiting
          // children in index order also fixes their numbers.
          Shape(c->getChildShape(i), depth + 2);
        }
        break;
      }
      default:
        break;
    }
  }

 private:
  // Class chain from the base down, chosen by id alone. Box and sphere stop at
  // btConvexInternalShape, with no level of their own.
  static const char* Levels(uint32_t id) {
    switch (id) {
      case physics::kShapeId_Capsule:
        return "btCollisionShape, btConvexInternalShape, btCapsuleShape";
      case physics::kShapeId_Cylinder:
        return "btCollisionShape, btConvexInternalShape, btCylinderShape";
      case physics::kShapeId_Box:
      case physics::kShapeId_Sphere:
        return "btCollisionShape, btConvexInternalShape";
      case physics::kShapeId_ConvexHull:
        return "btCollisionShape, btConvexInternalShape, btPolyhedralConvexAabbCachingShape, "
               "btConvexHullShape";
      case physics::kShapeId_PointCloud:
        return "btCollisionShape, btConvexInternalShape, btPolyhedralConvexAabbCachingShape, "
               "btConvexPointCloudShape";
      case physics::kShapeId_BvhTriangleMesh:
        return "btCollisionShape, btConcaveShape, btTriangleMeshShape, btBvhTriangleMeshShape";
      case physics::kShapeId_Heightfield:
        return "btCollisionShape, btConcaveShape, btHeightfieldTerrainShape";
      case physics::kShapeId_StitchedHeightfield:
      case physics::kShapeId_SampledHeightfield:
        return "btCollisionShape, btConcaveShape, btHeightfieldTerrainShape, "
               "btStitchedHeightfieldShape";
      case physics::kShapeId_Compound:
        return "btCollisionShape, btCompoundShape";
      default:
        return "?";
    }
  }
  // Compares addresses and returns the position counted from 1, which leaves 0 free to mean "not
  // seen".
  uint32_t Find(const void* p) const {
    for (uint32_t i = 0; i < m_count; ++i)
      if (m_seen[i] == p) return i + 1;
    return 0;
  }
  // Appends without looking for an earlier entry; repeats are detected by calling Find first. Null
  // is never stored, so it keeps index 0.
  uint32_t Add(const void* p) {
    if (!p) return 0;
    if (m_count < kMax) m_seen[m_count++] = p;
    return m_count;
  }
  static constexpr uint32_t kMax = 4096;
  const void* m_seen[kMax] = {};
  uint32_t m_count = 0;
};

int Dump(const char* path) {
  Loaded l;
  if (!Load(path, &l)) return 1;
  physics::FlatBundle flat;
  // Flattened in the unswapped byte order just to report the three sizes; the shape listing below
  // reads the loaded objects instead.
  physics::FlattenRecord(l.type, l.record, false, &flat);
  // Drops the folders, so the output is the same wherever the file lies: "data/Demo.BtCol~c"
  // prints as "Demo.BtCol~c".
  const char* base = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
  printf("%s: %s (%s), root image %u bytes, data stream %u bytes, field stream %u bytes\n", base,
         l.type->GetName(), l.type->GetExtension(), flat.root.Count(), flat.data.Count(),
         flat.fields.Count());
  if (l.type == physics::RigidBodyDescriptor()) {
    const RigidBodyParams& p = static_cast<PhysicsRigidBody*>(l.record)->m_params;
    printf(
        "params: fMass %g, fFriction %g, fRestitution %g, vInertiaTensor (%g %g %g), "
        "vCenterOfMass (%g %g %g)\n",
        double(p.fMass), double(p.fFriction), double(p.fRestitution), double(p.vInertiaTensor.x),
        double(p.vInertiaTensor.y), double(p.vInertiaTensor.z), double(p.vCenterOfMass.x),
        double(p.vCenterOfMass.y), double(p.vCenterOfMass.z));
  }
  // A new Dumper for each dump, so numbering starts at 1.
  Dumper().Shape(ShapeOf(l), 0);
  return 0;
}

// The first offset where two flattened bundles differ, or -1.
long long FirstDifference(const physics::FlatBundle& a, const physics::FlatBundle& b,
                          const char** where) {
  // Holds references, so no bytes are copied. The order of the entries decides which part is
  // reported when several differ.
  const struct {
    const char* name;
    const Array<uint8_t>& x;
    const Array<uint8_t>& y;
  } parts[] = {{"root", a.root, b.root}, {"data", a.data, b.data}, {"fields", a.fields, b.fields}};
  for (const auto& p : parts) {
    // Compares the common length first. If that matches but the sizes don't, the shorter size is
    // the offset: 8 and 12 bytes with the same first 8 give 8.
    const uint32_t n = p.x.Count() < p.y.Count() ? p.x.Count() : p.y.Count();
    for (uint32_t i = 0; i < n; ++i)
      if (p.x[i] != p.y[i]) {
        *where = p.name;
        // Counted from the start of the part named in where, not of the whole bundle.
        return i;
      }
    if (p.x.Count() != p.y.Count()) {
      *where = p.name;
      return n;
    }
  }
  return -1;
}

// Compares the first written form with the second, not with the bytes of the file itself. The same
// swap value goes to both writes and to the read between them, as a bundle must be read in the
// order it was written.
int Roundtrip(const char* path, bool swap) {
  Loaded l;
  if (!Load(path, &l)) return 1;
  physics::FlatBundle first, second;
  if (!physics::FlattenRecord(l.type, l.record, swap, &first))
    return tool::Fail("%s: cannot be written", path);
  // Owns the rebuilt record separately from l, so each is deleted once on every way out.
  Loaded again;
  again.type = l.type;
  again.record = physics::RebuildRecord(l.type, first, swap, path);
  if (!again.record) return tool::Fail("%s: the written bundle does not read", path);
  if (!physics::FlattenRecord(l.type, again.record, swap, &second))
    return tool::Fail("%s: cannot be written again", path);
  const char* where = "";
  const long long at = FirstDifference(first, second, &where);
  // Offset 0 is a real difference; only -1 means equal. A difference also gives exit status 1, so
  // a script needn't read the text.
  if (at >= 0) {
    printf("differs: %s offset %lld\n", where, at);
    return 1;
  }
  printf("identical\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("shapetool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  InitPhysicsGlobals();
  tool::LogToStderr();
  physics::RegisterShapeBundleTypes();
  // argc is tested first in each condition, so argv is never read past the arguments given.
  if (argc == 4 && !strcmp(argv[1], "build")) return Build(argv[2], argv[3]);
  if (argc == 3 && !strcmp(argv[1], "dump")) return Dump(argv[2]);
  // Four arguments pass only if the last is "--swap", which is why argc == 4 can serve as the swap
  // flag.
  if ((argc == 3 || (argc == 4 && !strcmp(argv[3], "--swap"))) && !strcmp(argv[1], "roundtrip"))
    return Roundtrip(argv[2], argc == 4);
  return tool::BadUsage();
}
