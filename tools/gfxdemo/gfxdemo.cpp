// gfxdemo mesh NAME [options]
// Draws a mesh set as a scene frame would: frames its bounding box, sets the frame's
// camera, sun, sky, fog and pass mask, draws its level with DrawMesh and prints each
// sub-mesh draw. On the GL device --out writes the picture.
// gfxdemo defaults [--read-root DIR]
// Loads the graphics manager's default resources and prints what each one is.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "postdemo.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "core/math/Mat4.h"
#include "gfx/FontManager.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "gfx/RenderContext.h"
#include "gfx/ResourceServices.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/VertexFormat.h"
#include "platform/Window.h"
#include "platform/gpu/Gpu.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/TextureType.h"
#include "scene/RenderDemo.h"
#include "scene/SceneGraph.h"
#include "gfx/Texture.h"

namespace {

// Runs one subcommand per process: main checks the arguments and passes them to a drawing or
// listing function, whose figures go to stdout. The commands that need game data start Resources
// on a data root, and each command opens Graphics on either the recording device or an off-screen
// GL device. Drawing happens between BeginFrame and EndFrame, and a PNG is saved before EndFrame.
// Neither helper has a destructor, so each function ends with its own teardown: resources are
// unloaded while the graphics manager still exists, then Graphics is closed, then Resources is
// stopped. A status variable carries a failure through to that teardown.
const char kUsage[] =
    "Usage: gfxdemo mesh NAME [--root DIR] [--lod L] [--device recording|gl] [--size WxH]\n"
    "                    [--yaw Y] [--pitch P] [--bend DEG] [--instances N] [--out F]\n"
    "mesh: draws the mesh set NAME (under DIR/Win/Munged, DIR defaulting to .) framed by\n"
    "  its bounding box, lit by the sun from the camera's side, and prints each sub-mesh\n"
    "  draw: sub-mesh, material, pass, blend, cull, stencil reference and mask, primitives.\n"
    "  --lod L       the level drawn (0)\n"
    "  --device D    recording (the default) or gl\n"
    "  --size WxH    the picture (320x240)\n"
    "  --yaw Y, --pitch P   the camera around the set, in degrees (30, 20)\n"
    "  --bend DEG    a two-bone palette turning the second bone about z at the middle\n"
    "  --instances N N copies in a square grid, drawn with DrawInstanced (1 to 1024)\n"
    "  --out F       the GL picture as a PNG\n"
    "defaults [--read-root DIR]: loads the default textures and models (under\n"
    "  DIR/Win/Munged, DIR defaulting to .) and prints each by name: its state, then a\n"
    "  texture's size, levels and format, or a model's sub-meshes and vertices. A missing\n"
    "  texture shows the stand-in that draws in its place.\n"
    "text STRING --font Debug|Mono --height H: the glyph of each character (advance,\n"
    "  size, bearings) and the string's width, from the style's DejaVu face\n"
    "blit [--root DIR] [--out F]: on GL, a copy of a rectangle, a blend of two textures, a\n"
    "  clear and a mirroring copy transform, side by side; prints each panel's centre\n"
    "  colour\n"
    "cubemap [--root DIR] [--size S] [--levels L] [--out F]: on GL, the sky rendered into\n"
    "  a cube of S (64) and L (1) levels, then blended with a cube of flat face colours;\n"
    "  prints the faces drawn, the scratch target sizes and each face's centre colour; the\n"
    "  picture has the six level-0 faces of each in a row\n"
    "frame [--root DIR] [--no-text] [--sun YAW,PITCH] [--frame N] [--resize WxH] [--out F]:\n"
    "  on GL at 1280x720, the program's picture: the props of DIR/Demo/RenderDemo.txt\n"
    "  lit by its sun (or YAW,PITCH in degrees) with \"Talvek\" and \"frame N\" as debug\n"
    "  text; N defaults to the program's first frame; --resize draws a frame, resets the\n"
    "  device to WxH and writes the next frame\n"
    "post STEP [--root DIR] [--out F]: on GL at 1280x720, one screen pass over pictures\n"
    "  made for it, and the figures that show what it did; STEP is one of ssao,\n"
    "  ssao-off, bilateral, stencil, motionblur, motionblur-still, bloom, dof-debug,\n"
    "  motion-debug, decals, dof\n"
    "Example: gfxdemo mesh Demo/Props/Orb --root data --device gl --out /tmp/orb.png\n"
    "Example: gfxdemo defaults --read-root data\n"
    "Example: gfxdemo cubemap --root data --size 64 --levels 3 --out /tmp/cube.png\n"
    "Example: gfxdemo post ssao --root data --out /tmp/ssao.png\n";

// The mesh command's arguments with their defaults. bendSet records that --bend was given, so that
// an explicit 0 differs from no option. An instances value of 0 selects the plain DrawMesh path
// instead of DrawInstances. The strings point into argv and are not owned.
struct Options {
  const char* name = nullptr;
  const char* root = ".";
  const char* out = nullptr;
  uint32_t lod = 0;
  bool gl = false;
  int width = 320, height = 240;
  float yaw = 30.f, pitch = 20.f, bend = 0.f;
  bool bendSet = false;
  uint32_t instances = 0;
};

// Succeeds only when the whole string is one finite number of magnitude 1e6 or less, so "12px", an
// empty string and "inf" are refused, and *out keeps its old value. The limit matters to callers
// that test for whole numbers: a float holds each integer up to 1e6 exactly, so their floor test
// and later integer casts lose nothing.
bool ParseFloat(const char* text, float* out) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (!*text || *end || !std::isfinite(v) || std::fabs(v) > 1e6) return false;
  *out = float(v);
  return true;
}

// Both sides must lie in 1 to 4096, and the outputs are written only on success, so a refused size
// leaves the caller's defaults alone.
bool ParseSize(const char* text, int* w, int* h) {
  unsigned a = 0, b = 0;
  char tail = 0;
  // The extra %c catches trailing text: "320x240" converts two items and passes, "320x240p"
  // converts three and is refused. A negative side such as "-5x10" is read by %u as a huge
  // unsigned value, which the upper limit rejects.
  if (sscanf(text, "%ux%u%c", &a, &b, &tail) != 2 || a < 1 || b < 1 || a > 4096 || b > 4096)
    return false;
  *w = int(a);
  *h = int(b);
  return true;
}

// These are globals because MakeRecording is a plain callback that ignores its argument, and their
// static lifetime covers whatever recording system is given their addresses.
pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// The resource system on the data root, as the program loads.
struct Resources {
  // Null means not started or already stopped, which makes Stop harmless to call in either state.
  Rs_InstanceMgr* instances = nullptr;
  // Classes and graphics types are registered before the instance manager is created, and its file
  // openers and munging switch are set before the I/O manager and the resource thread start. Keep
  // new configuration above those two starts, so that the other threads do not run with half-made
  // settings.
  void Start(const char* root) {
    InitPlatformFileSystem();
    File::SetReadRoot(root);
    RegisterResourceClasses();
    RegisterGraphicsTypes();
    Rs_CreateAssetFilePool(true);
    instances = new Rs_InstanceMgr;
    instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    instances->SetMungingEnabled(true);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    SetGfxResourceServices(ResourceSystemGfxServices());
  }
  // Undoes Start in roughly reverse order. Callers that got a graphics manager have already
  // unloaded everything while it was alive; the unload here covers the paths where opening the
  // device failed. The services are replaced by an empty set once the instance manager is deleted,
  // so graphics code is not left with hooks that lead to it.
  void Stop() {
    if (!instances) return;
    instances->UnloadTypes(kRsCat_All, false);
    instances->Shutdown();
    delete instances;
    instances = nullptr;
    SetGfxResourceServices(GfxResourceServices{});
    Rs_FreeAssetFilePool();
  }
};

// Owns the window and the graphics manager. Open can fail after making only one of them, and Close
// copes with either being null, so callers run Close after a failed Open too.
struct Graphics {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;

  // The size is taken by value and its address is passed on to Create, so a size changed there
  // does not reach the caller. A false return means that there is no window or no manager.
  bool Open(bool gl, int w, int h, uint32_t flags = 0) {
    if (gl) {
      // The last argument of 0 keeps a value the user has already set. Both variables have to be
      // in the environment before the window system and GL start, since that is when SDL and Mesa
      // read them. Software rendering makes the pictures independent of the machine's graphics
      // card.
      setenv("SDL_VIDEODRIVER", "offscreen", 0);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
      platform::window::Startup();
      window = platform::window::CreateWindow("gfxdemo", w, h, &Proc);
      if (!window) return false;
      record.window = window;
    } else {
      // The factory must be installed before Create runs, as that is where the manager gets its
      // device. Close takes it out again.
      pgpu::SetSystemFactory(&MakeRecording, nullptr);
    }
    manager = GraphicsManager::Create(
        &w, &h, gl ? flags : uint32_t(GraphicsManager::kFlag_Headless) | flags, &record);
    if (manager && !gl) manager->LoadEffects();
    return manager != nullptr;
  }
  // The manager goes before the window because its device draws to that window. Resetting the
  // factory does no harm on the GL path, where none was installed, and the nulls let Close be
  // called twice.
  void Close() {
    delete manager;
    manager = nullptr;
    pgpu::SetSystemFactory(nullptr, nullptr);
    if (window) platform::window::DestroyWindow(window);
    window = nullptr;
  }
};

// Tests by opening for reading, so a file that exists but cannot be read counts as absent.
bool FileExists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

// Context for PrintDraw. It borrows all three pointers and lives on DrawMeshSet's stack, so the
// observer has to be removed before that scope ends.
struct DrawPrinter {
  const Array<RsRef<Material>>* materials;
  const EffectRegistry* effects;
  Rs_InstanceMgr* instances;
};

// Called back for sub-mesh draws. The draw carries only a material pointer, so its index is found
// by comparing that pointer with the mesh's material list. A material outside the list prints as
// -1 and "?".
void PrintDraw(void* user, const SubMeshDrawInfo& d) {
  const DrawPrinter& p = *static_cast<const DrawPrinter*>(user);
  int materialIndex = -1;
  const char* materialName = "?";
  // The loop does not stop at a match, so when one material fills several slots the last slot is
  // the one printed.
  for (uint32_t i = 0; i < p.materials->Count(); ++i) {
    if ((*p.materials)[i].Get() != d.material) continue;
    materialIndex = int(i);
    const RsHandle h = (*p.materials)[i].GetHandle();
    if (RsHandleIsValid(h)) materialName = p.instances->GetInstanceName(RsHandleIndex(h));
  }
  const char* pass = "none";
  // Entry 0 stands for no selected pass, and prints "none" just as an index beyond the registry
  // does.
  if (p.effects && d.entry && d.entry < p.effects->Entries().size())
    pass = p.effects->Entries()[d.entry].name;
  printf(
      "draw submesh %u material %d %s pass %s blend %u cull %u stencil %u mask 0x%02x "
      "primitives %u\n",
      d.subIndex, materialIndex, materialName ? materialName : "?", pass, d.blendMode, d.cullCode,
      d.stencilReference, d.stencilMask, d.primitives);
}

// Row-vector rotation about z by `degrees` around (0, pivotY, 0), as the three rows of
// a bone's 3x4 matrix (each row gives one coordinate of the moved point).
void BendBone(float degrees, float pivotY, float* rows) {
  // The offset keeps (0, pivotY, 0) fixed. With 90 degrees and a pivot at 2, c is 0 and s is 1, so
  // tx and ty are both 2: the point (0, 2, 0) goes to (-2 + 2, 0 + 2) and stays, while (0, 3, 0)
  // swings to (-1, 2). An angle of 0 gives the identity whatever the pivot.
  const float a = degrees * 3.14159265358979f / 180.f;
  const float c = std::cos(a), s = std::sin(a);
  // x' = c x - s y + tx, y' = s x + c y + ty, with the pivot kept in place.
  const float tx = s * pivotY, ty = pivotY - c * pivotY;
  // Row by row, with the offset as the fourth value of each row. The caller's array needs room for
  // twelve floats.
  const float r[12] = {c, -s, 0, tx, s, c, 0, ty, 0, 0, 1, 0};
  memcpy(rows, r, sizeof r);
}

// Each sub-mesh once for all instances, with the instanced pass and the material's values.
void DrawInstances(GraphicsManager* manager, RenderContext* context, const Mesh* mesh,
                   const MeshDrawParams& params, const SceneFrameValues& frame,
                   const std::vector<float>& rows, uint32_t count) {
  // One buffer serves all sub-meshes, so it is made once before the loop and released after it.
  // rows holds sixteen floats for each instance, as DrawMeshSet builds them. When no buffer can be
  // made, nothing is drawn or printed.
  VertexBuffer* instances = manager->CreateVertexBufferFromData(
      BufferDescription{rows.data(), count, 0, kVERTTYPE_Particle}, kVBKind_Static, kMem_Mesh);
  if (!instances) return;
  const ShaderNameRecord* pass = InternShaderName("RenderMeshInstanced", false);
  const Box3& range = mesh->positionRange;
  for (uint32_t i = 0; i < mesh->subMeshes.Count(); ++i) {
    const SubMesh& sub = *mesh->subMeshes[i];
    // A material index beyond the list becomes null here instead of reading past its end. The next
    // test then skips the sub-mesh, as it does one without vertex streams or indices.
    const Material* material = sub.materialIndex < params.materials.Count()
                                   ? params.materials[sub.materialIndex]
                                   : nullptr;
    if (!material || sub.streams.IsEmpty() || !sub.indices) continue;
    // The order matters: the material comes first, then the pass name, then SelectShader, which
    // chooses the shader from that state. The constants follow, so that they are in place when the
    // draw is issued.
    context->ApplyMaterial(nullptr, material, 1.f);
    context->SetShaderName(pass);
    context->SelectShader();
    // The camera translation alone serves as the model matrix, since each instance brings its own
    // placement in the instance buffer.
    context->SetShaderMatrix(*FindShaderParameter("g_mModelToCamWorld"), frame.worldToCamWorld);
    // The shader receives the position range as a middle and a half extent. A range of -1 to 3 on
    // one axis gives 1 here and 2 in the next constant.
    context->SetShaderVec3((range.min.x + range.max.x) * 0.5f, (range.min.y + range.max.y) * 0.5f,
                           (range.min.z + range.max.z) * 0.5f,
                           *FindShaderParameter("g_vSubsetCenter"));
    context->SetShaderVec3((range.max.x - range.min.x) * 0.5f, (range.max.y - range.min.y) * 0.5f,
                           (range.max.z - range.min.z) * 0.5f,
                           *FindShaderParameter("g_vSubsetRange"));
    // The declaration covers two vertex types, the sub-mesh's first stream and the per-instance
    // data, although streams lists just the first. The instance buffer is a separate argument of
    // the draw.
    const VertexFormatType types[2] = {VertexFormatType(sub.streams[0]->type), kVERTTYPE_Particle};
    VertexDeclaration* declaration = manager->GetVertexDeclarationForTypes(types, 2, nullptr);
    VertexBuffer* const streams[1] = {sub.streams[0]};
    // The final pair is the first and last instance, both included, so four copies pass 0 and 3.
    // count must be at least 1, because 0 would wrap round to the largest unsigned value; the
    // caller comes here only when o.instances is not zero.
    context->DrawInstanced(declaration, streams, 1, sub.indices, instances, 0, count - 1);
    context->ClearShaderStateChanged();
    const EffectRegistry* effects = manager->Effects();
    const uint32_t entry = context->selectedShader;
    printf("draw submesh %u instances %u pass %s primitives %u each\n", i, count,
           effects && entry && entry < effects->Entries().size() ? effects->Entries()[entry].name
                                                                 : "none",
           sub.indices->PrimitiveCount());
  }
  manager->ReleaseVertexBuffer(instances);
}

// Loads the named set or mesh, works out a camera that fits its box, draws one frame and tears
// down. After the device is open, failures only set status, so that one teardown at the end serves
// each outcome.
int DrawMeshSet(const Options& o) {
  Resources resources;
  resources.Start(o.root);
  Graphics graphics;
  if (!graphics.Open(o.gl, o.width, o.height)) {
    graphics.Close();
    resources.Stop();
    return tool::Fail("no %s device", o.gl ? "OpenGL" : "recording");
  }
  GraphicsManager* manager = graphics.manager;
  int status = 0;
  // A mesh set, else a lone mesh with its own materials.
  RsHandle handle = kRsNullHandle;
  const Rs_Descriptor* type = MeshSetDescriptor();
  char munged[File::kMaxPath];
  // The type has to be settled before the handle is made, since the handle is looked up by name
  // and type together. A munged mesh-set file on disk decides for a set; otherwise the same name
  // is tried as a single mesh.
  const RsNameRecord* record = resources.instances->InternName(o.name, type);
  if (!record || !RsAssetFile::MakeMungedName(record->name, type, munged, sizeof munged) ||
      !FileExists(std::string(o.root) + "/Win/Munged/" + munged))
    type = MeshDescriptor();
  rs_ref::FromName(&handle, o.name, type);
  void* object = RsHandleIsValid(handle) ? rs_ref::Load(handle, type) : nullptr;
  // At most one of set and mesh is non-null after these two lines, and both are null when the load
  // failed. For a set, mesh, materials and box are filled in further down once the level has been
  // checked.
  auto* set = type == MeshSetDescriptor() ? static_cast<MeshSet*>(object) : nullptr;
  const Mesh* mesh = set ? nullptr : static_cast<const Mesh*>(object);
  const Array<RsRef<Material>>* materials = mesh ? &mesh->materials : nullptr;
  Box3 box = mesh ? mesh->box : Box3{};
  // The tests run from general to specific: object loaded, then level in range, then mesh present.
  // The level count is compared before m_levels is indexed.
  if (!object) {
    status = tool::Fail("%s: no such mesh set or mesh under %s", o.name, o.root);
  } else if (set && (o.lod >= set->m_levelCount || !set->m_levels[o.lod].mesh.Get())) {
    status = tool::Fail("%s has no level %u with a mesh", o.name, o.lod);
  } else if (set) {
    mesh = set->m_levels[o.lod].mesh.Get();
    materials = &set->m_levels[o.lod].materials;
    box = set->m_boundingBox;
    printf("mesh set %s level %u of %u: %u sub-meshes\n", o.name, o.lod, set->m_levelCount,
           mesh->subMeshes.Count());
  } else {
    printf("mesh %s: %u sub-meshes\n", o.name, mesh->subMeshes.Count());
  }
  // A non-zero status leaves the context null, which skips the drawing and falls through to the
  // teardown. With status 0, mesh and materials are known to be set.
  RenderContext* context = status ? nullptr : manager->CreateRenderContext();
  if (context) {
    // Instances stand in a square grid on the x-z plane, a box and a half apart.
    std::vector<float> instanceRows;
    if (o.instances) {
      // The smallest square that holds all copies, filled row by row. Five instances give a side
      // of 3 and leave four cells empty.
      const uint32_t side = uint32_t(std::ceil(std::sqrt(double(o.instances))));
      // Uses the wider of the two ground extents, so neighbours do not overlap along either axis.
      // The 0.01 floor keeps copies apart when the box has no width or depth.
      const float spacing =
          1.5f * std::max(box.max.x - box.min.x, std::max(box.max.z - box.min.z, 0.01f));
      // Centres the grid on the origin. With a side of 3 and a spacing of 3, start is -3 and the
      // columns stand at -3, 0 and 3; instance 4 lands in the middle cell at (0, 0).
      const float start = -0.5f * float(side - 1) * spacing;
      for (uint32_t i = 0; i < o.instances; ++i) {
        const float x = start + float(i % side) * spacing, z = start + float(i / side) * spacing;
        // A 4x4 matrix for row vectors: identity in the upper rows and the offset in the last one.
        const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, z, 1};
        instanceRows.insert(instanceRows.end(), rows, rows + 16);
      }
      // Widens the box to cover the whole grid so that the camera frames every copy. In the
      // example above a box from -1 to 1 becomes -4 to 4. Height is untouched, so the bend pivot
      // computed later from y stays right.
      const float reach = -start;
      box.min.x += start;
      box.min.z += start;
      box.max.x += reach;
      box.max.z += reach;
    }
    // Frame the bounding box from the yaw and pitch.
    const vec3 centre{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                      (box.min.z + box.max.z) * 0.5f};
    const vec3 half{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                    (box.max.z - box.min.z) * 0.5f};
    // Half the box's diagonal, the radius of a sphere around it, so the framing holds from any yaw
    // or pitch. The floor avoids a zero distance for an empty box.
    const float radius =
        std::max(0.01f, std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z));
    const float fov = 45.f;
    // A sphere touches the sides of a 45 degree cone at radius / sin(22.5 degrees), about 2.61
    // radii from the apex; the 5 percent margin makes it 2.74.
    const float distance = radius / std::sin(fov * 0.5f * 3.14159265f / 180.f) * 1.05f;
    const float yaw = o.yaw * 3.14159265f / 180.f, pitch = o.pitch * 3.14159265f / 180.f;
    // A unit vector from the set to the camera. Yaw 0 and pitch 0 look from +z; the defaults of 30
    // and 20 degrees give about (0.47, 0.34, 0.81).
    const vec3 toEye{std::cos(pitch) * std::sin(yaw), std::sin(pitch),
                     std::cos(pitch) * std::cos(yaw)};
    const vec3 eye{centre.x + toEye.x * distance, centre.y + toEye.y * distance,
                   centre.z + toEye.z * distance};

    printf("box (%g, %g, %g) (%g, %g, %g) eye (%.3f, %.3f, %.3f)\n", box.min.x, box.min.y,
           box.min.z, box.max.x, box.max.y, box.max.z, eye.x, eye.y, eye.z);
    SceneFrameValues frame;
    // Drawing is done in a space whose origin is the camera: the eye is subtracted here, and the
    // view matrix below therefore looks from (0, 0, 0). Putting the eye into both would move the
    // scene twice.
    mat4 translate = mat4::kIdentity;
    translate.SetRow(3, vec4{-eye.x, -eye.y, -eye.z, 1});
    memcpy(frame.worldToCamWorld, translate.m, sizeof frame.worldToCamWorld);
    mat4 view, projection, camWorldToProject;
    mat4::MakeLookAt(vec3{0, 0, 0}, vec3{centre.x - eye.x, centre.y - eye.y, centre.z - eye.z},
                     vec3{0, 1, 0}, view);
    // The sphere spans one radius either side of the centre, and the planes lie two radii away, so
    // nothing of it is clipped. For radius 1 they are about 0.74 and 4.74. The floor keeps the
    // near plane off zero for the tiniest sets.
    mat4::MakePerspective(projection, fov, float(o.width) / float(o.height),
                          std::max(0.01f, distance - radius * 2.f), distance + radius * 2.f);
    // Vectors are rows here, so the view comes first and the projection second.
    matrix::Multiply(camWorldToProject, view, projection);
    memcpy(frame.camWorldToProject, camWorldToProject.m, sizeof frame.camWorldToProject);
    frame.cameraPosition[0] = eye.x;
    frame.cameraPosition[1] = eye.y;
    frame.cameraPosition[2] = eye.z;
    // The sun stands 60 degrees to the camera's right and 45 up, so the lit side shows.
    const float sunYaw = yaw + 60.f * 3.14159265f / 180.f, sunPitch = 45.f * 3.14159265f / 180.f;
    // Built like toEye, from the set towards the light. It follows the camera's yaw but not its
    // pitch, so the sun's height is the same in every picture.
    frame.sunDirection[0] = std::cos(sunPitch) * std::sin(sunYaw);
    frame.sunDirection[1] = std::sin(sunPitch);
    frame.sunDirection[2] = std::cos(sunPitch) * std::cos(sunYaw);
    const float sunColour[3] = {1.0f, 0.95f, 0.85f}, skyColour[3] = {0.22f, 0.26f, 0.32f};
    memcpy(frame.lighting.sunDiffuse, sunColour, sizeof sunColour);
    memcpy(frame.lighting.sunSpecular, sunColour, sizeof sunColour);
    memcpy(frame.lighting.sky, skyColour, sizeof skyColour);
    frame.lighting.rimLight[0] = frame.lighting.rimLight[1] = frame.lighting.rimLight[2] = 0.f;
    const float fog[3] = {0.125f, 0.1875f, 0.25f};
    memcpy(frame.fogColor, fog, sizeof fog);
    // All bits are set, so no pass is masked out.
    frame.passMask = 0xFFFFFFFFu;

    MeshDrawParams params;
    // A frame draws what has loaded; a lone picture waits for its textures.
    for (uint32_t i = 0; i < materials->Count(); ++i) {
      Material* m = (*materials)[i].Get();
      // A null material is added too. Sub-meshes refer to materials by position, and dropping one
      // would shift those after it.
      params.materials.Add(m);
      for (uint32_t k = 0; m && k < kMatTex_Count; ++k)
        if (!m->m_textures[k].IsNull() && !m->m_textures[k].Get())
          LOG_WARN(kLogCh_Render, "%s: a texture of material %u did not load", o.name, i);
    }
    // Two bones of twelve floats each. The first stays at identity and the second turns about half
    // the box's height.
    float palette[24];
    BendBone(0.f, 0.f, palette);
    BendBone(o.bend, (box.min.y + box.max.y) * 0.5f, palette + 12);
    // A mesh whose endValues[1] is not negative gets the palette even without --bend. The angle is
    // then 0, both bones are identity, and the mesh keeps its shape. For other meshes --bend
    // forces the palette in.
    if (mesh->endValues[1] >= 0 || o.bendSet) {
      params.palette = palette;
      params.paletteSize = 2;
    }

    DrawPrinter printer{materials, manager->Effects(), resources.instances};
    context->SetSubMeshDrawObserver(&PrintDraw, &printer);
    pgpu::Device* device = manager->GetDevice();
    manager->BeginFrame(context);
    device->Clear(0, nullptr, pgpu::kClear_Target | pgpu::kClear_ZBuffer, 0xFF203040u, 1.f, 0);
    context->SetFrameValues(frame);
    if (o.instances)
      DrawInstances(manager, context, mesh, params, frame, instanceRows, o.instances);
    else context->DrawMesh(mesh, params);
    // The back buffer is saved before EndFrame, while it still holds the picture just drawn.
    if (o.out && o.gl && !manager->SaveBackBufferPng(o.out))
      status = tool::Fail("cannot write \"%s\"", o.out);
    manager->EndFrame();
    // The observer holds a pointer to printer, which goes out of scope at the end of this block.
    context->SetSubMeshDrawObserver(nullptr, nullptr);
    manager->DestroyRenderContext(context);
  }
  // Meshes free their buffers through the manager, so they go first.
  if (RsHandleIsValid(handle)) rs_ref::Unload(handle, type);
  // Everything else that was loaded also goes before the manager is deleted. The flush follows the
  // unloading so that releases deferred by it are carried out while the device still exists.
  resources.instances->UnloadTypes(kRsCat_All, false);
  manager->FlushDeferredReleases();
  graphics.Close();
  resources.Stop();
  return status;
}

// Each default by name; the stand-in's figures where a texture is missing.
int PrintDefaults(const char* root) {
  Resources resources;
  resources.Start(root);
  Graphics graphics;
  int status = 0;
  // A recording device is enough, as only the loaded objects' figures are printed and nothing is
  // drawn. Failure skips to the same teardown.
  if (!graphics.Open(false, 64, 64)) {
    status = tool::Fail("no recording device");
  } else {
    GraphicsManager* manager = graphics.manager;
    manager->LoadDefaultResources();
    // The name table is split by index: 0 to 7 are textures, 8 to 13 are models, and 14 is the sky
    // dome. The numbers below depend on that order.
    for (uint32_t i = 0; i < 15; ++i) {
      const char* name = GraphicsManager::kDefaultResourceNames[i];
      if (i < 8) {
        RsHandle h = kRsNullHandle;
        rs_ref::FromName(&h, name, RsRef<Texture>::Descriptor());
        const Texture* loaded = RsRef<Texture>::IsLoaded(h) ? RsRef<Texture>::Get(h) : nullptr;
        const Texture* shown = loaded ? loaded : i < 7 ? manager->DefaultTexture(i) : nullptr;
        printf("%s %s", name, loaded ? "loaded" : shown ? "missing, stand-in" : "missing");
        if (shown)
          printf(" %ux%u levels %u %s", shown->width, shown->height, shown->levels,
                 TextureFormatName(TextureFormat(shown->format)));
        printf("\n");
        continue;
      }
      // Models are numbered from 0 in the manager, so 8 to 13 become 0 to 5.
      const Mesh* mesh = i < 14 ? manager->DefaultModel(i - 8) : manager->SkyDome();
      printf("%s %s", name, mesh ? "loaded" : "missing");
      if (mesh) {
        uint32_t vertices = 0;
        for (const SubMesh* sub : mesh->subMeshes) vertices += sub->vertexCount;
        printf(" sub-meshes %u vertices %u", mesh->subMeshes.Count(), vertices);
      }
      printf("\n");
    }
    // This mesh has no entry in the name table, hence its own line with the label in brackets.
    if (const Mesh* cube = manager->CubeMesh())
      printf("(cube mesh) built sub-meshes %u vertices %u\n", cube->subMeshes.Count(),
             cube->subMeshes[0]->vertexCount);
    // Gives back the manager's own references before the types are unloaded and the manager is
    // deleted.
    manager->ReleaseDefaultResources();
  }
  resources.instances->UnloadTypes(kRsCat_All, false);
  graphics.Close();
  resources.Stop();
  return status;
}

// --- text, blit and cube-map pictures

// The glyphs of STRING in one of the two styles: advance, size and bearings, then the
// string's width.
int PrintText(const char* text, int style, int height) {
  // No Resources are started for this command. The 64 x 64 device is never drawn to; it only lets
  // the manager exist.
  Graphics graphics;
  if (!graphics.Open(false, 64, 64)) {
    graphics.Close();
    return tool::Fail("no recording device");
  }
  FontManager* fonts = graphics.manager->CreateFontManager();
  // A missing font manager gives a null font, so both failures share one message.
  Font* font = fonts ? fonts->CreateFont(style, style ? "MonoFont" : "DebugFont", height) : nullptr;
  int status = 0;
  if (!font) {
    status = tool::Fail("no %s font %d high", style ? "Mono" : "Debug", height);
  } else {
    printf("font %s %s height %d line %d atlas %dx%d\n", font->Name().c_str(),
           FontManager::StyleFile(style), font->Height(), font->LineHeight(), font->AtlasWidth(),
           font->AtlasHeight());
    for (const char* p = text; *p; ++p) {
      // Goes through unsigned char so that bytes above 127 do not turn negative as glyph codes.
      // The string is walked by byte: a two-byte UTF-8 character prints two lines, each labelled
      // '?'.
      const unsigned char c = static_cast<unsigned char>(*p);
      const FontGlyph& g = font->Glyph(c);
      printf("'%c' advance %d size %dx%d left %d top %d\n", c >= 32 && c < 127 ? c : '?', g.advance,
             g.width, g.height, g.left, g.top);
    }
    printf("width %d\n", font->TextWidth(text));
  }
  // Fonts go before the manager that created them.
  if (fonts) fonts->DestroyFonts();
  graphics.Close();
  return status;
}

// A texture of the given size filled by `fill` (x, y) -> A8R8G8B8.
Texture* MakeFilled(TextureList* list, uint32_t w, uint32_t h,
                    uint32_t (*fill)(uint32_t, uint32_t)) {
  // A null return means that the texture could not be created. The caller owns the result and
  // removes it from the list.
  Texture* t = list->Create(kTEXFMT_8888, w, h, 1, 0);
  pgpu::Texture* object = t ? t->D3DTexture() : nullptr;
  pgpu::LockedRect locked{};
  if (!object || pgpu::Failed(object->LockRect(0, 0, &locked, 0))) return t;
  // Rows are stepped by the locked pitch and not by w * 4, because a driver may pad each row.
  for (uint32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                            ptrdiff_t(y) * locked.pitch);
    for (uint32_t x = 0; x < w; ++x) row[x] = fill(x, y);
  }
  object->UnlockRect(0, 0);
  return t;
}

// Squares of eight pixels. (8, 0) gives 1 + 0, which is odd and yellow; (8, 8) gives 1 + 1, which
// is even and blue.
uint32_t Checker(uint32_t x, uint32_t y) {
  return ((x / 8 + y / 8) & 1) ? 0xFFE0C040u : 0xFF304080u;
}
// Red rises with x and green with y, in steps of 4. Coordinates must stay below 64: 63 gives 252,
// but a y of 64 would give 256 and spill into the red byte.
uint32_t Ramp(uint32_t x, uint32_t y) {
  return 0xFF000000u | (x * 4u) << 16 | (y * 4u) << 8 | 0x60u;
}

// One pixel of render target 0 as r, g, b.
struct Pixels {
  // Non-null exactly while the surface is held and locked. The destructor relies on this, so Open
  // clears it again when the lock fails.
  pgpu::Surface* surface = nullptr;
  pgpu::LockedRect locked{};
  bool Open(pgpu::Device* device) {
    if (pgpu::Failed(device->GetRenderTarget(0, &surface)) || !surface) return false;
    if (pgpu::Failed(surface->LockRect(&locked, pgpu::kLock_ReadOnly))) {
      surface->Release();
      surface = nullptr;
      return false;
    }
    return true;
  }
  // Does no range check, so x and y must lie inside the target. The bytes of a little-endian
  // A8R8G8B8 pixel run blue, green, red, alpha, which is why the indices are reversed.
  void At(int x, int y, int rgb[3]) const {
    const uint8_t* p =
        static_cast<const uint8_t*>(locked.bits) + ptrdiff_t(y) * locked.pitch + x * 4;
    rgb[0] = p[2];
    rgb[1] = p[1];
    rgb[2] = p[0];
  }
  ~Pixels() {
    if (!surface) return;
    surface->UnlockRect();
    surface->Release();
  }
};

// A copy of the checker's middle with a rectangle, a blend of the checker and the ramp,
// a clear, and the ramp mirrored left to right through a copy transform, side by side,
// each 128 x 128.
int DrawBlits(const char* root, const char* out) {
  Resources resources;
  resources.Start(root);
  Graphics graphics;
  if (!graphics.Open(true, 512, 128)) {
    graphics.Close();
    resources.Stop();
    return tool::Fail("no OpenGL device");
  }
  GraphicsManager* manager = graphics.manager;
  TextureList* list = manager->GetTextureList();
  RenderContext* context = manager->CreateRenderContext();
  Texture* checker = MakeFilled(list, 64, 64, &Checker);
  Texture* ramp = MakeFilled(list, 64, 64, &Ramp);
  // Receives the blend before it is copied to the screen, hence the render-target flag and the
  // same 128 x 128 size as a panel.
  Texture* mixed = list->Create(kTEXFMT_8888, 128, 128, 1, kTEXFLAG_RenderTarget);
  int status = 0;
  manager->BeginFrame(context);
  Texture* back = manager->BackBufferTexture();
  if (!checker || !ramp || !mixed || !back) {
    status = tool::Fail("the blit textures were not made");
  } else {
    // Starts from opaque black, so a refused blit shows up as a black panel.
    manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target, 0xFF000000u, 1.f, 0);
    // Rectangles are left, top, right, bottom as fractions. This one covers texels 16 to 48 of the
    // checker, 32 across, which fill a 128 pixel panel at four times their size.
    const float middle[4] = {0.25f, 0.25f, 0.75f, 0.75f};
    const float panel[4][4] = {
        {0, 0, 0.25f, 1}, {0.25f, 0, 0.5f, 1}, {0.5f, 0, 0.75f, 1}, {0.75f, 0, 1, 1}};
    const bool copied = context->Blit(checker, back, "ImageCopy", middle, panel[0], nullptr);
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    context->SetShaderVec4(half, *FindShaderParameter("g_vImageBlendWeight"));
    // The copy to the second panel runs only if the blend was drawn, and the blend weight set just
    // above must be in place first.
    const bool blended = context->Blit2(checker, ramp, mixed, "ImageBlend", nullptr) &&
                         context->Blit(mixed, back, "ImageCopy", nullptr, panel[1], nullptr);
    const float clear[4] = {0.75f, 0.25f, 0.5f, 1};
    context->SetShaderVec4(clear, *FindShaderParameter("g_vImageClearColor"));
    const bool cleared = context->Blit(checker, back, "ImageClear", nullptr, panel[2], nullptr);
    // u' = 1 - u, v' = v: rows as vectors, the last row the offset.
    const float mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    context->SetShaderMatrix(*FindShaderParameter("g_mImageCopyTransform"), mirror);
    const bool mirrored =
        context->Blit(ramp, back, "ImageCopyTransform", nullptr, panel[3], nullptr);
    printf("copy %s blend %s clear %s transform %s\n", copied ? "drawn" : "refused",
           blended ? "drawn" : "refused", cleared ? "drawn" : "refused",
           mirrored ? "drawn" : "refused");
    Pixels pixels;
    if (pixels.Open(manager->GetDevice())) {
      for (int i = 0; i < 4; ++i) {
        int rgb[3];
        pixels.At(i * 128 + 64, 64, rgb);
        printf("panel %d centre %d %d %d\n", i, rgb[0], rgb[1], rgb[2]);
      }
      // The mirrored ramp is red on the left where the ramp itself is dark.
      int left[3], right[3];
      // The two samples are mirror images, four pixels in from either edge of a panel whose pixels
      // run from 0 to 127. A working mirror gives a high red on the left and a low one on the
      // right.
      pixels.At(3 * 128 + 4, 64, left);
      pixels.At(3 * 128 + 123, 64, right);
      printf("transform left red %d right red %d\n", left[0], right[0]);
    }
    if (!copied || !blended || !cleared || !mirrored) status = tool::Fail("a blit was refused");
    if (out && !manager->SaveBackBufferPng(out)) status = tool::Fail("cannot write \"%s\"", out);
  }
  manager->EndFrame();
  // Textures made here belong to no loaded resource, so UnloadTypes does not cover them. The list
  // may contain nulls when creation failed.
  for (Texture* t : {checker, ramp, mixed})
    if (t) list->Remove(t, true);
  manager->DestroyRenderContext(context);
  manager->FlushDeferredReleases();
  resources.instances->UnloadTypes(kRsCat_All, false);
  manager->FlushDeferredReleases();
  graphics.Close();
  resources.Stop();
  return status;
}

// One screen pass at 1280 x 720 (gfxdemo post STEP).
int DrawPost(const char* root, const char* step, const char* out) {
  Resources resources;
  resources.Start(root);
  Graphics graphics;
  int status = 0;
  // Both outcomes share the teardown below. The manager may be null after a failed open, which the
  // test that follows allows for.
  if (!graphics.Open(true, 1280, 720)) status = tool::Fail("no OpenGL device");
  else status = postdemo::DrawStep(graphics.manager, step, out);
  if (graphics.manager) {
    resources.instances->UnloadTypes(kRsCat_All, false);
    graphics.manager->FlushDeferredReleases();
  }
  graphics.Close();
  resources.Stop();
  return status;
}

// A global, as the observer is registered without a user pointer. It is never reset, which suits a
// process that renders one cube map.
uint32_t g_cubeFaceDraws = 0;
void CountFaceDraw(void*, const SubMeshDrawInfo&) { ++g_cubeFaceDraws; }

// Face f's view axes as MakeLookAt builds them: columns x, y and z of the rows.
void FaceAxes(int face, vec3 axes[3]) {
  // Each direction is paired with an up vector that is not parallel to it; faces 2 and 3 look
  // along y and therefore use z. WorstEdgeStep gives right answers only while these tables match
  // the orientation RenderCubeMap draws with.
  static const float kDirections[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                          {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  static const float kUps[6][3] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1},
                                   {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
  mat4 look;
  mat4::MakeLookAt(vec3{0, 0, 0},
                   vec3{kDirections[face][0], kDirections[face][1], kDirections[face][2]},
                   vec3{kUps[face][0], kUps[face][1], kUps[face][2]}, look);
  // With row vectors, a view coordinate is the dot product with a column of the matrix, so the
  // columns are the camera's axes in world space. The camera looks along minus the third.
  for (int a = 0; a < 3; ++a) axes[a] = vec3{look.m[0][a], look.m[1][a], look.m[2][a]};
}

// The largest step in any channel between a face's border pixels and the pixels just
// across the edge on the neighbouring face, for the row of faces at `top`.
int WorstEdgeStep(const Pixels& pixels, int top, int size) {
  // Walks the four borders of each face, steps one pixel over the edge, finds which face that
  // direction falls on and compares the two pixels. A smooth sky should give a small result; a
  // turned or mirrored face gives a large one. Returns the difference on the 0 to 255 scale.
  vec3 axes[6][3];
  for (int f = 0; f < 6; ++f) FaceAxes(f, axes[f]);
  int worst = 0;
  for (int f = 0; f < 6; ++f)
    for (int k = 0; k < size; ++k)
      for (int side = 0; side < 4; ++side) {
        // Sides 0 and 1 are the left and right columns, 2 and 3 the top and bottom rows, and k
        // runs along the side.
        const int px = side == 0 ? 0 : side == 1 ? size - 1 : k;
        const int py = side == 2 ? 0 : side == 3 ? size - 1 : k;
        // One pixel beyond the border, in the face's view plane at z = -1.
        const float step = 2.f / float(size);
        // Pixel centres map to -1..1, with y upwards while rows count down. At size 64 the step is
        // 0.03125: column 0 is at x = -0.984, and side 0 moves it to -1.016, just outside the
        // face.
        float x = (float(px) + 0.5f) * step - 1.f, y = 1.f - (float(py) + 0.5f) * step;
        if (side == 0) x -= step;
        if (side == 1) x += step;
        if (side == 2) y += step;
        if (side == 3) y -= step;
        // Turns the view-plane point (x, y, -1) into a world direction using the face's axes.
        const vec3 d{x * axes[f][0].x + y * axes[f][1].x - axes[f][2].x,
                     x * axes[f][0].y + y * axes[f][1].y - axes[f][2].y,
                     x * axes[f][0].z + y * axes[f][1].z - axes[f][2].z};
        int g = -1;
        float best = 0;
        // A cube direction belongs to the face it points at most strongly, so the largest forward
        // component wins. The starting face is left out, since the point lies beyond its border.
        for (int c = 0; c < 6; ++c) {
          const float ahead = -vec3::Dot(d, axes[c][2]);
          if (c != f && ahead > best) {
            best = ahead;
            g = c;
          }
        }
        if (g < 0) continue;
        // Dividing by the forward distance brings the point back to the neighbour's plane at
        // distance 1, where its face again spans -1..1.
        const float gx = vec3::Dot(d, axes[g][0]) / best, gy = vec3::Dot(d, axes[g][1]) / best;
        // The inverse of the pixel-centre mapping above. Continuing the size 64 example, a
        // coordinate of 1 / 1.016 = 0.985 gives 63.5 and so pixel 63, the neighbour's border. The
        // clamp guards against rounding at the very edge.
        const int qx = std::clamp(int((gx + 1.f) / step), 0, size - 1);
        const int qy = std::clamp(int((1.f - gy) / step), 0, size - 1);
        int a[3], b[3];
        pixels.At(f * size + px, top + py, a);
        pixels.At(g * size + qx, top + qy, b);
        for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
      }
  return worst;
}

// Opaque and different for each face, so a swapped face can be told from its printed centre. face
// must be 0 to 5.
uint32_t FaceColour(int face) {
  static const uint32_t kColours[6] = {0xFFC04040u, 0xFF40C040u, 0xFF4040C0u,
                                       0xFFC0C040u, 0xFF40C0C0u, 0xFFC040C0u};
  return kColours[face];
}

// The sky rendered into a cube (top row of the picture), then blended half and half
// with a cube of six flat face colours (bottom row); the six level-0 faces of each side
// by side.
int DrawCubeMap(const char* root, int size, int levels, const char* out) {
  Resources resources;
  resources.Start(root);
  Graphics graphics;
  // Six faces across and two rows down, one pixel per texel: size 64 opens 384 x 128.
  if (!graphics.Open(true, size * 6, size * 2)) {
    graphics.Close();
    resources.Stop();
    return tool::Fail("no OpenGL device");
  }
  GraphicsManager* manager = graphics.manager;
  TextureList* list = manager->GetTextureList();
  RenderContext* context = manager->CreateRenderContext();
  pgpu::Device* device = manager->GetDevice();
  // The sky and the blend are drawn into and need the render-target flag. The flat cube is filled
  // through LockRect and has one level.
  Texture* sky =
      list->CreateCube(kTEXFMT_8888, uint32_t(size), uint32_t(levels), kTEXFLAG_RenderTarget);
  Texture* flat = list->CreateCube(kTEXFMT_8888, uint32_t(size), 1, 0);
  Texture* blend = list->CreateCube(kTEXFMT_8888, uint32_t(size), 1, kTEXFLAG_RenderTarget);
  int status = 0;
  manager->BeginFrame(context);
  Texture* back = manager->BackBufferTexture();
  if (!sky || !flat || !blend || !back || !manager->CubeMesh()) {
    status = tool::Fail("the cube textures or the cube mesh were not made");
  } else {
    for (uint32_t face = 0; face < 6; ++face) {
      pgpu::LockedRect locked{};
      if (pgpu::Failed(flat->D3DTexture()->LockRect(face, 0, &locked, 0))) continue;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                      ptrdiff_t(y) * locked.pitch)[x] = FaceColour(int(face));
      flat->D3DTexture()->UnlockRect(face, 0);
    }
    const float zenith[4] = {0.15f, 0.35f, 0.85f, 1}, horizon[4] = {0.85f, 0.75f, 0.55f, 1};
    context->SetShaderVec4(zenith, *FindShaderParameter("g_vSkyColorZenith"));
    context->SetShaderVec4(horizon, *FindShaderParameter("g_vSkyColorHorizon"));
    // The observer is attached for this one call, so the count leaves out the blend and the copies
    // below.
    context->SetSubMeshDrawObserver(&CountFaceDraw, nullptr);
    const bool rendered = context->RenderCubeMap(sky);
    context->SetSubMeshDrawObserver(nullptr, nullptr);
    printf("faces %u scratch", g_cubeFaceDraws);
    for (int level = 0; level < levels; ++level) {
      const Texture* scratch = manager->GetScratchRenderTarget(sky, uint32_t(level));
      printf(" %u", scratch ? scratch->width : 0u);
    }
    printf("\n");
    // The blend takes four inputs; the unused two are null with zero weight, and the used weights
    // add up to 1 in each channel.
    Texture* cubes[4] = {sky, flat, nullptr, nullptr};
    const float colours[4][3] = {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {0, 0, 0}};
    float rotations[4][16];
    for (auto& r : rotations) memcpy(r, &mat4::kIdentity.m[0][0], sizeof r);
    const bool blended = context->BlendCubeMaps(cubes, colours, rotations, blend);
    // Each face through the level-0 scratch target into its place in the picture.
    context->SetRenderTargets(back, nullptr, nullptr, nullptr, nullptr, false);
    device->Clear(0, nullptr, pgpu::kClear_Target, 0xFF000000u, 1.f, 0);
    Texture* scratch = manager->GetScratchRenderTarget(sky, 0);
    // Blit is given an ordinary 2D texture here, so each face is first copied into the scratch
    // target. The scratch is shared, and each copy must be drawn before the next face overwrites
    // it.
    for (int row = 0; row < 2 && scratch; ++row)
      for (uint32_t face = 0; face < 6; ++face) {
        pgpu::Surface* from = nullptr;
        pgpu::Surface* to = nullptr;
        (row ? blend : sky)->D3DTexture()->GetSurfaceLevel(face, 0, &from);
        scratch->D3DTexture()->GetSurfaceLevel(0, 0, &to);
        if (from && to) device->StretchRect(from, to, pgpu::kFilter_None);
        // GetSurfaceLevel hands out a reference, which is released on each pass round the loop.
        if (from) from->Release();
        if (to) to->Release();
        // Face 2 of the lower row, for example, covers x from 1/3 to 1/2 and y from 1/2 to 1.
        const float rect[4] = {float(face) / 6.f, float(row) / 2.f, float(face + 1) / 6.f,
                               float(row + 1) / 2.f};
        context->Blit(scratch, back, "ImageCopy", nullptr, rect, nullptr);
      }
    Pixels pixels;
    if (pixels.Open(device)) {
      for (int row = 0; row < 2; ++row)
        for (int face = 0; face < 6; ++face) {
          int rgb[3];
          pixels.At(face * size + size / 2, row * size + size / 2, rgb);
          printf("%s face %d centre %d %d %d\n", row ? "blend" : "sky", face, rgb[0], rgb[1],
                 rgb[2]);
        }
      // Only the sky row is measured, because it should run on across the edges. The lower row has
      // a flat colour mixed into each face and steps there by design.
      printf("sky edges differ by at most %d\n", WorstEdgeStep(pixels, 0, size));
    }
    if (!rendered || !blended) status = tool::Fail("the cube map was not drawn");
    if (out && !manager->SaveBackBufferPng(out)) status = tool::Fail("cannot write \"%s\"", out);
  }
  manager->EndFrame();
  for (Texture* t : {sky, flat, blend})
    if (t) list->Remove(t, true);
  manager->DestroyRenderContext(context);
  manager->FlushDeferredReleases();
  resources.instances->UnloadTypes(kRsCat_All, false);
  manager->FlushDeferredReleases();
  graphics.Close();
  resources.Stop();
  return status;
}

// The program's picture: RenderDemo with the demo settings, drawn once at 1280 x 720.
int DrawFrame(const char* root, bool text, const float* sun, const int* resize, uint64_t frame,
              const char* out) {
  // A null sun keeps the one from the settings file, and a null resize draws a single frame
  // without a device reset.
  Resources resources;
  resources.Start(root);
  Graphics graphics;
  // The program closes its uber shaders without the performance branches.
  if (!graphics.Open(true, 1280, 720, GraphicsManager::kFlag_OptimizedShaders)) {
    graphics.Close();
    resources.Stop();
    return tool::Fail("no OpenGL device");
  }
  GraphicsManager* manager = graphics.manager;
  int status = 0;
  if (FontManager* fonts = manager->GetFontManager()) {
    // The height is computed for the 720 lines the device was opened with.
    fonts->CreateFont(kFontStyle_Sans, "DebugFont", FontManager::DebugFontHeight(720));
    fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
  }
  {
    // The extra scope ends the demo before the fonts and the manager that it draws with are taken
    // down.
    RenderDemo demo;
    // The path is relative to the read root set by Resources::Start.
    if (!ReadRenderDemoFile("Demo/RenderDemo.txt", &demo)) {
      status = tool::Fail("no render demo settings under %s", root);
    } else {
      if (sun) {
        demo.Settings().sunYaw = sun[0];
        demo.Settings().sunPitch = sun[1];
      }
      demo.SetText(text);
      if (!demo.Init(manager)) status = tool::Fail("the render demo has no context");
    }
    if (!status && resize) {
      // A frame at the first size, then the device reset to the new one: fonts,
      // scratch targets and back-buffer textures must come through.
      manager->BeginFrame(demo.Context());
      demo.Draw(frame);
      manager->EndFrame();
      // Starts from the device's current settings so that only the size changes. The reset is made
      // between frames, after EndFrame.
      DeviceSettings settings = manager->DeviceRecord()->settings;
      settings.present.backBufferWidth = uint32_t(resize[0]);
      settings.present.backBufferHeight = uint32_t(resize[1]);
      if (!manager->ResetDevice(settings)) status = tool::Fail("the device was not reset");
      // Asked for again because the reset replaces the back buffer. The printed size shows whether
      // the new one took effect.
      const Texture* back = manager->BackBufferTexture();
      printf("reset to %ux%u: back buffer %ux%u fonts %d\n", uint32_t(resize[0]),
             uint32_t(resize[1]), back ? back->width : 0u, back ? back->height : 0u,
             manager->GetFontManager() ? manager->GetFontManager()->FontCount() : 0);
    }
    if (!status) {
      // Uses the same frame number as the frame before the reset, so the result can be compared
      // with a direct run of that frame.
      manager->BeginFrame(demo.Context());
      demo.Draw(frame);
      printf("frame %llu props %u text %s\n", static_cast<unsigned long long>(frame),
             demo.PropsDrawn(), text ? "on" : "off");
      if (out && !manager->SaveBackBufferPng(out)) status = tool::Fail("cannot write \"%s\"", out);
      manager->EndFrame();
    }
    demo.Release();
  }
  if (FontManager* fonts = manager->GetFontManager()) fonts->DestroyFonts();
  resources.instances->UnloadTypes(kRsCat_All, false);
  manager->FlushDeferredReleases();
  graphics.Close();
  resources.Stop();
  return status;
}

}  // namespace

// Picks the subcommand, reads its options and refuses bad values before any device or resource
// thread is started. An option that comes last without its value fails the i + 1 < argc test and
// ends as bad usage.
int main(int argc, char** argv) {
  tool::SetUsage("gfxdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  if (argc < 2) return tool::BadUsage();
  if (!strcmp(argv[1], "defaults")) {
    const char* root = ".";
    for (int i = 2; i < argc; ++i) {
      if (!strcmp(argv[i], "--read-root") && i + 1 < argc) root = argv[++i];
      else return tool::BadUsage();
    }
    if (!tool::CheckFolder(root)) return 1;
    tool::LogToStderr();
    return PrintDefaults(root);
  }
  if (!strcmp(argv[1], "frame")) {
    const char* out = nullptr;
    const char* root = ".";
    bool text = true;
    float sun[2];
    bool sunSet = false;
    // Held as a float only because ParseFloat fills it. Its limit of 1e6 is well within the whole
    // numbers a float can hold exactly.
    float frame = float(SceneGraph::kFirstFrameNumber + 1);
    int resize[2];
    bool resizeSet = false;
    for (int i = 2; i < argc; ++i) {
      if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
      else if (!strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
      else if (!strcmp(argv[i], "--no-text")) text = false;
      else if (!strcmp(argv[i], "--resize") && i + 1 < argc) {
        if (!ParseSize(argv[++i], &resize[0], &resize[1]))
          return tool::BadUsage("--resize takes WxH");
        resizeSet = true;
      } else if (!strcmp(argv[i], "--frame") && i + 1 < argc) {
        if (!ParseFloat(argv[++i], &frame) || frame < 0 || frame != std::floor(frame))
          return tool::BadUsage("--frame takes a frame number");
      } else if (!strcmp(argv[i], "--sun") && i + 1 < argc) {
        std::string v = argv[++i];
        // Splits at the first comma: "30,45" gives 30 and 45. With "30,45,1" the second part is
        // "45,1", which ParseFloat refuses.
        const size_t comma = v.find(',');
        if (comma == std::string::npos || !ParseFloat(v.substr(0, comma).c_str(), &sun[0]) ||
            !ParseFloat(v.substr(comma + 1).c_str(), &sun[1]))
          return tool::BadUsage("--sun takes YAW,PITCH in degrees");
        sunSet = true;
      } else {
        return tool::BadUsage();
      }
    }
    if (out && !tool::CheckOutputName(out, ".png")) return 1;
    if (!tool::CheckFolder(root)) return 1;
    tool::LogToStderr();
    return DrawFrame(root, text, sunSet ? sun : nullptr, resizeSet ? resize : nullptr,
                     uint64_t(frame), out);
  }
  if (!strcmp(argv[1], "text")) {
    const char* text = nullptr;
    int style = -1;
    float height = 0;
    for (int i = 2; i < argc; ++i) {
      if (!strcmp(argv[i], "--font") && i + 1 < argc) {
        const char* f = argv[++i];
        // An unknown font name gives -2 and a missing option leaves -1, so the single style < 0
        // test below catches both.
        style = !strcmp(f, "Debug") ? kFontStyle_Sans : !strcmp(f, "Mono") ? kFontStyle_Mono : -2;
      } else if (!strcmp(argv[i], "--height") && i + 1 < argc) {
        if (!ParseFloat(argv[++i], &height) || height < 1 || height > 256 ||
            height != std::floor(height))
          return tool::BadUsage("--height takes 1 to 256");
      } else if (!text && argv[i][0] != '-') {
        text = argv[i];
      } else {
        return tool::BadUsage();
      }
    }
    if (!text || style < 0 || height < 1)
      return tool::BadUsage("text needs STRING --font Debug|Mono --height H");
    tool::LogToStderr();
    return PrintText(text, style, int(height));
  }
  if (!strcmp(argv[1], "post")) {
    if (argc < 3 || argv[2][0] == '-') return tool::BadUsage("post needs a STEP");
    const char* root = ".";
    const char* out = nullptr;
    for (int i = 3; i < argc; ++i) {
      if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
      else if (!strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
      else return tool::BadUsage();
    }
    return DrawPost(root, argv[2], out);
  }
  if (!strcmp(argv[1], "blit") || !strcmp(argv[1], "cubemap")) {
    // The two commands that reach this point differ in their first letter. --size and --levels are
    // recognised only for cubemap, so blit treats them as bad usage.
    const bool cube = argv[1][0] == 'c';
    const char* out = nullptr;
    const char* root = ".";
    float size = 64, levels = 1;
    for (int i = 2; i < argc; ++i) {
      if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
      else if (!strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
      else if (cube && !strcmp(argv[i], "--size") && i + 1 < argc) {
        if (!ParseFloat(argv[++i], &size) || size < 4 || size > 512 || size != std::floor(size))
          return tool::BadUsage("--size takes 4 to 512");
      } else if (cube && !strcmp(argv[i], "--levels") && i + 1 < argc) {
        if (!ParseFloat(argv[++i], &levels) || levels < 1 || levels > 10 ||
            levels != std::floor(levels))
          return tool::BadUsage("--levels takes 1 to 10");
      } else {
        return tool::BadUsage();
      }
    }
    if (out && !tool::CheckOutputName(out, ".png")) return 1;
    if (!tool::CheckFolder(root)) return 1;
    tool::LogToStderr();
    return cube ? DrawCubeMap(root, int(size), int(levels), out) : DrawBlits(root, out);
  }
  if (strcmp(argv[1], "mesh") != 0) return tool::BadUsage("unknown command");
  Options o;
  for (int i = 2; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    const char* a = argv[i];
    if (!strcmp(a, "--root") && hasValue) o.root = argv[++i];
    else if (!strcmp(a, "--out") && hasValue) o.out = argv[++i];
    else if (!strcmp(a, "--lod") && hasValue) {
      float v;
      if (!ParseFloat(argv[++i], &v) || v < 0 || v > 4 || v != std::floor(v))
        return tool::BadUsage("--lod takes 0 to 4");
      o.lod = uint32_t(v);
    } else if (!strcmp(a, "--device") && hasValue) {
      const char* d = argv[++i];
      if (!strcmp(d, "gl")) o.gl = true;
      else if (!strcmp(d, "recording")) o.gl = false;
      else return tool::BadUsage("--device takes recording or gl");
    } else if (!strcmp(a, "--size") && hasValue) {
      if (!ParseSize(argv[++i], &o.width, &o.height)) return tool::BadUsage("--size takes WxH");
    } else if (!strcmp(a, "--yaw") && hasValue) {
      if (!ParseFloat(argv[++i], &o.yaw)) return tool::BadUsage("--yaw takes degrees");
    } else if (!strcmp(a, "--pitch") && hasValue) {
      if (!ParseFloat(argv[++i], &o.pitch)) return tool::BadUsage("--pitch takes degrees");
    } else if (!strcmp(a, "--bend") && hasValue) {
      if (!ParseFloat(argv[++i], &o.bend)) return tool::BadUsage("--bend takes degrees");
      o.bendSet = true;
    } else if (!strcmp(a, "--instances") && hasValue) {
      float v;
      if (!ParseFloat(argv[++i], &v) || v < 1 || v > 1024 || v != std::floor(v))
        return tool::BadUsage("--instances takes 1 to 1024");
      o.instances = uint32_t(v);
    } else if (a[0] == '-' || o.name) {
      return tool::BadUsage();
    } else {
      o.name = a;
    }
  }
  if (!o.name) return tool::BadUsage("mesh needs a mesh set name");
  // The recording device renders no pixels, so there would be no picture to save.
  if (o.out && !o.gl) return tool::BadUsage("--out needs --device gl");
  if (o.out && !tool::CheckOutputName(o.out, ".png")) return 1;
  if (!tool::CheckFolder(o.root)) return 1;
  tool::LogToStderr();
  return DrawMeshSet(o);
}
