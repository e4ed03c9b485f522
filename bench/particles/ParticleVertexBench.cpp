// The billboard and ribbon vertex builders against plain scalar loops writing the
// same 64- and 80-byte vertices from the same records: the curves sampled a
// particle, the camera push, the near fade and the collapse, and for ribbons the
// running coordinate and the tail.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Random.h"
#include "particles/ParticleRecords.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleVertices.h"

namespace {

// Compares the library's billboard and ribbon vertex builders with scalar loops over identical
// input. The setup parses a particle record whose curves come from this two-key text helper, then
// fills a random table, a simple camera and one kind of particle record from a fixed seed, so both
// sides of a pair read the same values. Each benchmark writes its vertices into a buffer sized by
// the rounded particle count, over and over, without changing the records. The loops therefore
// need no reset between iterations.
std::string Line(float a, float b) {
  char text[240];
  std::snprintf(text, sizeof text,
                "AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = %g; Tangent = 0; "
                "Variance = 0.1; }, CurveKeyframe { Time = 1; Value = %g; Tangent = 0; Variance = "
                "0.2; } ]; }",
                double(a), double(b));
  return text;
}

// Holds everything a builder reads. Only one of the two record vectors is filled, chosen by
// ribbonRecords; the other stays empty.
struct Setup {
  std::unique_ptr<ParticleSystemData> data;
  // Indexed by a particle's key masked to 0..127 plus an offset of up to 3, so it needs at least
  // 131 entries.
  float random[kParticleSignedCount];
  mat4 camera = mat4::kIdentity;
  std::vector<ParticleRecord48> small;
  std::vector<ParticleRecord64> ribbon;

  explicit Setup(uint32_t n, bool ribbonRecords) {
    RegisterParticleSystemResource();
    const std::string text =
        std::string("ParticleSystemData { Duration = 1; ") +
        (ribbonRecords ? "Ribbon = true; RibbonTailLength = 64; " : "") +
        "CameraOffset = -0.5; ColorR = " + Line(1.f, 0.5f) + "; ColorG = " + Line(0.8f, 0.2f) +
        "; ColorB = " + Line(0.4f, 0.f) + "; Alpha = " + Line(1.f, 0.f) +
        "; Incandescence = " + Line(0.5f, 0.f) + "; User = " + Line(0.f, 1.f) + "; }";
    data.reset(ReadParticleSystemText(text.data(), uint32_t(text.size()), "bench"));
    Random r(5);
    // Maps the unit range to -1..1, so 0.75 becomes 0.5.
    for (float& v : random) v = r.NextUnit() * 2.f - 1.f;
    // With the identity's other entries, w is z + 1: a point at z = 10 gets w = 11.
    camera.m[2][3] = 1.f;  // w grows with z, as a perspective's does
    camera.m[3][3] = 1.f;
    // Records are made up to the rounded count, so that the entries past n hold real values too.
    const uint32_t rounded = RoundParticleCount(n);
    small.resize(ribbonRecords ? 0 : rounded);
    ribbon.resize(ribbonRecords ? rounded : 0);
    for (uint32_t i = 0; i < rounded; ++i) {
      const vec3 p{r.NextUnit() * 4.f - 2.f, r.NextUnit() * 4.f - 2.f, 5.f + r.NextUnit() * 20.f};
      if (ribbonRecords) {
        ParticleRecord64& q = ribbon[i];
        // Neighbours lie 0.1 apart in x along a sine, which gives each segment after the first a
        // length above zero.
        q.position = {float(i) * 0.1f, std::sin(float(i) * 0.05f), 10.f};
        q.age = r.NextUnit();
        q.inverseLifetime = 1.f;
        q.scaleX = 0.3f;
        q.key = r.NextUInt32();
        q.axis = {0.f, 1.f, 0.f};
      } else {
        ParticleRecord48& q = small[i];
        q.position = p;
        q.age = r.NextUnit();
        q.inverseLifetime = 1.f;
        q.scaleX = 0.2f;
        q.scaleY = 1.f;
        q.key = r.NextUInt32();
        q.velocity = {0.f, 1.f, 0.f};
      }
    }
  }
};

void BillboardVertices_Ours(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  Setup s(n, false);
  // The builder is told n, but the buffer has room for the rounded count.
  std::vector<BillboardVertex> out(RoundParticleCount(n));
  for (auto _ : state) {
    BuildBillboardVertices(s.camera, *s.data, s.small.data(), s.random, n, {0.f, 0.f, 0.f}, 1.f,
                           {0.f, 0.f, 0.f}, out.data());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the vertices as read, so the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}

// The same vertices, one particle after the other with every curve evaluated and
// every test made in the loop.
void BillboardVertices_Peer(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  Setup s(n, false);
  const ParticleSystemData& d = *s.data;
  std::vector<BillboardVertex> out(RoundParticleCount(n));
  for (auto _ : state) {
    for (uint32_t i = 0; i < out.size(); ++i) {
      const ParticleRecord48& r = s.small[i];
      // A particle's own window into the table: entry 0 varies alpha, 1 User, 2 the colour and 3
      // incandescence. The three colour channels share one entry and so one random draw.
      const float* q = s.random + (r.key & 127u);
      const float t = r.age * r.inverseLifetime;
      const vec3 v = r.position;
      const float distance = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      // Moves the particle along its line from the origin: offset -0.5 takes (0, 0, 10) to (0, 0,
      // 9.5). A particle at the origin has no direction and stays, which also avoids dividing by
      // zero.
      const vec3 p = distance > 0.f ? r.position + v * (d.CameraOffset / distance) : r.position;
      const float w = p.x * s.camera.m[0][3] + p.y * s.camera.m[1][3] + p.z * s.camera.m[2][3] +
                      s.camera.m[3][3];
      // scaleY is a factor on scaleX, so the larger side of a 0.2 by 2 particle is 0.4.
      const float extent = std::max(r.scaleX, r.scaleX * r.scaleY);
      const float near = ParticleNearFade(ParticleProjectedSize(extent, w), d.NearCullRange);
      const float alpha = near * d.Alpha.Evaluate(t, q[0]);
      // An invisible particle still gets its vertex, with size zero, so vertex i keeps belonging
      // to record i.
      const bool shown = !(alpha < kParticleInvisibleAlpha);
      BillboardVertex& o = out[i];
      o.position = {p.x, p.y, p.z, t};
      o.size = {shown ? r.scaleX : 0.f, shown ? r.scaleY : 0.f, d.Incandescence.Evaluate(t, q[3]),
                d.User.Evaluate(t, q[1])};
      o.velocity = {r.velocity.x, r.velocity.y, r.velocity.z, r.rotation};
      o.colour = {d.ColorR.Evaluate(t, q[2]), d.ColorG.Evaluate(t, q[2]),
                  d.ColorB.Evaluate(t, q[2]), alpha};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}

void RibbonVertices_Ours(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  Setup s(n, true);
  // Two vertices a particle, one for each edge of the ribbon.
  std::vector<RibbonVertex> out(2 * RoundParticleCount(n));
  const float fade = 1.f;
  float length[4];
  for (auto _ : state) {
    BuildRibbonVertices({0.f, 0.f, 0.f}, *s.data, s.ribbon.data(), s.random, n, &fade, s.camera,
                        out.data(), length);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}

void RibbonVertices_Peer(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  Setup s(n, true);
  const ParticleSystemData& d = *s.data;
  std::vector<RibbonVertex> out(2 * RoundParticleCount(n));
  for (auto _ : state) {
    // The lower bound keeps the division by tail finite; the upper one keeps the tail within the
    // ribbon. Here 64 stays 64.
    const float tail = std::min(std::max(d.RibbonTailLength, 0.01f), float(n));
    float u = 0.f;
    // Starting at the first record makes the first step zero, so u starts at 0.
    vec3 previous = s.ribbon[0].position;
    for (uint32_t i = 0; i < RoundParticleCount(n); ++i) {
      const ParticleRecord64& r = s.ribbon[i];
      const float* q = s.random + (r.key & 127u);
      const float t = r.age * r.inverseLifetime;
      const vec3 step = previous - r.position;
      // Older particles add less length: at t = 0.5 the factor is capped at 1, at t = 0.9 it is
      // 0.31, and at t = 1 it is 0. The sum runs through the records in order, so each u depends
      // on all before it.
      u += std::sqrt(step.x * step.x + step.y * step.y + step.z * step.z) *
           std::min(1.15f - 1.15f * t * t * t, 1.f);
      // Rises from 0 at the last particle to 1 over the tail. With n = 4096 and tail 64, particle
      // 4095 gets 0, 4063 gets 0.5 and 4031 gets 1.
      const float Ti = (float(n) - float(i + 1)) / tail;
      const float w = r.position.x * s.camera.m[0][3] + r.position.y * s.camera.m[1][3] +
                      r.position.z * s.camera.m[2][3] + s.camera.m[3][3];
      const float near = ParticleNearFade(ParticleProjectedSize(r.scaleX, w), d.NearCullRange);
      const float alpha = std::min(Ti, 1.f) * near * d.Alpha.Evaluate(t, q[0]);
      // The width narrows later than alpha fades: Ti = 0.5 still has full width, Ti = 0.2 has 0.8
      // of it.
      const float width =
          alpha < kParticleInvisibleAlpha ? 0.f : r.scaleX * std::min(Ti + 0.6f, 1.f);
      RibbonVertex& a = out[2 * i];
      a.position = {r.position.x, r.position.y, r.position.z, t};
      a.direction = {step.x, step.y, step.z, u};
      a.width = {width, d.Incandescence.Evaluate(t, q[3]), d.User.Evaluate(t, q[1]), 0.f};
      a.up = {r.axis.x, r.axis.y, r.axis.z, r.rotation};
      a.colour = {d.ColorR.Evaluate(t, q[2]), d.ColorG.Evaluate(t, q[2]),
                  d.ColorB.Evaluate(t, q[2]), alpha};
      // The other edge is the same vertex with its width negated, so it is copied once all fields
      // are set.
      out[2 * i + 1] = a;
      out[2 * i + 1].width.x = -width;
      previous = r.position;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}

}  // namespace

BENCHMARK(BillboardVertices_Ours)->Arg(100000);
BENCHMARK(BillboardVertices_Peer)->Arg(100000);
// The argument is the particle count; the ribbon's is far above its tail of 64, so most of its
// particles lie before the fade.
BENCHMARK(RibbonVertices_Ours)->Arg(4096);
BENCHMARK(RibbonVertices_Peer)->Arg(4096);
