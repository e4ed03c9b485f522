// camdemo shake FILE --distances LIST: starts the shake of FILE (a camera shake's
// attribute text, "{Strength=1;...}") at a source on one camera at each of the
// distances, printing the rumble each camera's player would get, then every
// 1/30 s each camera's shake weight and view offset, until every shake ended.
// camdemo debug FILE: feeds the timeline of FILE to a first-person camera and a
// model viewer, printing both placements after every frame that changed.
// Timeline lines: "FRAME key NAME down|up [shift|ctrl|alt]", "FRAME mouse X Y",
// "FRAME button N down|up", "FRAME wheel up|down"; "#" starts a comment.
// camdemo follow SCRIPT: a walker in world 0 (with physics) and its chase camera,
// driven by SCRIPT's commands (see FollowScript.h); every 1/30 s tick prints
// "t T cam X Y Z sph R A E framed X Y Z fov V hit 0|1 hint -|on|target".
// Bad files: "FILE:LINE: reason" and exit status 2.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FollowScript.h"
#include "ToolCli.h"
#include "camera/CameraManager.h"
#include "camera/CameraRegistration.h"
#include "camera/CameraSettings.h"
#include "camera/CameraShakeData.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "camera/CoDebugCameraController.h"
#include "camera/CoGameCameraController.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "core/Log.h"
#include "core/math/Euler.h"
#include "core/math/Random.h"
#include "input/InputCodes.h"
#include "input/InputEvent.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

const char kUsage[] =
    "Usage: camdemo shake FILE --distances LIST | camdemo debug FILE | camdemo follow SCRIPT\n"
    "  shake   starts FILE's camera shake at cameras LIST (comma-separated metres) away\n"
    "  debug   feeds FILE's input timeline to a first-person camera and a model viewer\n"
    "  follow  runs SCRIPT's walker and its chase camera, one line a 1/30 s tick\n"
    "Example: camdemo shake data/Demo/Camera/shake.txt --distances 0,5,10,15\n";

// One step in seconds, shared by the shake, debug and follow loops.
constexpr float kFrame = 1.0f / 30.0f;

// The shake text is read as this holder's one field.
class ShakeFile : public RTTIObject {
  RTTI_DECLARE_CLASS(ShakeFile)

 public:
  CameraShakeData m_shake;
};

class DemoShaker : public CoCameraController {
 public:
  bool AllowsShake() const override { return true; }
};

}  // namespace

RTTI_DEFINE_CLASS(ShakeFile, RTTIObject, kMem_Object)
void ShakeFile::DeclareAttributes(AttributeList& list) {
  // The name "Shake" must match the key that Shake() writes around the file's text before reading
  // it.
  REFLECT_MEMBER(list, ShakeFile, m_shake, "Shake");
}

namespace {

const RTTIClassEntry kDemoClasses[] = {RTTI_CLASS_ENTRY(ShakeFile)};

// Prints the place and reason and returns exit status 2, so a command can return the call itself.
// A main input file that cannot be read gives 1 instead.
int BadFile(const char* file, int line, const char* reason) {
  fprintf(stderr, "%s:%d: %s\n", file, line, reason);
  return 2;
}

// The first warning or error the reader logs: its text and the line it names.
struct FirstError {
  int line = 0;
  std::string text;
  static void Listen(void* user, int channel, int level, const char* text) {
    (void)channel;
    // user is the FirstError that was passed to AddListener along with this function.
    auto* self = static_cast<FirstError*>(user);
    // Lower levels are more severe, so this lets warnings and errors through. A text that is
    // already filled in marks the first message as taken, and later ones are dropped.
    if (level > kLogLevel_Warn || !self->text.empty()) return;
    // Without the level and channel in front.
    const char* colon = strstr(text, ": ");
    self->text = colon ? colon + 2 : text;
    if (const char* at = strstr(text, "(line ")) self->line = atoi(at + 6);
    const size_t cut = self->text.find(" (line ");
    if (cut != std::string::npos) self->text.resize(cut);
  }
};

// Each command calls this before Setup; Shake and Follow also read their object text between the
// two, with the classes already registered.
void RegisterTypes() {
  InitCameraGlobals();
  RegisterClasses("camdemo", kDemoClasses);
}

// Builds the worlds and gives the presentation random numbers a fixed seed, so their sequence does
// not differ from run to run. Every failure return in the three commands comes before this call,
// so each path that gets past it reaches Shutdown.
void Setup() {
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  Random::Presentation().Seed(1);
}

// Values that would round to zero at three decimals become plain 0, so -0.0003 prints as 0.000 and
// not as -0.000.
float Clean(float v) { return std::fabs(v) < 0.0005f ? 0.0f : v; }

int Shake(const char* file, const char* list) {
  std::string text;
  if (!tool::ReadInputFile(file, &text)) return 1;
  std::vector<float> distances;
  // strtof stops at the comma and p moves past it: "0,5" gives 0, then 5. An empty item, as in
  // "5,,10", leaves end at p and is refused.
  for (const char* p = list; *p;) {
    char* end = nullptr;
    const float d = strtof(p, &end);
    if (end == p || !std::isfinite(d) || d < 0.0f || (*end && *end != ','))
      return tool::BadUsage("--distances takes comma-separated distances of 0 or more");
    distances.push_back(d);
    p = *end ? end + 1 : end;
  }
  // Only an empty LIST gets here, since any other text either adds a distance or returns from the
  // loop.
  if (distances.empty()) return tool::BadUsage("--distances takes at least one distance");
  RegisterTypes();
  // On line 1 with the file's first line, so lines keep their numbers.
  const std::string wrapped = "ShakeFile{Shake=" + text + "\n;}";
  ShakeFile holder;
  TextInputDataStream in(wrapped.c_str(), uint32_t(wrapped.size()));
  RTTIObject* target = &holder;
  FirstError first;
  // The listener holds the address of a local, so it is attached just around the read and removed
  // before any return. RemoveListener takes the two arguments in the opposite order.
  Log::Get().AddListener(&FirstError::Listen, &first);
  const bool read = ReadObject(in, target) && !in.HasError();
  Log::Get().RemoveListener(&first, &FirstError::Listen);
  // Prefers the line and text of the first logged message; without them it falls back to the
  // stream's current line and a general reason.
  if (!read)
    return BadFile(file, first.line ? first.line : in.GetLine(),
                   first.text.empty() ? "not a camera shake's attribute text" : first.text.c_str());
  const CameraShakeData& data = holder.m_shake;
  if (!data.IsFinite()) return BadFile(file, in.GetLine(), "a value is not finite");
  Setup();

  SimWorld* world = SimulationManager::Instance().GetWorld(2);
  std::vector<DemoShaker*> shakers;
  for (float d : distances) {
    Entity* entity = Entity::Create(Name("Camera"), world);
    auto* camera = new (kMem_Entity) CoCamera();
    auto* shaker = new (kMem_Entity) DemoShaker();
    entity->AddComponent(camera);
    entity->AddComponent(shaker);
    // The shake starts at the origin, so moving the camera d along z makes its distance from the
    // source exactly d.
    camera->SetWorldPosition({0.0f, 0.0f, d});
    CameraShake* shake = shaker->StartShakeAt(data, {0.0f, 0.0f, 0.0f});
    if (shake && shake->data.m_controllerRumble.IsPlayable()) {
      const RumbleData& r = shake->data.m_controllerRumble;
      printf("rumble d %g low %.3f high %.3f duration %.3f\n", double(d),
             double(r.m_lowFrequencyStrength), double(r.m_highFrequencyStrength),
             double(r.m_duration));
    }
    // Added even when StartShakeAt gave null, because the loop below pairs shakers[i] with
    // distances[i].
    shakers.push_back(shaker);
  }
  // At most 1800 steps, or 60 seconds, so a shake that does not end cannot keep the tool running.
  for (int frame = 1; frame <= 30 * 60; ++frame) {
    bool running = false;
    for (size_t i = 0; i < shakers.size(); ++i) {
      DemoShaker* s = shakers[i];
      // A finished camera prints nothing more. When all are finished, running stays false and the
      // loop ends early.
      if (s->GetShakeCount() == 0) continue;
      // Time advances before anything is read, so the first line shows the state at t 0.033, not
      // at 0.
      s->UpdateShakes(kFrame);
      running = true;
      vec3 move;
      quat turn;
      s->ComputeShakeOffset(move, turn);
      Euler angles;
      quat::ToEuler(turn, angles);
      // A negative index means there is no dominant shake. It prints as weight 0 and is kept away
      // from GetShake, where the cast would turn -1 into 4294967295.
      const int dominant = s->GetDominantShake();
      const float weight = dominant < 0
                               ? 0.0f
                               : CameraShakeStrength(s->GetShake(uint32_t(dominant))->data,
                                                     s->GetShake(uint32_t(dominant))->elapsed);
      printf("t %.3f d %g weight %.3f move %.3f %.3f %.3f turn %.3f %.3f %.3f\n",
             double(float(frame) * kFrame), double(distances[i]), double(Clean(weight)),
             double(Clean(move.x)), double(Clean(move.y)), double(Clean(move.z)),
             double(Clean(angles.x)), double(Clean(angles.y)), double(Clean(angles.z)));
    }
    if (!running) break;
  }
  SimulationManager::Instance().Shutdown();
  return 0;
}

struct TimelineEvent {
  int frame;
  InputEvent event;
};

// One timeline line into an event; the reason when it is not one.
const char* ParseTimelineLine(const char* line, TimelineEvent* out) {
  char verb[16] = {}, a[64] = {}, b[16] = {}, c[16] = {};
  int frame = 0;
  // Each width is one less than its buffer, which leaves room for the terminator. n counts the
  // fields that were read, and the verbs test it: key takes 4 or 5, mouse and button 4, wheel 3.
  const int n = sscanf(line, "%d %15s %63s %15s %15s", &frame, verb, a, b, c);
  if (n < 3 || frame < 0 || frame > 1000000) return "expected FRAME VERB ...";
  InputEvent& e = out->event;
  e = InputEvent{};
  out->frame = frame;
  // Any word other than "down" or "up" gives false and leaves the transition as it was.
  auto pressed = [](const char* word, int32_t* transition) {
    if (!strcmp(word, "down")) *transition = kTransition_Pressed;
    else if (!strcmp(word, "up")) *transition = kTransition_Released;
    else return false;
    return true;
  };
  if (!strcmp(verb, "key")) {
    e.deviceKind = kInputDevice_Keyboard;
    e.type = kInputEvent_Button;
    if (!FindKeyByName(a, &e.code)) return "unknown key name";
    if (n < 4 || !pressed(b, &e.transition)) return "expected down or up";
    if (n == 5) {
      if (!strcmp(c, "shift")) e.shift = 1;
      else if (!strcmp(c, "ctrl")) e.ctrl = 1;
      else if (!strcmp(c, "alt")) e.alt = 1;
      else return "expected shift, ctrl or alt";
    }
    return nullptr;
  }
  // Every verb from here on belongs to the mouse. Debug relies on this device kind to fill in the
  // pointer position.
  e.deviceKind = kInputDevice_Mouse;
  if (!strcmp(verb, "mouse")) {
    char* end = nullptr;
    e.type = kInputEvent_Axis;
    e.code = kINPUT_MouseMove;
    e.value[0] = strtof(a, &end);
    // With no Y word b is empty, and strtof would read it as 0 without complaint, so the count is
    // checked before b is parsed.
    if (*end || n < 4) return "expected X Y";
    e.value[1] = strtof(b, &end);
    if (*end || !std::isfinite(e.value[0]) || !std::isfinite(e.value[1]))
      return "expected finite X Y";
    return n == 4 ? nullptr : "too many words";
  }
  if (!strcmp(verb, "button")) {
    char* end = nullptr;
    const long button = strtol(a, &end, 10);
    // The number is added to kINPUT_MouseButton0 below, so the range keeps the code among five
    // consecutive values: button 2 becomes kINPUT_MouseButton0 + 2.
    if (*end || button < 0 || button > 4) return "expected a button 0 to 4";
    e.type = kInputEvent_Button;
    e.code = kINPUT_MouseButton0 + int32_t(button);
    if (n != 4 || !pressed(b, &e.transition)) return "expected down or up";
    return nullptr;
  }
  if (!strcmp(verb, "wheel")) {
    e.type = kInputEvent_Wheel;
    // A wheel step is sent as a press alone; no release follows it.
    e.transition = kTransition_Pressed;
    if (!strcmp(a, "up")) e.code = kINPUT_MouseWheelUp;
    else if (!strcmp(a, "down")) e.code = kINPUT_MouseWheelDown;
    else return "expected up or down";
    return n == 3 ? nullptr : "too many words";
  }
  return "unknown verb";
}

void PrintPlacement(int frame, const char* name, CoCamera* camera) {
  const vec3 p = camera->GetWorldPosition(), f = camera->GetWorldForward();
  printf("frame %d %s pos %.3f %.3f %.3f fwd %.3f %.3f %.3f\n", frame, name, double(Clean(p.x)),
         double(Clean(p.y)), double(Clean(p.z)), double(Clean(f.x)), double(Clean(f.y)),
         double(Clean(f.z)));
}

int Debug(const char* file) {
  std::string text;
  if (!tool::ReadInputFile(file, &text)) return 1;
  // Parsing a key line looks its name up, so the table is built before the first line is read.
  BuildKeyNameTable();
  std::vector<TimelineEvent> events;
  int lineNumber = 0;
  size_t at = 0;
  // Buttons and the wheel happen where the pointer last moved to.
  float pointer[2] = {0.0f, 0.0f};
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    TimelineEvent event;
    if (const char* reason = ParseTimelineLine(line.c_str(), &event))
      return BadFile(file, lineNumber, reason);
    // Playback walks the events with a single index and relies on frames that never decrease.
    // Equal frames are allowed and keep the file's order.
    if (!events.empty() && event.frame < events.back().frame)
      return BadFile(file, lineNumber, "frames must not go back");
    InputEvent& e = event.event;
    // For example, after "5 mouse 100 50", the line "6 button 0 down" carries 100 and 50 as its
    // value. Before any move the position is 0, 0.
    if (e.deviceKind == kInputDevice_Mouse) {
      if (e.type == kInputEvent_Axis) {
        pointer[0] = e.value[0];
        pointer[1] = e.value[1];
      } else {
        e.value[0] = pointer[0];
        e.value[1] = pointer[1];
      }
    }
    events.push_back(event);
  }
  RegisterTypes();
  Setup();
  CoCamera::SetBackBufferSize(1280, 720);
  SimWorld* world = SimulationManager::Instance().GetWorld(2);
  // Adds the camera before its controller, the order Shake and Follow use too, and returns the
  // camera so that its placement can be printed.
  auto make = [world](CoDebugCameraController* controller) {
    Entity* entity = Entity::Create(Name("Camera"), world);
    auto* camera = new (kMem_Entity) CoCamera();
    entity->AddComponent(camera);
    entity->AddComponent(controller);
    return camera;
  };
  auto* fp = new (kMem_Entity) CoFirstPersonController();
  CoCamera* fpCamera = make(fp);
  fp->LookAt({0.0f, 10.0f, 40.0f}, {0.0f, 10.0f, 0.0f}, true, vec3::kUp);
  auto* mv = new (kMem_Entity) CoModelViewController();
  CoCamera* mvCamera = make(mv);
  Entity* model = Entity::Create(Name("Model"), world);
  model->AddComponent(new (kMem_Entity) CoTransform());
  // The model is made the target before LookAt places the view around the origin.
  mv->SetTarget(model);
  mv->LookAt({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, true, vec3::kUp);
  PrintPlacement(0, "fp", fpCamera);
  PrintPlacement(0, "model", mvCamera);
  // Runs 30 frames, one second, past the last event so that its effect can still be seen. An empty
  // timeline gives 0, and only the two frame 0 placements are printed.
  const int last = events.empty() ? 0 : events.back().frame + 30;
  size_t next = 0;
  for (int frame = 1; frame <= last; ++frame) {
    // Delivers everything due by this frame, so events on frames 0 and 1 both arrive in frame 1.
    // Both controllers get each event before either one ticks.
    for (; next < events.size() && events[next].frame <= frame; ++next) {
      fp->HandleInput(events[next].event);
      mv->HandleInput(events[next].event);
    }
    fp->Tick(kFrame);
    mv->Tick(kFrame);
    // Prints every tenth frame and the last: with the final event on frame 12, last is 42 and the
    // lines are for 10, 20, 30, 40 and 42.
    if (frame % 10 == 0 || frame == last) {
      PrintPlacement(frame, "fp", fpCamera);
      PrintPlacement(frame, "model", mvCamera);
    }
  }
  SimulationManager::Instance().Shutdown();
  return 0;
}

// The water plane of the follow world; none until a script sets it.
bool g_hasWater = false;
float g_water = 0.0f;

// The height is written even when there is no water, so the caller has to go by the result. The
// entity is ignored: one plane serves the whole world.
bool WaterHeight(const Entity*, float* height) {
  *height = g_water;
  return g_hasWater;
}

// Keeps the slash so that a file name can be appended directly: "demo/a.txt" gives "demo/".
// Without a slash the result is empty and the name stays relative to the current folder.
std::string FolderOf(const char* file) {
  const char* slash = strrchr(file, '/');
  return slash ? std::string(file, size_t(slash - file) + 1) : std::string();
}

// Plain pointers to what Follow created, gathered for PrintTick; the struct frees nothing. body is
// the walker's own transform.
struct FollowRig {
  SimWorld* world;
  Entity* walker;
  CoTransform* body;
  CoCamera* camera;
  CoGameCameraController* controller;
};

// Makes an entity with nothing but a transform. It serves both as the walker and as the target of
// a secondary hint.
Entity* PointEntity(SimWorld* world, vec3 at) {
  Entity* e = Entity::Create(Name("Mark"), world);
  auto* t = new (kMem_Entity) CoTransform();
  e->AddComponent(t);
  t->SetWorldPosition(at);
  return e;
}

void AddBox(SimWorld* world, vec3 at, vec3 half, float tiltDegrees) {
  Entity* owner = Entity::Create(Name("Box"), world);
  quat tilt;
  quat::FromAxisAngle(tilt, vec4{1.0f, 0.0f, 0.0f, tiltDegrees});
  // btBoxShape takes half extents, just as the script gives them: 1 2 3 makes a box of 2 by 4 by
  // 6. The position and tilt go to the body; the entity is named by its handle index and is not
  // moved.
  world->GetPhysicsWorld()->CreateBody(new btBoxShape(btVector3(half.x, half.y, half.z)), 0.0f,
                                       Transform{at, tilt}, uint32_t(kLAYER_Fixed),
                                       owner->GetHandleIndex());
}

// Reads the state as the last world step left it. The time comes from the tick count and not from
// a running sum, so rounding does not build up: tick 30 prints 1.000.
void PrintTick(int tick, const FollowRig& rig) {
  const vec3 p = rig.camera->GetWorldPosition();
  const vec3 s = rig.controller->GetSpherical();
  const vec3 f = rig.controller->ActiveFramer().GetFramedPoint();
  const CameraHint& hint = rig.controller->GetHint();
  printf(
      "t %.3f cam %.3f %.3f %.3f sph %.3f %.3f %.3f framed %.3f %.3f %.3f fov %.3f hit %d hint "
      "%s\n",
      double(float(tick) / 30.0f), double(Clean(p.x)), double(Clean(p.y)), double(Clean(p.z)),
      double(Clean(s.x)), double(Clean(s.y)), double(Clean(s.z)), double(Clean(f.x)),
      double(Clean(f.y)), double(Clean(f.z)), double(Clean(rig.camera->GetFieldOfView())),
      rig.controller->GetCollided() ? 1 : 0,
      !hint.m_active    ? "-"
      : hint.m_onTarget ? "target"
                        : "on");
}

int Follow(const char* file) {
  std::string text;
  if (!tool::ReadInputFile(file, &text)) return 1;
  std::vector<FollowCommand> commands;
  int badLine = 0;
  std::string reason;
  if (!ParseFollowScript(text, &commands, &badLine, &reason))
    return BadFile(file, badLine, reason.c_str());
  // Settings files are read before anything runs: a bad one stops the script.
  const std::string folder = FolderOf(file);
  // One slot a command, so settings[i] belongs to commands[i]. The controller is later given the
  // address of a slot, so the vector must not be resized or destroyed while the script runs.
  std::vector<CameraSettings> settings(commands.size());
  RegisterTypes();
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].kind != FollowCommand::kPush) continue;
    std::string body;
    const std::string path = folder + commands[i].text;
    // A settings file that cannot be read is reported at the script line that names it and ends
    // with status 2.
    if (!tool::ReadInputFile(path.c_str(), &body))
      return BadFile(file, commands[i].line, "cannot read the settings file");
    // Here a true result means failure, the reverse of ReadInputFile above.
    if (ReadCameraSettingsText(body.data(), uint32_t(body.size()), path.c_str(), settings[i]))
      return BadFile(file, commands[i].line, "bad settings file");
  }
  Setup();
  CoCamera::SetBackBufferSize(1280, 720);
  CoGameCameraController::SetWaterHeightSource(&WaterHeight);
  FollowRig rig;
  rig.world = SimulationManager::Instance().GetWorld(0);
  rig.walker = PointEntity(rig.world, {0.0f, 0.0f, 0.0f});
  // The cast relies on PointEntity having added a CoTransform to the walker.
  rig.body = static_cast<CoTransform*>(rig.walker->GetKnownComponent(kKC_Transform));
  Entity* cameraEntity = Entity::Create(Name("GameCamera"), rig.world);
  rig.camera = new (kMem_Entity) CoCamera();
  rig.controller = new (kMem_Entity) CoGameCameraController();
  cameraEntity->AddComponent(rig.camera);
  cameraEntity->AddComponent(rig.controller);
  // Indexed by priority: push stores its handle here and pop looks it up. An entry stays -1 until
  // a push fills it.
  int handles[CoGameCameraController::kProfiles];
  for (int& h : handles) h = -1;
  vec3 velocity{0.0f, 0.0f, 0.0f};
  // Lives across commands, which is how the stick stays held from one run to the next.
  CameraPlayerInput input;
  int tick = 0;
  for (size_t i = 0; i < commands.size(); ++i) {
    const FollowCommand& c = commands[i];
    const float* v = c.v;
    // Commands other than run only change state; ticks pass and lines are printed under kRun
    // alone.
    switch (c.kind) {
      case FollowCommand::kBox:
        AddBox(rig.world, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}, 0.0f);
        break;
      case FollowCommand::kRamp:
        AddBox(rig.world, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6]);
        break;
      case FollowCommand::kWater:
        g_hasWater = true, g_water = v[0];
        break;
      case FollowCommand::kAt:
        rig.body->SetWorldPosition({v[0], v[1], v[2]});
        break;
      case FollowCommand::kWalk:
        // The two numbers are x and z. With y at 0 the walk keeps the height that "at" set.
        velocity = {v[0], 0.0f, v[1]};
        break;
      case FollowCommand::kStick:
        input.rightX = v[0], input.rightY = v[1];
        break;
      case FollowCommand::kPointer:
        input.pointerX = v[0], input.pointerY = v[1];
        break;
      case FollowCommand::kPush:
        // The parser has limited the priority to whole numbers from 0 to 21, so the cast to an
        // index loses nothing.
        handles[int(v[0])] =
            rig.controller->PushSettings(&settings[i], int(v[0]), rig.walker, false);
        break;
      case FollowCommand::kPop:
        rig.controller->PopSettings(handles[int(v[0])]);
        break;
      case FollowCommand::kState:
        if (c.text == "hover")
          rig.controller->GetStateMachine()->GotoState<CoGameCameraController::State_Hover>();
        else rig.controller->GetStateMachine()->GotoState<CoGameCameraController::State_Chase>();
        break;
      // Without the fourth number the field of view argument is 0.
      case FollowCommand::kHintTo:
        rig.controller->StartHint(nullptr, {v[0], v[1], v[2]}, {}, false, false,
                                  c.count == 4 ? v[3] : 0.0f, true);
        break;
      case FollowCommand::kHintFrom:
        rig.controller->StartHint(rig.walker, {}, {v[0], v[1], v[2]}, false, true, 0.0f, true);
        break;
      case FollowCommand::kHintFromTo:
        // The script names the viewpoint first, but StartHint takes the target first, so the
        // triples swap: "1 2 3 4 5 6" passes {4,5,6} and then {1,2,3}.
        rig.controller->StartHint(nullptr, {v[3], v[4], v[5]}, {v[0], v[1], v[2]}, true, true, 0.0f,
                                  true);
        break;
      case FollowCommand::kHintCamera: {
        Entity* source = Entity::Create(Name("HintCamera"), rig.world);
        auto* lens = new (kMem_Entity) CoCamera();
        source->AddComponent(lens);
        // The direction is target minus position: from 0 0 0 to 0 0 -5 it is (0, 0, -5), which
        // normalizes to (0, 0, -1).
        vec3 forward = vec3{v[3], v[4], v[5]} - vec3{v[0], v[1], v[2]};
        vec3::Normalize(forward);
        lens->SetWorldPosition({v[0], v[1], v[2]});
        CoCamera::SetViewDirection(lens, forward);
        rig.controller->StartHintFromCamera(source, true, 1.0f);
        break;
      }
      case FollowCommand::kHintSecondary:
        rig.controller->StartHint(PointEntity(rig.world, {v[0], v[1], v[2]}), {}, {}, false, false,
                                  0.0f, true);
        break;
      case FollowCommand::kHintClear:
        rig.controller->ClearHint();
        break;
      case FollowCommand::kSnap:
        rig.controller->SnapToIdeal();
        break;
      case FollowCommand::kRun: {
        // Rounds to the nearest tick, so a product just under a whole number does not lose one.
        // 2.5 seconds gives 75 ticks, 0.01 gives 0.3 and so none.
        const int ticks = int(std::lround(v[0] * 30.0f));
        for (int n = 0; n < ticks; ++n) {
          // One tick covers a thirtieth of the velocity: "walk 3 0" moves the walker 0.1 m along
          // x.
          const vec3 at = rig.body->GetWorldPosition() + velocity * kFrame;
          rig.body->SetWorldPosition(at);
          // A standing walker keeps its last facing; atan2(0, 0) is 0 and would turn it toward +z.
          if (velocity.x != 0.0f || velocity.z != 0.0f) {
            quat facing;
            // The angle is in degrees about y, with 0 facing +z: "walk 0 1" gives 0 and "walk 1 0"
            // gives 90.
            quat::FromAxisAngle(
                facing, vec4{0.0f, 1.0f, 0.0f, std::atan2(velocity.x, velocity.z) * kRadToDeg});
            rig.body->SetWorldRotation(facing);
          }
          rig.controller->ApplyPlayerInput(input);
          // A pointer command is one move, so it is cleared once the first tick has passed it on;
          // the stick values stay. The input goes in before Step, so that tick can use it.
          input.pointerX = input.pointerY = 0.0f;
          rig.world->Step();
          // Counts on across run commands, so the printed time does not restart with each one.
          ++tick;
          PrintTick(tick, rig);
        }
        break;
      }
    }
  }
  // The source is set on the class and not on this controller, so it is taken back before the
  // worlds shut down.
  CoGameCameraController::SetWaterHeightSource(nullptr);
  SimulationManager::Instance().Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because Help and BadUsage print this text.
  tool::SetUsage("camdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  tool::LogToStderr();
  // The argument count must match exactly and --distances must follow FILE; anything else falls
  // through to the usage text and status 2.
  if (argc == 5 && !strcmp(argv[1], "shake") && !strcmp(argv[3], "--distances"))
    return Shake(argv[2], argv[4]);
  if (argc == 3 && !strcmp(argv[1], "debug")) return Debug(argv[2]);
  if (argc == 3 && !strcmp(argv[1], "follow")) return Follow(argv[2]);
  return tool::BadUsage();
}
