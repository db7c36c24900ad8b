// The instance benchmark's picture drawn by a plain OpenGL 3.3 program, as a yardstick for the
// renderer: the same textured, lit cubes at 1024 x 768 (SDL's offscreen driver and Mesa's software
// rasteriser when headless), straight into its window's back buffer and shown by a swap; one draw
// per cube with its matrices and light direction as uniforms of the vertex program (the light's
// direction reaches the fragment program as a flat varying, so a draw changes no fragment
// constant), and a fragment program that computes only what the picture needs. The inputs (the cube's
// vertices and indices, the matrices, the light and the material's values) are taken once from
// the renderer's own world after it drew a frame, so both draw the same picture; the program
// keeps no engine state while it draws. Each iteration draws a plain frame and then one of the
// renderer's, both shown and waited for; "fps" is the plain program's rate, "ours_fps" the
// renderer's and "ours_over_plain" their ratio, which a load on the machine changes little as it
// slows both alike. The processor time each frame takes (the whole program's: the calling thread
// and the rasteriser's workers, "plain_cpu_ms" and "ours_cpu_ms", and their ratio
// "ours_over_plain_cpu"), and the calling thread's alone ("plain_thread_ms", "ours_thread_ms":
// the draw calls, and for the renderer its own work per draw; also per model drawn,
// "plain_thread_us_per_draw" and "ours_thread_us_per_draw"), do not depend on the machine's
// load at all. It also reports the largest channel difference between the two pictures
// ("max_diff", besides alpha) and the number of pixels that differ by more than 2 ("pixels_off").
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "game_services_main.h"
#include "core/fixed_math.h"
#include "platform/gpu_effect.h"
#include "platform/gpu_math.h"
#include "render/device_lights.h"
#include "render/effect_cache.h"
#include "render/render_matrices.h"
#include "render/records/camera_records.h"
#include "support/frame_world.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kWarmUpFrames = 5;

// The position as the renderer's device places it: pixel centres move by half a pixel and clip
// depth 0..w becomes -w..w. The device also turns y over, as it stores rows top first; this
// program keeps OpenGL's rows, bottom first, and turns its picture over when it compares.
const char kVertex[] = R"(#version 330 core
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inUv;
uniform mat4 wvp;
uniform mat4 world;
uniform mat4 worldIT;
uniform vec2 pixelFix;
uniform vec3 lightDir;
out vec2 vUv;
out vec3 vNormal;
out vec3 vPosition;
flat out vec3 vLightDir;
void main() {
  vec4 p = vec4(inPosition, 1.0) * wvp;
  gl_Position = vec4(p.x + p.w * pixelFix.x, p.y - p.w * pixelFix.y, 2.0 * p.z - p.w, p.w);
  vPosition = (vec4(inPosition, 1.0) * world).xyz;
  vNormal = (vec4(inNormal, 0.0) * worldIT).xyz;
  vUv = inUv.xy;
  vLightDir = normalize(lightDir + vec3(0.0, 0.0, 1e-6));
}
)";

const char kFragment[] = R"(#version 330 core
in vec2 vUv;
in vec3 vNormal;
in vec3 vPosition;
flat in vec3 vLightDir;
uniform sampler2D diffuseMap;
uniform vec3 lightColour;
uniform vec3 ambient;
uniform vec3 eye;
uniform float diffuseStrength;
uniform float specularStrength;
uniform float specularPower;
uniform vec3 emissive;
out vec4 colour;
void main() {
  vec4 d = texture(diffuseMap, vUv);
  vec3 n = normalize(vNormal);
  vec3 l = vLightDir;
  vec3 light = ambient + lightColour * max(dot(n, l), 0.0);
  vec3 shine = lightColour * pow(max(dot(reflect(-l, n), normalize(eye - vPosition)), 0.0), specularPower);
  colour = vec4(d.rgb * light * diffuseStrength + shine * specularStrength + emissive * d.rgb, d.a);
}
)";

// Processor seconds of the whole program or of the calling thread.
double ProcessorSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct AttributeFormat {
  GLint size;
  GLenum type;
  GLboolean normalized;
  uint32_t offset;
};

// The OpenGL form of the packed vertex formats a body mesh may use.
bool FormatOf(uint8_t type, AttributeFormat* out) {
  out->normalized = GL_FALSE;
  switch (type) {
    case kGpuDeclTypeFloat2: out->size = 2, out->type = GL_FLOAT; return true;
    case kGpuDeclTypeFloat3: out->size = 3, out->type = GL_FLOAT; return true;
    case kGpuDeclTypeFloat4: out->size = 4, out->type = GL_FLOAT; return true;
    case kGpuDeclTypeShort2N: out->size = 2, out->type = GL_SHORT, out->normalized = GL_TRUE; return true;
    case kGpuDeclTypeShort4N: out->size = 4, out->type = GL_SHORT, out->normalized = GL_TRUE; return true;
    case kGpuDeclTypeDec3N: out->size = 4, out->type = GL_INT_2_10_10_10_REV, out->normalized = GL_TRUE; return true;
    case kGpuDeclTypeFloat16x2: out->size = 2, out->type = GL_HALF_FLOAT; return true;
    case kGpuDeclTypeFloat16x4: out->size = 4, out->type = GL_HALF_FLOAT; return true;
    default: return false;
  }
}

struct Cube {
  float wvp[16];
  float world[16];
  float worldIT[16];
  float lightDir[3];
};

GLuint Compile(GLenum kind, const char* text) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return shader;
}

// World x view in double precision, then the projection, as the renderer's part drawing does.
GpuMatrix WorldViewProjection(const CameraRecord& camera, const InstanceRecord& cube, float scale) {
  const GpuMatrix world = InstWorldMatrix(&cube, scale);
  const GpuMatrix view = CameraViewMatrix(&camera, scale);
  double w[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) w[r][c] = world.m[r][c];
  w[3][0] = static_cast<double>(cube.world.x) * scale;
  w[3][1] = static_cast<double>(cube.world.y) * scale;
  w[3][2] = static_cast<double>(cube.world.z) * scale;
  w[3][3] = 1.0;
  GpuMatrix worldView{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += w[r][k] * static_cast<double>(view.m[k][c]);
      worldView.m[r][c] = static_cast<float>(sum);
    }
  }
  GpuMatrix out{};
  GpuxMatrixMultiply(&out, &worldView, gRenderMatrices.projection);
  return out;
}

float EffectFloat(GpuxEffect* effect, const char* name, float fallback) {
  float v = fallback;
  if (GpuxHandle h = effect->GetParameterByName(kGpuxNoHandle, name)) effect->GetFloat(h, &v);
  return v;
}
GpuVector4 EffectVector(GpuxEffect* effect, const char* name) {
  GpuVector4 v{};
  if (GpuxHandle h = effect->GetParameterByName(kGpuxNoHandle, name)) effect->GetVector(h, &v);
  return v;
}

// 8 x 8 texels in 2 x 2 squares of orange and blue, the renderer world's "checker".
std::vector<uint8_t> CheckerRgba() {
  std::vector<uint8_t> texels;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint32_t argb = ((x / 2 + y / 2) % 2) ? 0xFF2050E0u : 0xFFF0A020u;
      texels.insert(texels.end(), {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                                   static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)});
    }
  }
  return texels;
}

void DrawPlain(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  // The renderer's world draws one frame: its picture, and the inputs this program takes.
  FrameWorld world;
  std::string error;
  if (!world.Open(kWidth, kHeight, false, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  world.PlaceCubes(count);
  if (!world.DrawFrame()) {
    state.SkipWithError("the renderer's frame failed");
    return;
  }
  world.Present();
  const std::vector<uint32_t> expected = world.ReadBackBuffer();
  GpuxMesh* mesh = world.cubeMesh();
  EffectObject* object = EffectGetOrLoad("standard_lighting", 0);
  if (!mesh || !object || !object->effects[0] || expected.size() != static_cast<size_t>(kWidth) * kHeight) {
    state.SkipWithError("the renderer's cube is missing");
    return;
  }
  GpuxEffect* effect = object->effects[0];
  const GpuVector4 ambient = EffectVector(effect, "g_LightAmbientIntensity");
  const GpuVector4 emissive = EffectVector(effect, "g_MatEmissiveColor");
  const GpuVector4 lightColour = EffectVector(effect, "LightDir_Color0");
  const float diffuseStrength = EffectFloat(effect, "g_MatDiffuseStrength", 1.0f);
  const float specularStrength = EffectFloat(effect, "g_MatSpecularStrength", 0.0f);
  const float specularPower = EffectFloat(effect, "g_MatSpecularPower", 1.0f);

  // The cube's vertices as the renderer stores them (positions, normals and coordinates in its
  // packed formats), and its indices.
  GpuVertexElement elements[65];
  mesh->GetDeclaration(elements);
  const GpuVertexElement* wanted[3] = {};
  for (const GpuVertexElement& e : elements) {
    if (e.stream == kGpuDeclEndStream) break;
    if (e.usageIndex != 0) continue;
    if (e.usage == kGpuDeclUsagePosition) wanted[0] = &e;
    if (e.usage == kGpuDeclUsageNormal) wanted[1] = &e;
    if (e.usage == kGpuDeclUsageTexCoord) wanted[2] = &e;
  }
  AttributeFormat formats[3];
  for (int a = 0; a < 3; ++a) {
    if (!wanted[a] || !FormatOf(wanted[a]->type, &formats[a])) {
      state.SkipWithError("the cube's vertex format is not known here");
      return;
    }
    formats[a].offset = wanted[a]->offset;
  }
  const uint32_t stride = mesh->GetNumBytesPerVertex();
  const uint32_t vertexCount = mesh->GetNumVertices();
  const uint32_t indexCount = mesh->GetNumFaces() * 3;
  std::vector<uint8_t> vertices(static_cast<size_t>(vertexCount) * stride);
  std::vector<uint16_t> indices(indexCount);
  void* bytes = nullptr;
  if (GpuFailed(mesh->LockVertexBuffer(kGpuLockReadOnly, &bytes))) {
    state.SkipWithError("the cube's vertices cannot be read");
    return;
  }
  std::memcpy(vertices.data(), bytes, vertices.size());
  mesh->UnlockVertexBuffer();
  if (GpuFailed(mesh->LockIndexBuffer(kGpuLockReadOnly, &bytes))) {
    state.SkipWithError("the cube's indices cannot be read");
    return;
  }
  std::memcpy(indices.data(), bytes, indices.size() * 2);
  mesh->UnlockIndexBuffer();

  std::vector<Cube> cubes(static_cast<size_t>(count));
  const float scale = world.scene.systemScale;
  for (int32_t i = 0; i < count; ++i) {
    InstanceRecord& c = world.cube(i);
    const GpuMatrix wvp = WorldViewProjection(world.camera, c, scale);
    GpuMatrix rotation = InstWorldMatrix(&c, scale), inverse, it;
    GpuxMatrixInverse(&inverse, nullptr, &rotation);
    GpuxMatrixTranspose(&it, &inverse);
    GpuMatrix placed = rotation;
    placed.m[3][0] = static_cast<float>(static_cast<double>(c.world.x) * scale);
    placed.m[3][1] = static_cast<float>(static_cast<double>(c.world.y) * scale);
    placed.m[3][2] = static_cast<float>(static_cast<double>(c.world.z) * scale);
    std::memcpy(cubes[static_cast<size_t>(i)].world, &placed.m[0][0], sizeof(float) * 16);
    // Rows first, sent transposed into GLSL's columns, so the program's v * m multiplies as the
    // renderer's does.
    std::memcpy(cubes[static_cast<size_t>(i)].wvp, &wvp.m[0][0], sizeof(float) * 16);
    std::memcpy(cubes[static_cast<size_t>(i)].worldIT, &it.m[0][0], sizeof(float) * 16);
    FixedVector d{world.light.world.x - c.world.x, world.light.world.y - c.world.y, world.light.world.z - c.world.z, 0};
    FixedVectorNormalize(&d);
    cubes[static_cast<size_t>(i)].lightDir[0] = d.x / 65536.0f;
    cubes[static_cast<size_t>(i)].lightDir[1] = d.y / 65536.0f;
    cubes[static_cast<size_t>(i)].lightDir[2] = d.z / 65536.0f;
  }
  const GpuMatrix view = CameraViewMatrix(&world.camera, scale);
  GpuMatrix viewInverse;
  GpuxMatrixInverse(&viewInverse, nullptr, &view);
  const int32_t background[3] = {world.camera.background[0], world.camera.background[1], world.camera.background[2]};

  // The plain program's own window and context: a depth buffer without stencil bits beside it, so
  // its clear of depth alone fills the buffer, and no alpha (the renderer's window has both).
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
  SDL_Window* window = SDL_CreateWindow("plain", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context) {
    if (window) SDL_DestroyWindow(window);
    state.SkipWithError("no OpenGL 3.3 context for the plain program");
    return;
  }
  SDL_GL_MakeCurrent(window, context);
  SDL_GL_SetSwapInterval(0);
  GLuint program = glCreateProgram();
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertex), fs = Compile(GL_FRAGMENT_SHADER, kFragment);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    state.SkipWithError("the plain program does not build");
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return;
  }
  glUseProgram(program);
  const GLint wvpAt = glGetUniformLocation(program, "wvp");
  const GLint worldAt = glGetUniformLocation(program, "world");
  const GLint worldITAt = glGetUniformLocation(program, "worldIT");
  const GLint lightDirAt = glGetUniformLocation(program, "lightDir");
  glUniform2f(glGetUniformLocation(program, "pixelFix"), 1.0f / kWidth, 1.0f / kHeight);
  glUniform3f(glGetUniformLocation(program, "lightColour"), lightColour.x, lightColour.y, lightColour.z);
  glUniform3f(glGetUniformLocation(program, "ambient"), ambient.x, ambient.y, ambient.z);
  glUniform1f(glGetUniformLocation(program, "diffuseStrength"), diffuseStrength);
  glUniform1f(glGetUniformLocation(program, "specularStrength"), specularStrength);
  glUniform1f(glGetUniformLocation(program, "specularPower"), specularPower);
  glUniform3f(glGetUniformLocation(program, "eye"), viewInverse.m[3][0], viewInverse.m[3][1], viewInverse.m[3][2]);
  glUniform3f(glGetUniformLocation(program, "emissive"), emissive.x, emissive.y, emissive.z);
  glUniform1i(glGetUniformLocation(program, "diffuseMap"), 0);

  GLuint vao, buffers[2], texture;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size()), vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
  for (GLuint a = 0; a < 3; ++a) {
    glEnableVertexAttribArray(a);
    glVertexAttribPointer(a, formats[a].size, formats[a].type, formats[a].normalized, static_cast<GLsizei>(stride),
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(formats[a].offset)));
  }
  const std::vector<uint8_t> checker = CheckerRgba();
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, checker.data());
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // Faces the renderer culls: its rows run top first, so its winding is the other way round.
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  glViewport(0, 0, kWidth, kHeight);

  auto draw = [&] {
    SDL_GL_MakeCurrent(window, context);
    glClearColor(background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (const Cube& c : cubes) {
      glUniformMatrix4fv(wvpAt, 1, GL_TRUE, c.wvp);
      glUniformMatrix4fv(worldAt, 1, GL_TRUE, c.world);
      glUniformMatrix4fv(worldITAt, 1, GL_TRUE, c.worldIT);
      glUniform3fv(lightDirAt, 1, c.lightDir);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT, nullptr);
    }
  };
  // Shown and waited for, as the renderer shows its frame.
  auto frame = [&] {
    draw();
    SDL_GL_SwapWindow(window);
    glFinish();
  };
  // The renderer's frame, shown and waited for as the plain one is.
  auto ours = [&] {
    world.DrawFrame();
    world.Present();
    glFinish();
  };
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < kWarmUpFrames; ++i) {
    frame();
    ours();
  }
  // Each iteration draws one plain frame and one of the renderer's, so a load that slows the
  // machine meanwhile slows both alike: the ratio of their times holds.
  double plainSeconds = 0.0, oursSeconds = 0.0;
  double plainCpu = 0.0, oursCpu = 0.0, plainThread = 0.0, oursThread = 0.0;
  for (auto _ : state) {
    const double cpu0 = ProcessorSeconds(CLOCK_PROCESS_CPUTIME_ID), thread0 = ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID);
    const Clock::time_point start = Clock::now();
    frame();
    const Clock::time_point middle = Clock::now();
    const double cpu1 = ProcessorSeconds(CLOCK_PROCESS_CPUTIME_ID), thread1 = ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID);
    ours();
    const Clock::time_point end = Clock::now();
    const double cpu2 = ProcessorSeconds(CLOCK_PROCESS_CPUTIME_ID), thread2 = ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID);
    plainCpu += cpu1 - cpu0;
    oursCpu += cpu2 - cpu1;
    plainThread += thread1 - thread0;
    oursThread += thread2 - thread1;
    const double plain = std::chrono::duration<double>(middle - start).count();
    plainSeconds += plain;
    oursSeconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(plain);
  }

  // The picture against the renderer's (its rows top first, these bottom first), read from the
  // back buffer before it is shown.
  draw();
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  int worst = 0;
  int64_t off = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = &pixels[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4];
      const uint32_t want = expected[static_cast<size_t>(y) * kWidth + x];
      int pixelWorst = 0;
      for (int c = 0; c < 3; ++c) pixelWorst = std::max(pixelWorst, std::abs(p[c] - static_cast<int>((want >> (8 * c)) & 0xFF)));
      worst = std::max(worst, pixelWorst);
      if (pixelWorst > 2) ++off;
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["instances"] = static_cast<double>(count);
  state.counters["ours_fps"] = oursSeconds > 0.0 ? static_cast<double>(state.iterations()) / oursSeconds : 0.0;
  state.counters["ours_over_plain"] = oursSeconds > 0.0 ? plainSeconds / oursSeconds : 0.0;
  const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["plain_cpu_ms"] = plainCpu * 1000.0 / frames;
  state.counters["ours_cpu_ms"] = oursCpu * 1000.0 / frames;
  state.counters["ours_over_plain_cpu"] = oursCpu > 0.0 ? plainCpu / oursCpu : 0.0;
  state.counters["plain_thread_ms"] = plainThread * 1000.0 / frames;
  state.counters["ours_thread_ms"] = oursThread * 1000.0 / frames;
  // Per model drawn: what one draw costs each program's calling thread.
  state.counters["plain_thread_us_per_draw"] = plainThread * 1e6 / (frames * count);
  state.counters["ours_thread_us_per_draw"] = oursThread * 1e6 / (frames * count);
  state.counters["max_diff"] = worst;
  state.counters["pixels_off"] = static_cast<double>(off);

  glDeleteTextures(1, &texture);
  glDeleteBuffers(2, buffers);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
}
BENCHMARK(DrawPlain)->Arg(1000)->Arg(100)->Arg(3000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

KORVANE_GAME_BENCHMARK_MAIN();
