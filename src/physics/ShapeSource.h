#pragma once
// The text source of collision shapes and rigid bodies that shapetool builds
// bundles from: one named shape or body a line, '#' starts a comment.
//
//   box NAME HX HY HZ                 sphere NAME R
//   capsule NAME RADIUS HEIGHT AXIS   cylinder NAME HX HY HZ AXIS    (AXIS x, y or z)
//   hull NAME X Y Z [X Y Z ...]       cloud NAME X Y Z [X Y Z ...]
//   mesh NAME USER X0 Z0 X1 Z1 N [USER X0 Z0 X1 Z1 N ...]
//        one subpart per group: a flat N x N grid of quads at height 0
//   heightfield NAME W L SCALE MIN MAX [plain|stitched|sampled]
//   compound NAME CHILD X Y Z [CHILD X Y Z ...]     children of earlier names
//   body NAME MASS FRICTION RESTITUTION IX IY IZ CX CY CZ SHAPE|none
//
// Any shape line may end with "user VALUE" (its user word) and "margin M".
// Shapes are made at run time (they own their blocks); the source owns all.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "physics/ShapeSerialization.h"

class btCollisionShape;

namespace physics {

class ShapeSource {
 public:
  ShapeSource() = default;
  ~ShapeSource();
  ShapeSource(const ShapeSource&) = delete;
  ShapeSource& operator=(const ShapeSource&) = delete;

  // Parses the text; false with "FILE:LINE: message" in `error` (naming the
  // value) on the first bad line. Whatever was made stays owned by the source.
  bool Parse(const char* text, size_t size, const char* fileName, char* error, size_t errorSize);

  // The largest grid side a mesh group may ask for (1024 unless set lower).
  void SetMaxGridCells(int cells) { m_maxGridCells = cells; }

  // The last shape and the last body of the source (null when there is none).
  btCollisionShape* LastShape() const { return m_lastShape; }
  const PhysicsRigidBody* LastBody() const {
    return m_bodies.IsEmpty() ? nullptr : m_bodies[m_bodies.Count() - 1];
  }
  // A shape or body by name, or null.
  btCollisionShape* FindShape(const char* name) const;

 private:
  struct Named {
    char name[64];
    btCollisionShape* shape;
  };
  Array<Named> m_shapes{kMem_Temp1};
  Array<PhysicsRigidBody*> m_bodies{kMem_Temp1};
  Array<void*> m_blocks{kMem_Temp1};
  btCollisionShape* m_lastShape = nullptr;
  int m_maxGridCells = 1024;
};

// A flat grid mesh of `parts` subparts, each `cells` x `cells` quads side by
// side along x, subpart i carrying userValues[i]; made at run time.
btCollisionShape* MakeGridMesh(int parts, int cells, float size, const uint32_t* userValues);

}  // namespace physics
