#pragma once
// Baking navigation tiles: a bake source (.navsrc) names the world grid, the
// tile size and range, a 16-bit grey PNG heightfield, static boxes and glTF
// nav meshes; the baker builds a Bullet world of the boxes and meshes, rebuilds
// every tile from it, cuts the exits and writes one path data file (and one
// heightfield file) a tile, with "Nav.grid" naming the grid and the boxes. The
// same folder loads back into the tile table for the other navtool verbs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Vec.h"

class NavTile;
namespace physics {
class PhysicsWorld;
struct HeightfieldSamples;
}  // namespace physics
struct NavHeightfield;
class btCollisionShape;
class btTriangleMesh;

struct NavBakeBox {
  vec3 min, max;
};

struct NavBakeMesh {
  std::string path;  // relative to the source's folder
  vec3 position{0.f, 0.f, 0.f};
  float openHeight = 0.f;
};

struct NavBakeSource {
  float originX = 0.f, originZ = 0.f;
  int32_t tileWidth = 64, tileHeight = 64;  // cells
  int32_t firstColumn = 0, lastColumn = 0, firstRow = 0, lastRow = 0;
  std::string heightfield;  // PNG, relative to the source's folder; empty: flat
  float heightScale = 1.f;
  // Where the source named it, for errors found when baking ("" and 0: none).
  std::string sourcePath;
  int heightfieldLine = 0;
  float minimumHeight = -1000.f;
  std::vector<NavBakeBox> boxes;
  std::vector<NavBakeMesh> meshes;

  int32_t Columns() const { return lastColumn - firstColumn + 1; }
  int32_t Rows() const { return lastRow - firstRow + 1; }
};

// False, with an error naming the file and line, for an unknown keyword, a
// missing or bad value, a non-finite number, a tile range outside -16..15 or a
// tile size that is not a positive multiple of 32.
bool ParseNavBakeSource(const char* path, const std::string& text, NavBakeSource* out,
                        std::string* error);
// The grid file: the source's grid, minimum height and boxes.
std::string FormatNavGrid(const NavBakeSource& source);

// A loaded or baked world: the tiles registered in the tile table and linked,
// their heightfields, and the Bullet world of boxes and meshes.
class NavWorld {
 public:
  NavWorld();
  ~NavWorld();
  NavWorld(const NavWorld&) = delete;
  NavWorld& operator=(const NavWorld&) = delete;

  // Bakes the source (its folder is `baseDir`); each tile's line goes to `lines`.
  bool Bake(const NavBakeSource& source, const std::string& baseDir,
            std::vector<std::string>* lines, std::string* error);
  // Writes every tile's files and "Nav.grid" into the folder (made if missing).
  bool Write(const std::string& dir, std::string* error) const;
  // Reads a baked folder back, registers and links its tiles.
  bool Load(const std::string& dir, std::string* error);

  const NavBakeSource& Source() const { return m_source; }
  const std::vector<NavTile*>& Tiles() const { return m_tiles; }
  physics::PhysicsWorld* Physics() const { return m_physics.get(); }
  // Builds the Bullet world of the boxes and the tiles' meshes.
  void BuildPhysics();
  static std::string TileName(int32_t column, int32_t row);

 private:
  void Reset();
  bool MakeTiles(std::string* error);
  void LinkAll();

  NavBakeSource m_source;
  std::vector<NavTile*> m_tiles;
  std::vector<std::unique_ptr<physics::HeightfieldSamples>> m_samples;
  std::vector<std::unique_ptr<NavHeightfield>> m_heightfields;
  std::unique_ptr<physics::PhysicsWorld> m_physics;
  std::vector<btTriangleMesh*> m_meshes;
};

// A 16-bit grey PNG (8-bit grey and colour are refused): width, height and
// samples in rows; false with an error for anything else.
bool ReadGreyPng16(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height,
                   std::vector<uint16_t>* samples, std::string* error);
