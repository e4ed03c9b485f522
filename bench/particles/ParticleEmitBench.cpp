// Emitting 10,000 particles from a moving sphere emitter against a plain loop
// that draws the same quantities from std::mt19937 through
// std::uniform_real_distribution and does the same arithmetic: the shell point,
// the five starting draws with their curve evaluations, the cone turned onto
// the axis, force, drag and inherited motion, and the bounds. The peer has its
// own inline normalisation and arc from +z, as the emitter has, so the rows
// differ by the random source and the emitter's structure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "particles/ParticleRecords.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"

namespace {

constexpr float kStep = 1.f / 30.f;
constexpr float kTwoPi = 6.2831855f;

// Gives the text of a curve with keyframes at times 0 and 1, value a at the start and b at the
// end, with the same variance at both.
std::string Line(float a, float b, float variance) {
  char text[240];
  std::snprintf(text, sizeof text,
                "AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = %g; Tangent = 0; "
                "Variance = %g; }, CurveKeyframe { Time = 1; Value = %g; Tangent = 0; Variance = "
                "%g; } ]; }",
                double(a), double(variance), double(b), double(variance));
  return text;
}

std::unique_ptr<ParticleSystemData> SphereSystem() {
  // Registration comes before the text is read. The returned pointer is owned by the caller.
  RegisterParticleSystemResource();
  const std::string text =
      "ParticleSystemData { DurationType = kDURATION_Infinite; Duration = 2; ParticleRate = " +
      Line(100.f, 100.f, 0.f) + "; ParticleLifetime = " + Line(2.f, 1.f, 0.5f) +
      "; EmitterType = kEMITTER_Sphere; EmitterLength = " + Line(2.f, 3.f, 0.f) +
      "; EmitterWidth = " + Line(1.f, 1.f, 0.f) + "; InitialSpeed = " + Line(5.f, 4.f, 1.f) +
      "; DirectionCone = <10, 40>; UseEmitterNormal = 0.5; InitRotation = <0, 3>;"
      " GlobalForceY = " +
      Line(-9.8f, -9.8f, 0.f) + "; GlobalDragX = " + Line(0.5f, 0.2f, 0.f) +
      "; GlobalDragY = " + Line(0.5f, 0.2f, 0.f) + "; GlobalDragZ = " + Line(0.5f, 0.2f, 0.f) +
      "; ScaleX = " + Line(0.1f, 1.f, 0.1f) + "; ScaleY = " + Line(1.f, 2.f, 0.1f) +
      "; RotationSpeed = " + Line(1.f, 0.f, 0.5f) +
      "; InheritVelocity = <0.5, 0.5, 0.5>; InheritTransformScale = 0.25; }";
  return std::unique_ptr<ParticleSystemData>(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), "bench"));
}

// The emitter's move during the step, (0.3, 0, 0.1). Both rows use the same two points.
const vec3 kFrom{0.f, 1.f, 0.f}, kTo{0.3f, 1.f, 0.1f};

// The peer's own normalisation and shortest arc, inline like the emitter's.
inline vec3 PeerNormalized(vec3 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A vector of almost no length gives -z instead of a division by nearly zero.
  return len < kMathEpsilon ? vec3{0.f, 0.f, -1.f} : v / len;
}
// Expects a unit vector. For the target (1, 0, 0), d is 0 and s is 1.414, which gives (0, 0.707,
// 0, 0.707), a quarter turn about y. The z part is always zero on this path, because the axis is
// perpendicular to +z.
inline quat PeerFromZ(vec3 to) {
  const float d = std::clamp(to.z, -1.f, 1.f);
  quat out;
  // Close to -z, s approaches zero and the axis is no longer defined, so the library call gets an
  // explicit one.
  if (d < -0.99925f) {
    quat::FromTo({0.f, 0.f, 1.f}, to, out, {-1.f, 0.f, 0.f});
    return out;
  }
  const float s = std::sqrt(2.f * (d + 1.f));
  out = {-to.y / s, to.x / s, 0.f, s * 0.5f};
  const float len = std::sqrt(out.x * out.x + out.y * out.y + out.w * out.w);
  return {out.x / len, out.y / len, 0.f, std::clamp(out.w / len, -1.f, 1.f)};
}

void ParticleEmit_Ours(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  auto data = SphereSystem();
  ParticleSimulation run(5);
  run.Start(*data, kFrom);
  ParticleSystemInstance& s = run.System();
  // One system emitting all of them: past a small system's capacity on purpose.
  s.AllocateRecords(uint16_t(n + 8));
  s.elapsed = 0.5f;
  s.emitterDelta = {0.2f, 0.f, 0.f};
  ParticleRandomState random{run.Tables().uniform, kParticleUniformCount, 0};
  for (auto _ : state) {
    // Count and positions are put back in each pass, so every call starts from an empty system and
    // the same move.
    s.count = 0;
    s.previousEmitterPosition = kFrom;
    s.emitterPosition = kTo;
    s.EmitParticles(n, kStep, random, run.Tables().signedTable);
    benchmark::DoNotOptimize(s.smallRecords);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void ParticleEmit_Peer(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  auto data = SphereSystem();
  const ParticleSystemData& d = *data;
  // Nothing is emitted through this simulation. It supplies the started system's orientation,
  // duration and curve factors, and the signed table.
  ParticleSimulation run(5);
  run.Start(d, kFrom);
  const ParticleSystemInstance& sys = run.System();
  const float* S = run.Tables().signedTable;
  std::vector<ParticleRecord48> records(size_t(n) + 8);
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  const float elapsed = 0.5f;
  const vec3 D0{0.2f, 0.f, 0.f};
  for (auto _ : state) {
    const float te = elapsed / sys.duration;
    const vec3 D = kTo - kFrom;
    // The change of the emitter's move since the previous step, spread over the particles: (0.1,
    // 0, 0.1) / n for each.
    const vec3 dD = (D - D0) / float(n);
    // With the scale of 0.25 used here, 0.75 of the emitter's move is spread over the new
    // particles.
    const float keep = 1.f - d.InheritTransformScale;
    quat Q;
    quat::Multiply(Q, sys.eventOrientation, sys.rotation);
    vec3 A;
    quat::Rotate(A, {0.f, 0.f, 1.f}, Q);
    // Force, drag and emitter size depend on the system's time alone, so they are evaluated once,
    // outside the particle loop.
    const vec3 F{d.GlobalForceX.Evaluate(te, sys.forceFactors[0]),
                 d.GlobalForceY.Evaluate(te, sys.forceFactors[1]),
                 d.GlobalForceZ.Evaluate(te, sys.forceFactors[2])};
    const vec3 G{d.GlobalDragX.Evaluate(te, sys.dragFactors[0]),
                 d.GlobalDragY.Evaluate(te, sys.dragFactors[1]),
                 d.GlobalDragZ.Evaluate(te, sys.dragFactors[2])};
    const float sx = d.EmitterLength.Evaluate(te, sys.lengthFactor);
    const float sz = d.EmitterWidth.Evaluate(te, sys.widthFactor);
    // The box starts inside out, so the first particle sets both corners.
    vec3 lo{1e5f, 1e5f, 1e5f}, hi{-1e5f, -1e5f, -1e5f};
    for (int32_t i = 1; i <= n; ++i) {
      ParticleRecord48& r = records[size_t(i - 1)];
      const uint32_t key = uint32_t(engine());
      // The low seven bits give an index from 0 to 127. The offsets 3, 4 and 5 added below give
      // scale X, scale Y and rotation speed separate entries, so the table must extend past 127 by
      // at least that much.
      const uint32_t k = key & 127u;
      // Births are spread evenly over the step. With n = 10 the first particle is already 0.03 s
      // old and the last has age 0.
      const float age0 = kStep - float(i) * kStep / float(n);
      // The shell point and its direction.
      const float u0 = unit(engine), u1 = unit(engine), u2 = unit(engine);
      // The factor runs from about 0.03 to 1, so the radius goes from just off sz to sx, and the
      // square root pushes points towards sx.
      const float radius = sz + std::sqrt(0.999f * u0 + 0.001f) * (sx - sz);
      // A uniform height and a uniform angle together spread directions evenly over the sphere.
      // The fmax below keeps rounding from passing a negative number to the square root.
      const float theta = kTwoPi * u1, z = 2.f * u2 - 1.f;
      const float ring = std::sqrt(std::fmax(1.f - z * z, 0.f));
      const vec3 w{std::cos(theta) * ring, std::sin(theta) * ring, z};
      vec3 p, N;
      quat::Rotate(p, w * radius, Q);
      quat::Rotate(N, w, Q);
      // The five starting draws.
      const float L = d.ParticleLifetime.Evaluate(te, 2.f * unit(engine) - 1.f);
      const float speed = d.InitialSpeed.Evaluate(te, 2.f * unit(engine) - 1.f);
      r.age = age0;
      // The lifetime is never taken as shorter than the age already reached, so the starting life
      // fraction does not exceed 1.
      r.inverseLifetime = 1.f / std::max(age0, L);
      const float t0 = age0 * r.inverseLifetime;
      const float rotation0 = d.InitRotation.x + d.InitRotation.y * (2.f * unit(engine) - 1.f);
      r.rotation = rotation0 + d.RotationSpeed.Evaluate(t0, S[k + 5]) * age0;
      r.scaleX = d.ScaleX.Evaluate(t0, S[k + 3]);
      r.scaleY = d.ScaleY.Evaluate(t0, S[k + 4]);
      r.key = key;
      // Mixes the emitter axis with the shell normal, half and half at the 0.5 used here. When the
      // two cancel out, the -z fallback applies.
      const vec3 B = PeerNormalized(A * (1.f - d.UseEmitterNormal) + N * d.UseEmitterNormal);
      const float phi = kTwoPi * unit(engine);
      // Drawing the cosine evenly, rather than the angle, spreads directions evenly over the
      // cone's area.
      const float cz = d.ConeCosX() + (d.ConeCosY() - d.ConeCosX()) * unit(engine);
      const float cs = std::sqrt(1.f - cz * cz);
      const quat cone = PeerFromZ(B);
      vec3 v;
      quat::Rotate(v, {std::cos(phi) * cs, std::sin(phi) * cs, cz}, cone);
      v = v * speed;
      // Drag and force act for the particle's age, not for the whole step, and both start from the
      // speed drawn above.
      v = v - vec3{v.x * G.x, v.y * G.y, v.z * G.z} * age0 + F * age0;
      const vec3 inherited = D0 + dD * float(i - 1);
      // Added after drag, so the inherited motion is not slowed by it. It ramps from the previous
      // move for the first particle nearly to the current one for the last.
      v = v + vec3{d.InheritVelocity.x * inherited.x, d.InheritVelocity.y * inherited.y,
                   d.InheritVelocity.z * inherited.z};
      // The last particle gets no offset, while the first is set back by almost D * keep, about
      // (0.225, 0, 0.075), so births trail along the emitter's path.
      const vec3 offset = D * keep * (float(i) / float(n)) - D * keep;
      r.position = p + offset + v * age0;
      r.velocity = v;
      // Scale Y acts as a multiple of scale X: 0.5 and 2 give sides of 0.5 and 1, so the half
      // extent is 0.5.
      const float e = 0.5f * std::max(std::fabs(r.scaleX * r.scaleY), std::fabs(r.scaleX));
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], r.position[c] - e);
        hi[c] = std::max(hi[c], r.position[c] + e);
      }
    }
    benchmark::DoNotOptimize(records.data());
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(ParticleEmit_Ours)->Arg(10000);
BENCHMARK(ParticleEmit_Peer)->Arg(10000);
