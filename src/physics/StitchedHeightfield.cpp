/*
 * Answers height queries for terrain tiles that store one column and one row fewer than they
 * expose, filling the missing edge from integer offsets against the tile's own first column and
 * row. Attaching a neighbour computes those offsets once, and every later read adds them to a
 * stored sample, so neighbours are not consulted during queries. Changing samples or attaching a
 * neighbour also rebuilds Bullet's accelerator grid when one exists. A derived shape swaps its own
 * sample block for memory held through a reference-counted resource, between world steps only. The
 * rest loads and saves sample blocks as a resource type, and derives cell heights, normals and
 * slopes from the stitched reads.
 */
#include "physics/StitchedHeightfield.h"

#include <atomic>
#include <cmath>

#include "core/Log.h"
#include "physics/PhysicsWorld.h"
#include "physics/ShapeCopy.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"

btStitchedHeightfieldShape* btStitchedHeightfieldShape::Create(int width, int length,
                                                               const int16_t* samples,
                                                               float heightScale, float minHeight,
                                                               float maxHeight) {
  // Two points a side is the smallest grid with a cell: it leaves W' = L' = 1, a single stored
  // sample.
  if (width < 2 || length < 2) {
    LOG_WARN(kLogCh_Phys, "stitched heightfield of %d x %d points refused: at least 2 x 2", width,
             length);
    return nullptr;
  }
  // The finite checks are needed beside the order check, because a comparison with NaN is false
  // and would let it through.
  if (!std::isfinite(heightScale) || !std::isfinite(minHeight) || !std::isfinite(maxHeight) ||
      minHeight > maxHeight) {
    LOG_WARN(kLogCh_Phys, "stitched heightfield refused: scale %g, heights %g to %g",
             double(heightScale), double(minHeight), double(maxHeight));
    return nullptr;
  }
  return new btStitchedHeightfieldShape(width, length, samples, heightScale, minHeight, maxHeight);
}

// Bullet keeps all W x L points as its stick counts, so that its walks reach
// the seam cells; the stored samples are W' x L'.
btStitchedHeightfieldShape::btStitchedHeightfieldShape(int width, int length,
                                                       const int16_t* samples, float heightScale,
                                                       float minHeight, float maxHeight)
    : btHeightfieldTerrainShape(width, length, samples, heightScale, minHeight, maxHeight, 1,
                                PHY_SHORT, false),
      m_samples(samples),
      m_sampleWidth(width - 1),
      m_sampleLength(length - 1),
      m_rawHeightScale(float(double(heightScale) / 65535.0)) {
  // One slot for the inside, L' for the east column, W' for the south row and one for the corner.
  // With 4 x 4 points, W' = L' = 3 gives 8 entries: 0, 1 to 3, 4 to 6, and 7.
  const int entries = m_sampleWidth + m_sampleLength + 2;
  // With zero offsets, a seam that has not been stitched repeats the tile's own first column or
  // row.
  m_afStitchOffsets.resize(entries, 0.f);
  m_auStitchOffsets.resize(entries, 0u);
}

// Only neighbours whose owns bit is set are deleted; the others stay the caller's.
btStitchedHeightfieldShape::~btStitchedHeightfieldShape() {
  if (m_uStitchState & kStitch_OwnsEast) delete m_pEastNeighbor;
  if (m_uStitchState & kStitch_OwnsSouth) delete m_pSouthNeighbor;
  if (m_uStitchState & kStitch_OwnsSouthEast) delete m_pSouthEastNeighbor;
}

// Both arrays must hold W' + L' + 2 entries, since the count comes from this shape and not from
// the caller. The state word is replaced whole, fixed and owns bits included, while the neighbour
// pointers stay as they are.
void btStitchedHeightfieldShape::RestoreStitch(const float* floatOffsets,
                                               const uint32_t* sampleOffsets, uint32_t state,
                                               float rawHeightScale) {
  for (int i = 0; i < m_afStitchOffsets.size(); ++i) {
    m_afStitchOffsets[i] = floatOffsets[i];
    m_auStitchOffsets[i] = sampleOffsets[i];
  }
  m_uStitchState = state;
  m_rawHeightScale = rawHeightScale;
}

void btStitchedHeightfieldShape::SetUnsignedSamples(const uint16_t* samples) {
  SetSamples(reinterpret_cast<const int16_t*>(samples));
  m_sampleMask = samples ? 0x8000 : 0;
}

void btStitchedHeightfieldShape::SetSamples(const int16_t* samples) {
  m_sampleMask = 0;
  m_samples = samples;
  // Bullet's base class keeps its own pointer to the samples, so it has to move together with
  // ours.
  m_heightfieldDataShort = samples;
  // The accelerator caches height bounds per chunk, which go stale when the samples change. An
  // empty grid means none was built, so there is nothing to refresh.
  if (m_vboundsGrid.size() > 0) buildAccelerator(m_vboundsChunkSize);
}

int btStitchedHeightfieldShape::OffsetIndex(int x, int y) const {
  // The south test comes first so that the corner, which passes both tests, lands in the last
  // slot. With W' = L' = 3, (3, 1) gives 2, (1, 3) gives 5 and (3, 3) gives 7.
  if (y >= m_sampleLength) return m_sampleLength + 1 + x;  // the south row and the corner
  if (x >= m_sampleWidth) return 1 + y;                    // the east column
  return 0;
}

int32_t btStitchedHeightfieldShape::GetStitchedSample(int x, int y) const {
  x = x < 0 ? 0 : (x > m_sampleWidth ? m_sampleWidth : x);
  y = y < 0 ? 0 : (y > m_sampleLength ? m_sampleLength : y);
  // A seam point has no stored sample, so it folds back to column 0 or row 0 of this tile, the
  // same sample its offset was measured from.
  const int ix = x < m_sampleWidth ? x : 0, iy = y < m_sampleLength ? y : 0;
  // The mask is applied to the 16 bits before sign extension: with 0x8000, a stored 40000 reads as
  // 7232 and a stored 0 as -32768.
  const int32_t raw =
      m_samples
          ? int32_t(int16_t(uint16_t(uint16_t(m_samples[iy * m_sampleWidth + ix]) ^ m_sampleMask)))
          : 0;
  // The addition is unsigned so that negative offsets wrap to the right result. If our sample is
  // 130 and the neighbour's is 100, the offset is 2^32 - 30 and the sum comes back to 100.
  return int32_t(uint32_t(raw) + m_auStitchOffsets[OffsetIndex(x, y)]);
}

// Bullet's walks read heights through this override. Only the integer offsets take part; the float
// ones are stored beside them but not read here.
btScalar btStitchedHeightfieldShape::getRawHeightFieldValue(int x, int y) const {
  return btScalar(GetStitchedSample(x, y)) * m_rawHeightScale;
}

// The points read lie on column 0 or row 0 of both shapes, because the neighbour's first column or
// row is this tile's seam. The result is a snapshot: later changes to the neighbour's samples do
// not reach it.
void btStitchedHeightfieldShape::StitchEdge(const btStitchedHeightfieldShape& neighbour,
                                            int firstIndex, int count, int dx, int dy) {
  for (int i = 0; i < count; ++i) {
    const int x = i * dx, y = i * dy;
    m_afStitchOffsets[firstIndex + i] = float(double(neighbour.getRawHeightFieldValue(x, y)) -
                                              double(getRawHeightFieldValue(x, y)));
    m_auStitchOffsets[firstIndex + i] =
        uint32_t(neighbour.GetStitchedSample(x, y)) - uint32_t(GetStitchedSample(x, y));
  }
}

void btStitchedHeightfieldShape::Attach(btStitchedHeightfieldShape** slot,
                                        btStitchedHeightfieldShape* neighbour, bool owns,
                                        uint32_t fixedBit, uint32_t ownsBit, int firstIndex,
                                        int count, int dx, int dy) {
  // Passing the neighbour already attached does nothing at all, so its owns flag cannot be changed
  // this way, nor its edge read again; detach it first.
  if ((m_uStitchState & fixedBit) || *slot == neighbour) return;
  *slot = neighbour;
  // On detach the offsets are left alone, so the seam heights do not jump.
  if (neighbour) {
    StitchEdge(*neighbour, firstIndex, count, dx, dy);
    // The seam heights have just changed, and the cached bounds cover them too.
    if (m_vboundsGrid.size() > 0) buildAccelerator(m_vboundsChunkSize);
  }
  // The bit describes the neighbour now in the slot, so it is cleared for a borrowed or null one.
  // Otherwise the destructor would delete a shape that belongs to the caller.
  if (neighbour && owns) m_uStitchState |= ownsBit;
  else m_uStitchState &= ~ownsBit;
}

void btStitchedHeightfieldShape::setEastNeighbor(btStitchedHeightfieldShape* neighbour, bool owns) {
  // The east edge fills slots 1 to L', stepping along y.
  Attach(&m_pEastNeighbor, neighbour, owns, kStitch_FixedEast, kStitch_OwnsEast, 1, m_sampleLength,
         0, 1);
}

void btStitchedHeightfieldShape::setSouthNeighbor(btStitchedHeightfieldShape* neighbour,
                                                  bool owns) {
  // The south edge starts right after the east column and steps along x for W' entries.
  Attach(&m_pSouthNeighbor, neighbour, owns, kStitch_FixedSouth, kStitch_OwnsSouth,
         m_sampleLength + 1, m_sampleWidth, 1, 0);
}

void btStitchedHeightfieldShape::setSouthEastNeighbor(btStitchedHeightfieldShape* neighbour,
                                                      bool owns) {
  // The corner is a single entry with no step, so it compares sample (0, 0) of both shapes.
  Attach(&m_pSouthEastNeighbor, neighbour, owns, kStitch_FixedSouthEast, kStitch_OwnsSouthEast,
         m_sampleLength + m_sampleWidth + 1, 1, 0, 0);
}

KQSampledHeightFieldShape* KQSampledHeightFieldShape::Create(int width, int length,
                                                             float heightScale, float minHeight,
                                                             float maxHeight,
                                                             int16_t* ownedSamples) {
  if (width < 2 || length < 2 || !std::isfinite(heightScale) || !std::isfinite(minHeight) ||
      !std::isfinite(maxHeight) || minHeight > maxHeight) {
    LOG_WARN(kLogCh_Phys,
             "sampled heightfield of %d x %d points refused (scale %g, heights %g to %g)", width,
             length, double(heightScale), double(minHeight), double(maxHeight));
    // Ownership of the block passes at the call, even when the shape is refused, so the caller
    // must not free it afterwards.
    physics::FreeShapeBlock(ownedSamples);
    return nullptr;
  }
  return new KQSampledHeightFieldShape(width, length, heightScale, minHeight, maxHeight,
                                       ownedSamples);
}

KQSampledHeightFieldShape::KQSampledHeightFieldShape(int width, int length, float heightScale,
                                                     float minHeight, float maxHeight,
                                                     int16_t* ownedSamples)
    : btStitchedHeightfieldShape(width, length, ownedSamples, heightScale, minHeight, maxHeight),
      m_ownsSamples(true) {}

KQSampledHeightFieldShape::~KQSampledHeightFieldShape() {
  // Samples that came from a resource are not freed here; only the reference to them is dropped.
  if (m_ownsSamples) physics::FreeShapeBlock(const_cast<int16_t*>(GetSamples()));
  rs_ref::RemoveRef(m_resource);
}

namespace physics {

bool SetHeightResource(RsHandle resource, const uint16_t* samples, uint32_t side,
                       KQSampledHeightFieldShape* shape, const PhysicsWorld* world) {
  if (!shape) return false;
  if (world && world->IsStepping()) {
    LOG_WARN(kLogCh_Phys, "heights of a heightfield refused while the world steps");
    return false;
  }
  if (!RsHandleIsValid(resource)) {
    LOG_WARN(kLogCh_Phys, "heightfield: no height resource given");
    return false;
  }
  const char* name = rs_ref::GetShortName(resource);
  if (!samples) {
    LOG_WARN(kLogCh_Phys, "heightfield: height resource '%s' did not load", name ? name : "?");
    return false;
  }
  // The side counts stored samples, not points: a shape made with 257 x 257 points takes a side of
  // 256.
  if (side != uint32_t(shape->SampleWidth()) || side != uint32_t(shape->SampleLength())) {
    LOG_WARN(kLogCh_Phys, "heightfield: height resource '%s' has side %u, the shape %d x %d",
             name ? name : "?", side, shape->SampleWidth(), shape->SampleLength());
    return false;
  }
  // The new reference is taken before the old one is dropped, so that setting the same resource
  // again cannot let its count reach zero in between.
  rs_ref::AddRef(resource);
  rs_ref::RemoveRef(shape->m_resource);
  shape->m_resource = resource;
  // This must run before the samples are replaced, while GetSamples still returns the old block.
  if (shape->m_ownsSamples) FreeShapeBlock(const_cast<int16_t*>(shape->GetSamples()));
  shape->m_ownsSamples = false;
  shape->SetUnsignedSamples(samples);
  return true;
}

void ClearHeightResource(KQSampledHeightFieldShape* shape) {
  // A shape still reading its own block holds no valid handle, so it is left untouched.
  if (!shape || !RsHandleIsValid(shape->m_resource)) return;
  rs_ref::RemoveRef(shape->m_resource);
  // Resetting the handle keeps the destructor from dropping the same reference twice.
  shape->m_resource = kRsNullHandle;
  shape->SetSamples(nullptr);
}

bool HeightfieldSamples::Read(const uint8_t* data, size_t size, const char* resourceName) {
  const char* name = resourceName ? resourceName : "(unnamed)";
  // The old contents go first, so a failed read leaves an empty object with both sides 0.
  samples.Clear();
  width = length = 0;
  if (!data || size < 8) {
    LOG_WARN(kLogCh_Phys, "height samples '%s': truncated header of %zu bytes", name, size);
    return false;
  }
  // The sides are built byte by byte, so the result does not depend on the machine's byte order.
  const uint32_t w = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                     uint32_t(data[3]) << 24;
  const uint32_t l = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                     uint32_t(data[7]) << 24;
  if (w == 0 || l == 0 || w > 65536 || l > 65536) {
    LOG_WARN(kLogCh_Phys, "height samples '%s': size %u x %u refused", name, w, l);
    return false;
  }
  const uint64_t bytes = uint64_t(w) * uint64_t(l) * 2;
  // A 3 x 2 block needs 12 bytes after the 8-byte header. Extra bytes at the end are accepted and
  // ignored.
  if ((size - 8) < bytes) {
    LOG_WARN(kLogCh_Phys, "height samples '%s': %u x %u samples need %llu bytes, %zu given", name,
             w, l, static_cast<unsigned long long>(bytes), size - 8);
    return false;
  }
  samples.Resize(w * l);
  for (uint32_t i = 0; i < w * l; ++i)
    samples[i] = int16_t(uint16_t(data[8 + 2 * i] | data[9 + 2 * i] << 8));
  width = w;
  length = l;
  return true;
}

// Produces the layout that Read takes. The header comes from width and length but the body from
// the array, so whoever fills the object must keep width * length equal to the sample count.
void HeightfieldSamples::Write(Array<uint8_t>& out) const {
  for (uint32_t v : {width, length})
    for (int i = 0; i < 4; ++i) out.Add(uint8_t(v >> (8 * i)));
  for (int16_t sample : samples) {
    out.Add(uint8_t(uint16_t(sample)));
    out.Add(uint8_t(uint16_t(sample) >> 8));
  }
}

namespace {
std::atomic<bool> g_samplesLogged{false};
}  // namespace

void* HeightfieldSamples_RsManager::CreateObject(const Rs_Descriptor*) {
  return new (kMem_PhysicsData) HeightfieldSamples();
}

void HeightfieldSamples_RsManager::DeleteObject(const Rs_Descriptor*, void* object) {
  delete static_cast<HeightfieldSamples*>(object);
}

void* HeightfieldSamples_RsManager::LoadObject(RsCacheHelper*, const Rs_Descriptor*,
                                               const uint32_t*, uint32_t*, MemFile* data, RsFile*) {
  // The exchange sets the flag and tells its old value in one step, so only one caller logs even
  // if loads run at the same time.
  if (!g_samplesLogged.exchange(true))
    LOG_WARN(kLogCh_Phys,
             "HeightfieldSamples is a stand-in until terrain streaming reads tiles' heightfields");
  if (!data) return nullptr;
  const int64_t position = data->Tell(), size = data->GetSize();
  // Reading starts at the stream's current position, and this check keeps the remaining size from
  // going negative before it is cast to size_t.
  if (position < 0 || position > size) return nullptr;
  auto* samples = new (kMem_PhysicsData) HeightfieldSamples();
  if (!samples->Read(data->Data() + position, size_t(size - position), data->GetName())) {
    delete samples;
    return nullptr;
  }
  return samples;
}

void HeightfieldSamples_RsManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*,
                                              const RsMungeParams*, void* object,
                                              uint32_t* outReadInfo, File*, File* main) {
  // Set before the early return, so the caller gets a defined value even when nothing is written.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  Array<uint8_t> bytes(kMem_RsrcSystem);
  static_cast<const HeightfieldSamples*>(object)->Write(bytes);
  if (main->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count()))
    LOG_ERROR(kLogCh_Phys, "height samples: writing the file failed");
}

// Counts two bytes per sample on top of the struct: 256 x 256 samples add 131072 bytes.
uint32_t HeightfieldSamples_RsManager::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  if (!object) return 0;
  return uint32_t(sizeof(HeightfieldSamples)) +
         2 * static_cast<const HeightfieldSamples*>(object)->samples.Count();
}

namespace {
HeightfieldSamples_RsManager g_samplesManager;
Rs_Descriptor g_samplesDescriptor("HeightfieldSamples", "HfSmp", "Heightfield samples",
                                  uint32_t(sizeof(HeightfieldSamples)), kRsCat_World,
                                  kRsFlag_UnloadUnreferenced, 1, 0, &g_samplesManager);
}  // namespace

Rs_Descriptor* HeightfieldSamplesDescriptor() { return &g_samplesDescriptor; }

Rs_Descriptor* RegisterHeightfieldSamplesType() {
  // The type index shows whether the descriptor is already registered, so repeated calls are
  // harmless.
  if (g_samplesDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_samplesDescriptor, nullptr, nullptr, nullptr);
  return &g_samplesDescriptor;
}

int32_t GetStitchedSample(const btStitchedHeightfieldShape& shape, int x, int y) {
  return shape.GetStitchedSample(x, y);
}

// Bullet centres the grid on the object's origin, so half the grid size is added to count from the
// low corner. With 4 cells, unit scaling and the origin at 0, x = 0.75 gives 2.75: cell 2,
// fraction 0.75. Nothing is clamped, so the point should lie over the grid.
void LocateHeightfieldCell(const btTransform& objectTransform, const btVector3& point,
                           const btStitchedHeightfieldShape& shape, int* cellX, int* cellY,
                           float* fractionX, float* fractionY) {
  const btVector3& origin = objectTransform.getOrigin();
  const btVector3& scaling = shape.getLocalScaling();
  const float gx = (point.x() - origin.x()) / scaling.x() + shape.GridWidth() * 0.5f;
  const float gy = (point.z() - origin.z()) / scaling.z() + shape.GridLength() * 0.5f;
  *cellX = int(gx);
  *cellY = int(gy);
  *fractionX = gx - float(*cellX);
  *fractionY = gy - float(*cellY);
}

namespace {

// The first digit is the step in x and the second the step in y, so h10 is the corner at x + 1.
struct Corners {
  float h00, h10, h01, h11;
};

Corners CornersOf(const btStitchedHeightfieldShape& shape, int x, int y) {
  return {shape.RawHeight(x, y), shape.RawHeight(x + 1, y), shape.RawHeight(x, y + 1),
          shape.RawHeight(x + 1, y + 1)};
}

}  // namespace

// Works in raw heights, before local scaling, and the normal assumes a cell one unit wide. Each
// triangle is a plane, and both agree along the diagonal fx + fy = 1, so the height is continuous
// there.
float InterpolateCellHeightAndNormal(const btStitchedHeightfieldShape& shape, int x, int y,
                                     float fx, float fy, btVector3* normal) {
  const Corners c = CornersOf(shape, x, y);
  if (fx + fy > 1.f) {
    if (normal) *normal = btVector3(-(c.h11 - c.h01), 1.f, -(c.h11 - c.h10)).normalized();
    // The far plane is measured from h10, hence fx - 1. With h10 = 1, h01 = 2, h11 = 5 and both
    // fractions 0.75, it gives 1 - 0.75 + 3 = 3.25.
    return c.h10 + (fx - 1.f) * (c.h11 - c.h01) + fy * (c.h11 - c.h10);
  }
  if (normal) *normal = btVector3(-(c.h10 - c.h00), 1.f, -(c.h01 - c.h00)).normalized();
  return c.h00 + fx * (c.h10 - c.h00) + fy * (c.h01 - c.h00);
}

float InterpolateCellHeight(const btStitchedHeightfieldShape& shape, int x, int y, float fx,
                            float fy) {
  return InterpolateCellHeightAndNormal(shape, x, y, fx, fy, nullptr);
}

float AverageCellHeight(const btStitchedHeightfieldShape& shape, int x, int y) {
  // Summed in 64 bits, since four 32-bit samples can overflow a 32-bit total.
  const int64_t sum = int64_t(shape.GetStitchedSample(x, y)) + shape.GetStitchedSample(x + 1, y) +
                      shape.GetStitchedSample(x, y + 1) + shape.GetStitchedSample(x + 1, y + 1);
  // Rounded down for negative sums too: -13 / 4 is -4, not -3.
  const int64_t mean = sum >= 0 ? sum / 4 : -((-sum + 3) / 4);
  // Rounding has already happened in whole sample steps: corners 1, 2, 3 and 4 sum to 10 and
  // average to 2 before scaling.
  return float(mean) * shape.getLocalScaling().y() * shape.GetRawHeightScale();
}

float CellSlopeCosine(const btStitchedHeightfieldShape& shape, int x, int y) {
  const int64_t s00 = shape.GetStitchedSample(x, y), s10 = shape.GetStitchedSample(x + 1, y);
  const int64_t s01 = shape.GetStitchedSample(x, y + 1);
  const int64_t s11 = shape.GetStitchedSample(x + 1, y + 1);
  // The squared gradient of the near triangle, and below it that of the far one. It needs 64 bits:
  // a difference of 65535 squared no longer fits in 32.
  const int64_t a = (s00 - s10) * (s00 - s10) + (s00 - s01) * (s00 - s01);
  const int64_t b = (s10 - s11) * (s10 - s11) + (s01 - s11) * (s01 - s11);
  const int64_t m = a > b ? a : b;
  const double r = double(shape.GetRawHeightScale()) * double(shape.getLocalScaling().y());
  // The larger gradient gives the smaller cosine, and a flat cell gives 1. With r = 1 and
  // differences of 3 and 4, m is 25 and the result is 1 / sqrt(26), about 0.196.
  return float(1.0 / std::sqrt(r * r * double(m) + 1.0));
}

}  // namespace physics
