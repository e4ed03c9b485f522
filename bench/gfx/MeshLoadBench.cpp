// Mesh loading: the Mesh type's ConstructObject of a munged 100,000-vertex mesh of
// three sub-meshes on the recording device (trace off), against tinygltf reading the
// same geometry from a .glb in memory and copying each accessor into a vector.
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "MeshSource.h"
#include "core/Array.h"
#include "core/KQApp.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/MeshMunger.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/MemFile.h"

namespace {

constexpr uint32_t kVertices = 100000;
constexpr uint32_t kPieces = 3;

// A wavy grid a piece: the vertices in rows of 100, two triangles a cell.
void MakeGeometry(MeshMunger* munger) {
  for (uint32_t p = 0; p < kPieces; ++p) {
    auto* piece = new MeshMungePiece();
    // Spreads the remainder over the first pieces: 100,000 / 3 leaves 1, so the pieces get 33,334,
    // 33,333 and 33,333 vertices.
    const uint32_t count = kVertices / kPieces + (p < kVertices % kPieces ? 1 : 0);
    // The division drops a partial last row: 33,333 / 100 gives 333, and the 33 vertices left over
    // are stored but belong to no triangle.
    const uint32_t columns = 100, rows = count / columns;
    for (uint32_t v = 0; v < count; ++v) {
      MungeVertex m{};
      const float x = float(v % columns), z = float(v / columns);
      // Adding p shifts the phase of the wave, so the pieces don't hold identical positions.
      m.position = {x, std::sin(x * 0.1f + float(p)) * std::cos(z * 0.1f), z};
      m.normal = {0, 1, 0};
      m.tangent = {1, 0, 0};
      m.uv0 = {x / columns, z / float(rows), 0, 0};
      m.colour0 = m.colour1 = 0xFFFFFFFFu;
      piece->vertices.Add(m);
    }
    // Written as r + 1 < rows so that zero rows can't wrap an unsigned bound. With 333 rows there
    // are 332 x 99 cells, 197,208 indices a piece.
    for (uint32_t r = 0; r + 1 < rows; ++r)
      for (uint32_t c = 0; c + 1 < columns; ++c) {
        // Cell 0 gives 0, 100, 1 and 1, 100, 101: both triangles share the edge from 1 to 100 and
        // wind the same way.
        const uint32_t i = r * columns + c;
        for (uint32_t k : {i, i + columns, i + 1, i + 1, i + columns, i + columns + 1})
          piece->indices.Add(k);
      }
    piece->material = 0;
    munger->pieces.Add(piece);
  }
}

// The same geometry as glTF: positions, normals, UVs and 32-bit indices a primitive.
std::vector<uint8_t> MakeGlb(const MeshMunger& munger) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.buffers.resize(1);
  // This reference stays valid because buffers isn't resized again; add() grows just the data
  // inside it.
  std::vector<unsigned char>& blob = model.buffers[0].data;
  tinygltf::Mesh mesh;
  // Appends one array to the blob, gives it a view and an accessor, and returns the accessor's
  // index for the primitive. The offset is taken before the insert, and the padding to 4 bytes is
  // not counted in byteLength.
  auto add = [&](const void* data, size_t bytes, int component, int type, size_t count) {
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = blob.size();
    view.byteLength = bytes;
    blob.insert(blob.end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + bytes);
    while (blob.size() % 4) blob.push_back(0);
    model.bufferViews.push_back(view);
    tinygltf::Accessor accessor;
    accessor.bufferView = int(model.bufferViews.size() - 1);
    accessor.componentType = component;
    accessor.type = type;
    accessor.count = count;
    model.accessors.push_back(accessor);
    return int(model.accessors.size() - 1);
  };
  for (const MeshMungePiece* piece : munger.pieces) {
    // Gathered out of the vertex structs into packed arrays, since the views set no stride.
    std::vector<float> positions, normals, uvs;
    for (const MungeVertex& v : piece->vertices) {
      positions.insert(positions.end(), {v.position.x, v.position.y, v.position.z});
      normals.insert(normals.end(), {v.normal.x, v.normal.y, v.normal.z});
      uvs.insert(uvs.end(), {v.uv0.x, v.uv0.y});
    }
    const size_t n = piece->vertices.Count();
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.attributes["POSITION"] = add(positions.data(), positions.size() * 4,
                                           TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n);
    primitive.attributes["NORMAL"] = add(normals.data(), normals.size() * 4,
                                         TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n);
    primitive.attributes["TEXCOORD_0"] =
        add(uvs.data(), uvs.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, n);
    primitive.indices =
        add(piece->indices.Data(), piece->indices.Count() * 4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
            TINYGLTF_TYPE_SCALAR, piece->indices.Count());
    mesh.primitives.push_back(primitive);
  }
  model.meshes.push_back(mesh);
  std::ostringstream out;
  tinygltf::TinyGLTF writer;
  // The last two arguments turn pretty printing off and ask for the binary container.
  writer.WriteGltfSceneToStream(&model, out, false, true);
  const std::string text = out.str();
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Built at the start of each benchmark function, before its timed loop. Both files come from the
// same munger, so the two sides load the same geometry.
struct Setup {
  MeshMunger munger;
  Array<uint8_t> file{kMem_Mesh};
  std::vector<uint8_t> glb;
  Setup() {
    MakeGeometry(&munger);
    std::string error;
    MungeMeshFile(munger, &file, &error);
    glb = MakeGlb(munger);
  }
};

void MeshLoad_Ours(benchmark::State& state) {
  Setup setup;
  if (!MungeDevice()) {
    state.SkipWithError("no device");
    return;
  }
  Rs_Descriptor* type = InstallMeshResourceType();
  RsManager* manager = type->GetManager();
  MemFile data("mesh", setup.file.Data(), setup.file.Count(), true);
  // Holds the address of a local, so data and the file bytes in setup have to live until the loop
  // ends.
  Array<MemFile*> parts;
  parts.Add(&data);
  for (auto _ : state) {
    void* mesh = manager->ConstructObject(nullptr, type, nullptr, nullptr, parts, nullptr, nullptr);
    if (!mesh) {
      // SkipWithError doesn't leave the loop by itself; the break does.
      state.SkipWithError("refused");
      break;
    }
    // Deletion and the flush are part of the timing. Without the flush, deferred releases would
    // pile up from one iteration to the next.
    manager->DeleteObject(type, mesh);
    g_graphicsManager->FlushDeferredReleases();
  }
  // Counts this side's own file, and the peer counts its .glb, so compare the times: the byte
  // rates rest on different sizes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup.file.Count()));
}

// Reports success without decoding anything; the .glb built here holds no images.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
               const unsigned char*, int, void*) {
  return true;
}

void MeshLoad_Peer(benchmark::State& state) {
  Setup setup;
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&SkipImage, nullptr);
  for (auto _ : state) {
    // A fresh model for each iteration, so its allocation and release are timed too.
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromMemory(&model, &err, &warn, setup.glb.data(),
                                     unsigned(setup.glb.size()))) {
      state.SkipWithError("refused");
      break;
    }
    // Ends with 12 vectors: positions, normals, UVs and indices for three primitives.
    std::vector<std::vector<uint8_t>> copies;
    for (const tinygltf::Accessor& a : model.accessors) {
      const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
      const uint8_t* at =
          model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
      // Copying the whole view equals copying the accessor's data, because MakeGlb gives each
      // accessor a view of its own at offset 0.
      copies.emplace_back(at, at + view.byteLength);
    }
    // Nothing reads the copies, so this keeps the compiler from dropping them.
    benchmark::DoNotOptimize(copies.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(setup.glb.size()));
}

}  // namespace

BENCHMARK(MeshLoad_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(MeshLoad_Peer)->Unit(benchmark::kMillisecond);
