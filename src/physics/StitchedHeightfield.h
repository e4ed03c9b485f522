#pragma once
// A terrain tile's heightfield whose last column and last row come from its
// east and south neighbours, so that adjacent tiles meet without cracks while
// each tile stores only its own W' x L' signed 16-bit samples (rows of W').
// The shape has (W' + 1) x (L' + 1) sample points and W' x L' cells; Bullet's
// own walks (rays, triangles) reach every cell and read every height through
// the raw height query, so the seam is answered from the stitch offsets.
// Simulation thread; neighbours attach and detach between steps only.
#include <cstdint>

#include "core/Array.h"
#include "physics/BulletHeaders.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

namespace physics {
class PhysicsWorld;

// Stand-in until the terrain streams its own heightfields (Replaced by: terrain
// streaming): a tile's height samples as a resource, "HeightfieldSamples"
// ("HfSmp"), stored as little-endian W', L' (32 bits each) and W' x L' signed
// 16-bit samples in rows of W'. Loading one logs once that it is a stand-in.
struct HeightfieldSamples {
  uint32_t width = 0;   // W'
  uint32_t length = 0;  // L'
  Array<int16_t> samples{kMem_PhysicsData};

  // False, with one "Phys" line naming the resource and the value, for a
  // truncated block, a side of 0 or above 65536, or missing samples.
  bool Read(const uint8_t* data, size_t size, const char* resourceName);
  void Write(Array<uint8_t>& out) const;
};

class HeightfieldSamples_RsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
};

// Registers the "HeightfieldSamples" type (once) and answers its descriptor.
Rs_Descriptor* RegisterHeightfieldSamplesType();
Rs_Descriptor* HeightfieldSamplesDescriptor();

}  // namespace physics

RS_DESCRIPTOR_OF(physics::HeightfieldSamples, physics::HeightfieldSamplesDescriptor());

class btStitchedHeightfieldShape : public btHeightfieldTerrainShape {
 public:
  enum : uint32_t {
    kStitch_Made = 0x1,
    kStitch_FixedEast = 0x2,
    kStitch_FixedSouthEast = 0x4,
    kStitch_FixedSouth = 0x8,
    kStitch_OwnsEast = 0x10,
    kStitch_OwnsSouthEast = 0x20,
    kStitch_OwnsSouth = 0x40,
  };

  // W and L sample points per side (W' = W - 1 and L' = L - 1 stored samples
  // per side); `samples` (may be null: all heights 0 until data comes) stays
  // the caller's. Null (logged) for W or L below 2 or non-finite heights.
  static btStitchedHeightfieldShape* Create(int width, int length, const int16_t* samples,
                                            float heightScale, float minHeight, float maxHeight);
  ~btStitchedHeightfieldShape() override;

  const char* getName() const override { return "STITCHEDHEIGHTFIELD"; }

  // Attach (or, with null, detach) the shape at +1 in x, +1 in y, or +1 in
  // both. Ignored while the edge is fixed or for the neighbour already there.
  // Detaching keeps the edge at the last neighbour's heights. An owned
  // neighbour is deleted with this shape; one replaced or detached goes back
  // to the caller.
  void setEastNeighbor(btStitchedHeightfieldShape* neighbour, bool owns);
  void setSouthNeighbor(btStitchedHeightfieldShape* neighbour, bool owns);
  void setSouthEastNeighbor(btStitchedHeightfieldShape* neighbour, bool owns);

  // The stitched raw sample at 0 <= x <= W', 0 <= y <= L' (clamped).
  int32_t GetStitchedSample(int x, int y) const;
  // The height of the sample point (raw sample times the raw height scale).
  float RawHeight(int x, int y) const { return getRawHeightFieldValue(x, y); }
  // Points the shape at another sample block (W' x L', the caller's).
  void SetSamples(const int16_t* samples);
  // The same for unsigned samples, each read as s − 32768: a terrain
  // heightfield's own, without a converted copy.
  void SetUnsignedSamples(const uint16_t* samples);
  const int16_t* GetSamples() const { return m_samples; }
  bool ReadsUnsignedSamples() const { return m_sampleMask != 0; }

  int SampleWidth() const { return m_sampleWidth; }    // W'
  int SampleLength() const { return m_sampleLength; }  // L'
  float GetRawHeightScale() const { return m_rawHeightScale; }
  float GridWidth() const { return m_width; }
  // The height the shape stands centred on (halfway between its lowest and
  // highest), which its body's origin stands for.
  float CentreHeight() const { return float((m_minHeight + m_maxHeight) * 0.5f); }
  float GridLength() const { return m_length; }
  uint32_t GetStitchState() const { return m_uStitchState; }
  // Puts back stitch offsets (W' + L' + 2 each), state and raw height scale as
  // a bundle stored them.
  void RestoreStitch(const float* floatOffsets, const uint32_t* sampleOffsets, uint32_t state,
                     float rawHeightScale);
  void SetStitchState(uint32_t state) { m_uStitchState = state; }
  btStitchedHeightfieldShape* GetEastNeighbor() const { return m_pEastNeighbor; }
  btStitchedHeightfieldShape* GetSouthNeighbor() const { return m_pSouthNeighbor; }
  btStitchedHeightfieldShape* GetSouthEastNeighbor() const { return m_pSouthEastNeighbor; }
  // Per stitched sample: index 0 inside, 1 + y the east column, L' + 1 + x the
  // south row, L' + W' + 1 the corner.
  const btAlignedObjectArray<float>& FloatOffsets() const { return m_afStitchOffsets; }
  const btAlignedObjectArray<uint32_t>& SampleOffsets() const { return m_auStitchOffsets; }

 protected:
  btStitchedHeightfieldShape(int width, int length, const int16_t* samples, float heightScale,
                             float minHeight, float maxHeight);
  btScalar getRawHeightFieldValue(int x, int y) const override;

 private:
  int OffsetIndex(int x, int y) const;
  // Copies one edge's offsets from the neighbour; each stitched sample i of the
  // edge reads source sample (x0 + i*dx, y0 + i*dy) of both shapes.
  void StitchEdge(const btStitchedHeightfieldShape& neighbour, int firstIndex, int count, int dx,
                  int dy);
  void Attach(btStitchedHeightfieldShape** slot, btStitchedHeightfieldShape* neighbour, bool owns,
              uint32_t fixedBit, uint32_t ownsBit, int firstIndex, int count, int dx, int dy);

  const int16_t* m_samples;
  // 0x8000 when the samples are unsigned: flipping the top bit moves them down
  // by half the range.
  uint16_t m_sampleMask = 0;
  int m_sampleWidth;   // W'
  int m_sampleLength;  // L'
  btAlignedObjectArray<float> m_afStitchOffsets;
  btAlignedObjectArray<uint32_t> m_auStitchOffsets;
  btStitchedHeightfieldShape* m_pEastNeighbor = nullptr;
  btStitchedHeightfieldShape* m_pSouthNeighbor = nullptr;
  btStitchedHeightfieldShape* m_pSouthEastNeighbor = nullptr;
  uint32_t m_uStitchState = kStitch_Made;
  float m_rawHeightScale;
};

class KQSampledHeightFieldShape;
namespace physics {
// Points the shape at a terrain heightfield's side x side unsigned samples,
// holding the resource by its handle, and drops what it held before (its own
// block freed). False (logged, nothing changed) for a null handle, no samples
// (the resource did not load), a side other than the shape's W' and L', or
// while the world steps: heights change between steps only.
bool SetHeightResource(RsHandle resource, const uint16_t* samples, uint32_t side,
                       KQSampledHeightFieldShape* shape, const PhysicsWorld* world);
// Lets go of the held resource: the shape reads no samples (heights 0) until
// given others.
void ClearHeightResource(KQSampledHeightFieldShape* shape);
}  // namespace physics

// A terrain tile's stitched heightfield over the samples of a heightfield
// resource (or, until one is attached, a block of its own).
class KQSampledHeightFieldShape : public btStitchedHeightfieldShape {
 public:
  // Takes `ownedSamples` (an AllocShapeBlock block of W' x L' samples, or null).
  // Null (logged) as btStitchedHeightfieldShape::Create refuses.
  static KQSampledHeightFieldShape* Create(int width, int length, float heightScale,
                                           float minHeight, float maxHeight, int16_t* ownedSamples);
  ~KQSampledHeightFieldShape() override;

  RsHandle GetHeightResource() const { return m_resource; }
  bool OwnsSamples() const { return m_ownsSamples; }

 private:
  friend bool physics::SetHeightResource(RsHandle resource, const uint16_t* samples, uint32_t side,
                                         KQSampledHeightFieldShape* shape,
                                         const physics::PhysicsWorld* world);
  friend void physics::ClearHeightResource(KQSampledHeightFieldShape* shape);
  KQSampledHeightFieldShape(int width, int length, float heightScale, float minHeight,
                            float maxHeight, int16_t* ownedSamples);

  RsHandle m_resource = kRsNullHandle;
  bool m_ownsSamples;
};

namespace physics {

int32_t GetStitchedSample(const btStitchedHeightfieldShape& shape, int x, int y);

// The cell under a world point of an unrotated heightfield object (up axis Y)
// and the fractions within it.
void LocateHeightfieldCell(const btTransform& objectTransform, const btVector3& point,
                           const btStitchedHeightfieldShape& shape, int* cellX, int* cellY,
                           float* fractionX, float* fractionY);
// The height on the cell's triangles: the near one (h00, h10, h01) while
// fx + fy <= 1, the far one (h10, h01, h11) beyond.
float InterpolateCellHeight(const btStitchedHeightfieldShape& shape, int x, int y, float fx,
                            float fy);
float InterpolateCellHeightAndNormal(const btStitchedHeightfieldShape& shape, int x, int y,
                                     float fx, float fy, btVector3* normal);
// The mean of the four corner samples (rounded down) in height units, scaled.
float AverageCellHeight(const btStitchedHeightfieldShape& shape, int x, int y);
// The up component of the steeper triangle's normal for a cell of unit width.
float CellSlopeCosine(const btStitchedHeightfieldShape& shape, int x, int y);

}  // namespace physics
