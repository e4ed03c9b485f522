/*
 * Draws a small fixed scene described by a text file: a camera, a sun, a sky light and a list of
 * props. ReadSettings checks the values and stores them, Init loads the props' mesh sets and
 * textures and makes a render context, and Draw renders one frame from both. The loaded entries
 * refer to props by index into the settings, so Init has to run again after the settings are read
 * anew. Release must come while the graphics manager is still alive, since it destroys the context
 * through it.
 */
#include "scene/RenderDemo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/math/Mat4.h"
#include "core/math/Spherical.h"
#include "gfx/FontManager.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "reflect/MathText.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "resources/FileSystem.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"

REFLECT_DEFINE_STRUCT(RenderDemoProp, "struct RenderDemoProp")

void RenderDemoProp::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RenderDemoProp, meshSet, "MeshSet");
  REFLECT_MEMBER(list, RenderDemoProp, position, "Position");
  REFLECT_MEMBER(list, RenderDemoProp, yaw, "Yaw");
  REFLECT_MEMBER(list, RenderDemoProp, scale, "Scale");
}

RTTI_DEFINE_CLASS(RenderDemoSettings, RTTIObject, kMem_Object)

void RenderDemoSettings::DeclareAttributes(AttributeList& list) {
  using S = RenderDemoSettings;
  // ReadSettings repeats these attribute names in its log lines, so a rename has to be made in
  // both places.
  REFLECT_MEMBER(list, S, cameraPosition, "CameraPosition");
  REFLECT_MEMBER(list, S, cameraTarget, "CameraTarget");
  REFLECT_MEMBER(list, S, fieldOfView, "FieldOfView");
  REFLECT_MEMBER(list, S, sunYaw, "SunYaw");
  REFLECT_MEMBER(list, S, sunPitch, "SunPitch");
  REFLECT_MEMBER(list, S, sunLight, "SunLight");
  REFLECT_MEMBER(list, S, skyLight, "SkyLight");
  REFLECT_MEMBER(list, S, props, "Props");
}

namespace {

const RTTIClassEntry kRenderDemoClasses[] = {RTTI_CLASS_ENTRY(RenderDemoSettings)};

bool Finite(const vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Keeps the default in place of a value that is not finite, naming it.
template <typename T>
void Keep(T& value, const T& fallback, bool finite, const char* file, const char* attribute) {
  if (finite) return;
  LOG_ERROR(kLogCh_Render, "%s: \"%s\" is not finite; its default is kept", file, attribute);
  value = fallback;
}

// Checks the three parts separately, so a bad colour does not cost the light a good intensity. The
// fallbacks are those of a default RSALight. The name buffer is reused, as Keep needs the text
// only during the call.
void KeepLight(RSALight& light, const char* file, const char* attribute) {
  const RSALight fallback;
  char name[64];
  snprintf(name, sizeof name, "%s.Color", attribute);
  Keep(light.color, fallback.color, Finite(light.color), file, name);
  snprintf(name, sizeof name, "%s.Intensity", attribute);
  Keep(light.intensity, fallback.intensity, std::isfinite(light.intensity), file, name);
  snprintf(name, sizeof name, "%s.SpecularIntensity", attribute);
  Keep(light.specularIntensity, fallback.specularIntensity, std::isfinite(light.specularIntensity),
       file, name);
}

}  // namespace

void RegisterRenderDemoTypes() {
  static const bool registered = RegisterClasses("renderdemo", kRenderDemoClasses);
  (void)registered;
  // The attribute lists live as long as the process; they are made here, up front.
  RenderDemoSettings::GetAttributes();
  RenderDemoProp::GetAttributes();
  RSALight::GetAttributes();
  // Reading the props' sets and materials makes theirs.
  LODData::GetAttributes();
  MeshSet::GetAttributes();
  Material::GetAttributes();
}

RenderDemo::~RenderDemo() { Release(); }

// Parses into a local object, so text that cannot be read leaves the current settings as they
// were. A single bad number does not fail the read; it is logged and replaced by its default.
bool RenderDemo::ReadSettings(const char* name, std::string_view text) {
  RegisterRenderDemoTypes();
  RenderDemoSettings read;
  TextInputDataStream in(text.data(), uint32_t(text.size()));
  RTTIObject* target = &read;
  // Both tests count: a read that returns true but leaves the stream in error is refused too.
  if (!ReadObject(in, target) || in.HasError()) {
    LOG_ERROR(kLogCh_Render, "%s: not render demo settings (line %d)", name, int(in.GetLine()));
    return false;
  }
  const RenderDemoSettings d;
  Keep(read.cameraPosition, d.cameraPosition, Finite(read.cameraPosition), name, "CameraPosition");
  Keep(read.cameraTarget, d.cameraTarget, Finite(read.cameraTarget), name, "CameraTarget");
  // The angle must also lie strictly between 1 and 179, so 0, 1 and 179 all fall back to the
  // default, just as a NaN does.
  Keep(read.fieldOfView, d.fieldOfView,
       std::isfinite(read.fieldOfView) && read.fieldOfView > 1.f && read.fieldOfView < 179.f, name,
       "FieldOfView");
  Keep(read.sunYaw, d.sunYaw, std::isfinite(read.sunYaw), name, "SunYaw");
  Keep(read.sunPitch, d.sunPitch, std::isfinite(read.sunPitch), name, "SunPitch");
  KeepLight(read.sunLight, name, "SunLight");
  KeepLight(read.skyLight, name, "SkyLight");
  // Props have their defaults spelled out here: the origin, no turn, scale 1. Only finiteness is
  // tested, so a zero or negative scale is kept.
  for (RenderDemoProp& p : read.props) {
    // A long mesh set name is cut to fit, which shortens the log text only.
    char attribute[96];
    snprintf(attribute, sizeof attribute, "Props \"%s\".Position", p.meshSet.CStr());
    Keep(p.position, vec3{0, 0, 0}, Finite(p.position), name, attribute);
    snprintf(attribute, sizeof attribute, "Props \"%s\".Yaw", p.meshSet.CStr());
    Keep(p.yaw, 0.f, std::isfinite(p.yaw), name, attribute);
    snprintf(attribute, sizeof attribute, "Props \"%s\".Scale", p.meshSet.CStr());
    Keep(p.scale, 1.f, std::isfinite(p.scale), name, attribute);
  }
  m_settings.cameraPosition = read.cameraPosition;
  m_settings.cameraTarget = read.cameraTarget;
  m_settings.fieldOfView = read.fieldOfView;
  m_settings.sunYaw = read.sunYaw;
  m_settings.sunPitch = read.sunPitch;
  m_settings.sunLight = read.sunLight;
  m_settings.skyLight = read.skyLight;
  // Emptied first, so a second read replaces the props and does not add to them. Entries loaded by
  // an earlier Init still hold indices into the old list.
  m_settings.props.Clear();
  for (const RenderDemoProp& p : read.props) m_settings.props.Add(p);
  return true;
}

// Can be called again; each call starts from nothing loaded. A prop that cannot be loaded is
// logged and skipped, so the result is false only without a manager or a render context.
bool RenderDemo::Init(GraphicsManager* manager) {
  // Must precede the assignment below: the old context has to be destroyed by the manager that
  // created it.
  ReleaseObjects();
  m_manager = manager;
  if (!manager) return false;
  const Rs_Descriptor* type = MeshSetDescriptor();
  for (uint32_t i = 0; i < m_settings.props.Count(); ++i) {
    const char* name = m_settings.props[i].meshSet.CStr();
    RsHandle handle = kRsNullHandle;
    // An empty name leaves the null handle, so the prop ends up in the missing branch below.
    if (name && *name) rs_ref::FromName(&handle, name, type);
    void* object = RsHandleIsValid(handle) ? rs_ref::Load(handle, type) : nullptr;
    const auto* set = static_cast<const MeshSet*>(object);
    // Draw uses level 0 alone, so a set needs at least that level and its mesh.
    if (!set || !set->m_levelCount || !set->m_levels[0].mesh.Get()) {
      LOG_ERROR(kLogCh_Render, "Render demo: mesh set \"%s\" is missing; the prop is left out",
                name ? name : "");
      // A set that loaded but is unusable does not enter m_loaded, so ReleaseObjects would not see
      // it; it is unloaded here.
      if (object) rs_ref::Unload(handle, type);
      continue;
    }
    // Keeps the prop's own index, because skipped props make the two lists differ: with props 0,
    // 1, 2 and 1 missing, the entries hold 0 and 2.
    m_loaded.push_back(Loaded{set, handle, i});
    // The picture depends on the frame number only: it waits for the props' textures.
    for (const RsRef<Material>& ref : set->m_levels[0].materials) {
      const Material* m = ref.Get();
      for (uint32_t k = 0; m && k < kMatTex_Count; ++k) {
        const RsRef<Texture>& t = m->m_textures[k];
        // Textures that are already loaded are not recorded, so ReleaseObjects unloads only the
        // ones loaded here.
        if (t.IsNull() || t.IsLoaded()) continue;
        const RsHandle h = t.GetHandle();
        if (rs_ref::Load(h, RsRef<Texture>::Descriptor())) m_textures.push_back(h);
      }
    }
  }
  m_context = manager->CreateRenderContext();
  return m_context != nullptr;
}

// Also drops the props, so ReadSettings has to run again before another Init has anything to load.
// The camera and light values stay.
void RenderDemo::Release() {
  ReleaseObjects();
  // The settings' storage too: the program counts its blocks at exit.
  m_settings.props.Clear();
  m_settings.props.SetCapacityExact(0);
}

void RenderDemo::ReleaseObjects() {
  for (RsHandle h : m_textures) rs_ref::Unload(h, RsRef<Texture>::Descriptor());
  m_textures.clear();
  // The sets go now even when others name them (prototypes do): their meshes' buffers
  // live on this device, which may go before the resource system.
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // Two props naming the same set give two entries with one handle. The loaded test skips the
  // second, since the first has already removed the instance.
  for (const Loaded& l : m_loaded)
    if (instances && rs_ref::Loaded(l.handle))
      instances->UnloadInstance(RsHandleIndex(l.handle), MeshSetDescriptor(), false, false, false);
  m_loaded.clear();
  if (m_manager && m_context) m_manager->DestroyRenderContext(m_context);
  // Makes Draw return early until Init succeeds again, although m_manager keeps its value.
  m_context = nullptr;
}

void RenderDemo::Draw(uint64_t frame) {
  // Reset ahead of the early returns, so a frame that could not be drawn counts zero props.
  m_propsDrawn = 0;
  if (!m_manager || !m_context) return;
  pgpu::Device* device = m_manager->GetDevice();
  if (!device) return;
  RenderContext* context = m_context;
  // Without a bound target the back buffer sets the aspect ratio; with neither, 1 × 1 keeps the
  // division below defined.
  const Texture* target =
      context->targets[0] ? context->targets[0] : m_manager->BackBufferTexture();
  const float width = target ? float(target->width) : 1.f;
  const float height = target ? float(target->height) : 1.f;
  device->Clear(0, nullptr, pgpu::kClear_Target | pgpu::kClear_ZBuffer, kClearColour, 1.f, 0);

  const RenderDemoSettings& s = m_settings;
  SceneFrameValues values;
  const vec3 eye = s.cameraPosition;
  mat4 translate = mat4::kIdentity;
  // World positions are first moved so that the eye is the origin, with the translation in the
  // last row as for row vectors. With the eye at (10, 2, 0), the point (12, 2, 5) becomes (2, 0,
  // 5).
  translate.SetRow(3, vec4{-eye.x, -eye.y, -eye.z, 1});
  memcpy(values.worldToCamWorld, translate.m, sizeof values.worldToCamWorld);
  mat4 view, projection, toProject;
  const vec3 ahead{s.cameraTarget.x - eye.x, s.cameraTarget.y - eye.y, s.cameraTarget.z - eye.z};
  // The view looks from the origin, as the translation above has already taken the eye out; using
  // the eye here as well would subtract it twice.
  mat4::MakeLookAt(vec3{0, 0, 0}, ahead, vec3{0, 1, 0}, view);
  // Geometry nearer than 0.1 or farther than 200 units along the view is clipped.
  mat4::MakePerspective(projection, s.fieldOfView, width / height, 0.1f, 200.f);
  matrix::Multiply(toProject, view, projection);
  memcpy(values.camWorldToProject, toProject.m, sizeof values.camWorldToProject);
  memcpy(values.cameraPosition, &eye.x, sizeof values.cameraPosition);
  // The light travels along the sun's direction; the shaders want the way back to it.
  vec3 travel;
  SphericalToCartesian(vec3{1.f, s.sunYaw, s.sunPitch}, travel);
  values.sunDirection[0] = -travel.x;
  values.sunDirection[1] = -travel.y;
  values.sunDirection[2] = -travel.z;
  const RSALight& sun = s.sunLight;
  const RSALight& sky = s.skyLight;
  // Diffuse and specular share the sun's colour but scale it separately: colour 0.5 with intensity
  // 4 and specular intensity 1 gives 2 and 0.5. The sky colour goes in unscaled, its intensity
  // being passed by itself below. Rim light and fog colour are set to black.
  for (int k = 0; k < 3; ++k) {
    values.lighting.sunDiffuse[k] = (&sun.color.x)[k] * sun.intensity;
    values.lighting.sunSpecular[k] = (&sun.color.x)[k] * sun.specularIntensity;
    values.lighting.sky[k] = (&sky.color.x)[k];
    values.lighting.rimLight[k] = 0.f;
    values.fogColor[k] = 0.f;
  }
  values.lighting.skyIntensity = sky.intensity;
  values.passMask = 0xFFFFFFFFu;
  // Set once, ahead of the props, which all share these values.
  context->SetFrameValues(values);

  for (const Loaded& l : m_loaded) {
    const RenderDemoProp& prop = s.props[l.prop];
    const LODData& level = l.set->m_levels[0];
    const Mesh* mesh = level.mesh.Get();
    if (!mesh) continue;
    MeshDrawParams params;
    const float a = prop.yaw * 3.14159265358979f / 180.f;
    // The scale is folded into the sine and cosine, so the matrix below holds a turn about y and a
    // uniform scale in one. At yaw 90 and scale 2, c is 0 and n is 2: local +x lands on (0, 0, -2)
    // and local +z on (2, 0, 0). The position sits in the last row and is not scaled.
    const float c = std::cos(a) * prop.scale, n = std::sin(a) * prop.scale;
    const float model[16] = {c,
                             0,
                             -n,
                             0,
                             0,
                             prop.scale,
                             0,
                             0,
                             n,
                             0,
                             c,
                             0,
                             prop.position.x,
                             prop.position.y,
                             prop.position.z,
                             1};
    memcpy(params.model, model, sizeof model);
    // The same matrix as the current one, so a prop shows no movement between frames.
    memcpy(params.previousModel, model, sizeof model);
    // Each material is added whatever it resolves to, so the positions match the level's own list.
    for (uint32_t i = 0; i < level.materials.Count(); ++i)
      params.materials.Add(level.materials[i].Get());
    context->DrawMesh(mesh, params);
    ++m_propsDrawn;
  }

  FontManager* fonts = m_manager->GetFontManager();
  if (!m_text || !fonts) return;
  Font* title = fonts->FindFont("DebugFont");
  Font* mono = fonts->FindFont("MonoFont");
  float y = 16.f;
  if (title) {
    title->DrawText(16.f, y, 0xFFFFFFFFu, "Talvek");
    // Advances only when the title was drawn; without that font the frame line takes its place at
    // 16.
    y += float(title->LineHeight());
  }
  if (mono) {
    // Large enough for the longest number: 6 characters, up to 20 digits and the terminator make
    // 27.
    char line[32];
    snprintf(line, sizeof line, "frame %llu", static_cast<unsigned long long>(frame));
    mono->DrawText(16.f, y, 0xFFFFE080u, line);
  }
  fonts->Flush(context);
}

// The path is taken relative to the file system's read root, or as it stands when there is none.
// False means the file could not be opened or ReadSettings refused its text.
bool ReadRenderDemoFile(const char* path, RenderDemo* demo) {
  std::string full = FileSystem::ReadRoot() ? FileSystem::ReadRoot() : "";
  if (!full.empty() && full.back() != '/') full += '/';
  full += path;
  FILE* f = fopen(full.c_str(), "rb");
  if (!f) {
    LOG_ERROR(kLogCh_Render, "Render demo settings \"%s\" cannot be read", full.c_str());
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t n;
  // Caps the text at 1 MiB. With full blocks, 256 of 4096 bytes reach 1048576; the next one is
  // read but not appended, and the text gathered so far is parsed.
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20))
    text.append(buffer, n);
  fclose(f);
  return demo->ReadSettings(path, text);
}
