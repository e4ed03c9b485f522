#pragma once
// The program's picture until the render passes draw the level: the demo props lit by
// the sun and sky light of data/Demo/RenderDemo.txt, with two lines of debug text.
// gfxdemo frame draws it with the same code. Settings are read on any thread; the
// picture is drawn on the thread that owns the device.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Array.h"
#include "core/String.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsHandle.h"
#include "world/level/RSALight.h"

class GraphicsManager;
class Mesh;
class MeshSet;
class Material;
class RenderContext;

// A prop: a mesh set by name, placed by position, a turn about y (degrees) and a scale.
struct RenderDemoProp {
  REFLECT_DECLARE_STRUCT(RenderDemoProp)

 public:
  String meshSet;
  vec3 position{0.0f, 0.0f, 0.0f};
  float yaw = 0.0f;
  float scale = 1.0f;
};

class RenderDemoSettings : public RTTIObject {
  RTTI_DECLARE_CLASS(RenderDemoSettings)

 public:
  vec3 cameraPosition{0.0f, 3.0f, 9.0f};
  vec3 cameraTarget{0.0f, 1.0f, 0.0f};
  float fieldOfView = 45.0f;  // degrees, vertical
  // The sun's travel: SphericalToCartesian's yaw and pitch (90 straight down).
  float sunYaw = 0.0f;
  float sunPitch = 45.0f;
  RSALight sunLight;
  RSALight skyLight;
  Array<RenderDemoProp> props{kMem_Object};
};

class RenderDemo {
 public:
  static constexpr uint32_t kClearColour = 0xFF203040u;

  RenderDemo() = default;
  ~RenderDemo();
  RenderDemo(const RenderDemo&) = delete;
  RenderDemo& operator=(const RenderDemo&) = delete;

  // Reads the settings text (`name` for messages). Unknown attributes are skipped; a
  // value that is not finite is refused with an error naming it and its default
  // kept. False, with an error, when the text is no settings at all.
  bool ReadSettings(const char* name, std::string_view text);
  RenderDemoSettings& Settings() { return m_settings; }

  // Loads the props' mesh sets through the resource system (a missing one is named
  // once and left out) and makes the context the picture is drawn through.
  bool Init(GraphicsManager* manager);
  // Lets the sets, their textures, the context and the settings go; before the device.
  void Release();

  // Clears to kClearColour, draws the props, then "Talvek" in DebugFont and "frame N"
  // in MonoFont from (16, 16) into the bound render target, whose size sets the view's
  // aspect. The picture depends on the frame number only.
  void Draw(uint64_t frame);
  void SetText(bool on) { m_text = on; }
  RenderContext* Context() const { return m_context; }
  uint32_t PropsDrawn() const { return m_propsDrawn; }

 private:
  struct Loaded {
    const MeshSet* set = nullptr;
    RsHandle handle = kRsNullHandle;
    uint32_t prop = 0;
  };
  void ReleaseObjects();

  RenderDemoSettings m_settings;
  GraphicsManager* m_manager = nullptr;
  RenderContext* m_context = nullptr;
  std::vector<Loaded> m_loaded;
  std::vector<RsHandle> m_textures;  // loaded here and let go at release
  uint32_t m_propsDrawn = 0;
  bool m_text = true;
};

// Registers the settings' classes and makes their attribute lists (once; the program
// does it before it counts its blocks).
void RegisterRenderDemoTypes();

// Reads the file under the read root into the demo; false (logged) when it is missing
// or is no settings.
bool ReadRenderDemoFile(const char* path, RenderDemo* demo);
