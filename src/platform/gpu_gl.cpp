// The OpenGL 3.3 core backend of the GPU device layer, on an SDL2 window (SDL's offscreen
// driver on Mesa's software rasteriser when headless). Resources live in GL objects beside the
// bytes the core keeps: textures and buffers are uploaded at unlock, render targets read back
// at lock. Every draw keeps the device conventions of gpu.h: rows are stored top row first, so a
// vertex program's clip y is negated and pixel centres are moved by half a pixel; clip depth
// 0..w is mapped to GL's -w..w; clockwise triangles are front faces; the alpha test runs in a
// prelude added to every fragment program. The back buffer is an RGBA8 texture whose alpha
// survives (the glow mask); a frame is drawn straight into the window instead (its rows turned
// over, so that every rectangle and read-back is the same) when the window has the back buffer's
// size, alpha and depth and the gamma ramp changes nothing, and Present is then only the swap;
// otherwise Present draws the texture to the window through the gamma ramp, so read-backs never
// see the ramp. Only this file includes GL.
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/gpu_internal.h"
#include "platform/window_sdl.h"

namespace gpu {

namespace {

struct GlFormat {
  GLenum internal;
  GLenum format;
  GLenum type;
  GLint swizzle[4];
  bool compressed;
};

constexpr GLint kR = GL_RED, kG = GL_GREEN, kB = GL_BLUE, kA = GL_ALPHA, k1 = GL_ONE, k0 = GL_ZERO;

// How each layout of a lockable format uploads into GL unchanged: the GL format and type name
// the same bytes the format's memory layout holds.
bool FindGlFormat(uint32_t format, GlFormat* out) {
  switch (format) {
    case kGpuFmtA8R8G8B8: *out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {kR, kG, kB, kA}, false}; return true;
    case kGpuFmtX8R8G8B8: *out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {kR, kG, kB, k1}, false}; return true;
    case kGpuFmtA8B8G8R8: *out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {kR, kG, kB, kA}, false}; return true;
    case kGpuFmtX8B8G8R8: *out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {kR, kG, kB, k1}, false}; return true;
    case kGpuFmtR8G8B8: *out = {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, {kR, kG, kB, k1}, false}; return true;
    case kGpuFmtR5G6B5: *out = {GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {kR, kG, kB, k1}, false}; return true;
    case kGpuFmtX1R5G5B5:
      *out = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {kR, kG, kB, k1}, false};
      return true;
    case kGpuFmtA1R5G5B5:
      *out = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {kR, kG, kB, kA}, false};
      return true;
    case kGpuFmtA4R4G4B4:
      *out = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {kR, kG, kB, kA}, false};
      return true;
    case kGpuFmtX4R4G4B4:
      *out = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {kR, kG, kB, k1}, false};
      return true;
    case kGpuFmtL8: *out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {kR, kR, kR, k1}, false}; return true;
    case kGpuFmtA8: *out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {k0, k0, k0, kR}, false}; return true;
    case kGpuFmtA8L8: *out = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {kR, kR, kR, kG}, false}; return true;
    case kGpuFmtL16: *out = {GL_R16, GL_RED, GL_UNSIGNED_SHORT, {kR, kR, kR, k1}, false}; return true;
    case kGpuFmtG16R16: *out = {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {kR, kG, k1, k1}, false}; return true;
    case kGpuFmtA2B10G10R10:
      *out = {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, {kR, kG, kB, kA}, false};
      return true;
    case kGpuFmtA2R10G10B10:
      *out = {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, {kR, kG, kB, kA}, false};
      return true;
    case kGpuFmtA16B16G16R16: *out = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {kR, kG, kB, kA}, false}; return true;
    case kGpuFmtDxt1: *out = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, {kR, kG, kB, kA}, true}; return true;
    case kGpuFmtDxt2:
    case kGpuFmtDxt3: *out = {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {kR, kG, kB, kA}, true}; return true;
    case kGpuFmtDxt4:
    case kGpuFmtDxt5: *out = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {kR, kG, kB, kA}, true}; return true;
    default: return false;
  }
}

struct GlObject {
  GLuint texture = 0;
  GLenum target = 0;  // GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP
  GLuint renderbuffer = 0;
  GLuint buffer = 0;
  GLuint shader = 0;
  // A fragment program's source, and the program built from it without the alpha test's
  // discard (0 until a draw without alpha test needs it): a program that may discard keeps the
  // rasteriser from testing and writing depth before it runs.
  std::string fragmentSource;
  GLuint shaderWithoutAlphaTest = 0;
  bool mipsDirty = false;
};

GlObject* Gl(ObjectBase* object) { return object ? static_cast<GlObject*>(object->backend) : nullptr; }

// The values a program was last sent, so a draw sends only what changed: every change of a
// program's values has the driver copy its constants again for the draws after it.
struct SentValues {
  std::vector<uint32_t> words;
  bool known = false;

  // True (and remembered) when `count` words differ from the last ones sent.
  bool Changed(const void* data, size_t count) {
    if (known && words.size() == count && std::memcmp(words.data(), data, count * 4) == 0) return false;
    words.resize(count);
    std::memcpy(words.data(), data, count * 4);
    known = true;
    return true;
  }
};

struct Program {
  GLuint id = 0;
  GLint pixelFix = -1, viewport = -1, alphaFunc = -1, alphaRef = -1;
  GLint vsConst = -1, psConst = -1, vsConstI = -1, psConstI = -1, vsConstB = -1, psConstB = -1;
  GLint vsConstSize = 0, psConstSize = 0, vsConstISize = 0, psConstISize = 0, vsConstBSize = 0, psConstBSize = 0;
  GLint hasTexture = -1, colorStage = -1, alphaStage = -1, textureFactor = -1;
  // The location of each register of the float constant arrays, for sending a changed range.
  std::vector<GLint> vsConstAt, psConstAt;
  SentValues sentPixelFix, sentViewport, sentAlphaFunc, sentAlphaRef, sentHasTexture, sentColorStage, sentAlphaStage,
      sentTextureFactor, sentVsConstI, sentPsConstI, sentVsConstB, sentPsConstB;
  std::vector<float> sentVsConst, sentPsConst;
};

// Sends the registers of a float constant array from the first to the last one that differs
// from what the program holds.
void SendRegisters(const std::vector<GLint>& at, GLint count, const float (*data)[4], std::vector<float>* sent) {
  if (at.empty() || count <= 0) return;
  const size_t n = static_cast<size_t>(count);
  const float* values = &data[0][0];
  if (sent->size() != n * 4) {
    sent->assign(values, values + n * 4);
    glUniform4fv(at[0], count, values);
    return;
  }
  size_t first = 0;
  while (first < n && std::memcmp(&(*sent)[first * 4], values + first * 4, 16) == 0) ++first;
  if (first == n) return;
  size_t last = n - 1;
  while (last > first && std::memcmp(&(*sent)[last * 4], values + last * 4, 16) == 0) --last;
  std::memcpy(&(*sent)[first * 4], values + first * 4, (last - first + 1) * 16);
  glUniform4fv(at[first], static_cast<GLsizei>(last - first + 1), values + first * 4);
}

// Vertices and indices that come with a draw are written at the next free place of a stream
// buffer, whose storage is replaced only when it is full: a draw neither allocates nor waits
// for the draws before it to be done with the bytes it replaces.
constexpr GLsizeiptr kStreamBufferBytes = 1 << 20;
struct StreamBuffer {
  GLuint id = 0;
  GLsizeiptr size = 0;
  GLsizeiptr used = 0;
};

GLintptr StreamWrite(StreamBuffer* buffer, GLenum target, const void* data, GLsizeiptr bytes) {
  glBindBuffer(target, buffer->id);
  GLsizeiptr at = (buffer->used + 15) / 16 * 16;
  if (buffer->size == 0 || at + bytes > buffer->size) {
    buffer->size = std::max(buffer->size, std::max(kStreamBufferBytes, bytes));
    glBufferData(target, buffer->size, nullptr, GL_STREAM_DRAW);
    at = 0;
  }
  glBufferSubData(target, at, bytes, data);
  buffer->used = at + bytes;
  return at;
}

const char kVertexPrelude[] = R"(#version 330 core
#define GPU_ATTR_POSITION 0
#define GPU_ATTR_NORMAL 1
#define GPU_ATTR_COLOR0 2
#define GPU_ATTR_COLOR1 3
#define GPU_ATTR_TEXCOORD0 4
#define GPU_ATTR_TEXCOORD1 5
#define GPU_ATTR_TEXCOORD2 6
#define GPU_ATTR_TEXCOORD3 7
#define GPU_ATTR_TEXCOORD4 8
#define GPU_ATTR_TEXCOORD5 9
#define GPU_ATTR_TEXCOORD6 10
#define GPU_ATTR_TEXCOORD7 11
#define GPU_ATTR_TANGENT 12
#define GPU_ATTR_BINORMAL 13
#define GPU_ATTR_BLENDWEIGHT 14
#define GPU_ATTR_BLENDINDICES 15
uniform vec2 gpu_PixelFix;
#define main gpu_UserMain
#line 1
)";

// Clip depth 0..w becomes -w..w; y is negated because rows are stored top row first (the window,
// whose rows run bottom first, is drawn with the upper-left clip origin to match); the half pixel
// moves pixel centres onto whole coordinates.
const char kVertexEpilogue[] = R"(
#undef main
void main() {
  gpu_UserMain();
  vec4 p = gl_Position;
  gl_Position = vec4(p.x + p.w * gpu_PixelFix.x, -p.y + p.w * gpu_PixelFix.y, 2.0 * p.z - p.w, p.w);
}
)";

const char kFragmentVersion[] = "#version 330 core\n";
const char kFragmentWithoutAlphaTest[] = "#define GPU_NO_ALPHA_TEST\n";
const char kFragmentPrelude[] = R"(
layout(location = 0) out vec4 gpu_FragColor;
uniform int gpu_AlphaFunc;
uniform int gpu_AlphaRef;
bool gpu_AlphaPasses(float alpha) {
  int a = int(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
  switch (gpu_AlphaFunc) {
    case 1: return false;
    case 2: return a < gpu_AlphaRef;
    case 3: return a == gpu_AlphaRef;
    case 4: return a <= gpu_AlphaRef;
    case 5: return a > gpu_AlphaRef;
    case 6: return a != gpu_AlphaRef;
    case 7: return a >= gpu_AlphaRef;
    default: return true;
  }
}
#define main gpu_UserMain
#line 1
)";

const char kFragmentEpilogue[] = R"(
#undef main
void main() {
  gpu_UserMain();
#ifndef GPU_NO_ALPHA_TEST
  if (!gpu_AlphaPasses(gpu_FragColor.a)) discard;
#endif
}
)";

// Pre-transformed vertices: screen position in pixels, depth 0..1 and 1/w.
const char kTransformedVertex[] = R"(#version 330 core
layout(location = 0) in vec4 inPosition;
layout(location = 2) in vec4 inDiffuse;
layout(location = 4) in vec2 inTex;
uniform vec4 gpu_Viewport;
out vec4 vDiffuse;
out vec2 vTex;
void main() {
  float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;
  float x = 2.0 * (inPosition.x + 0.5 - gpu_Viewport.x) / gpu_Viewport.z - 1.0;
  float y = 2.0 * (inPosition.y + 0.5 - gpu_Viewport.y) / gpu_Viewport.w - 1.0;
  gl_Position = vec4(x, y, 2.0 * inPosition.z - 1.0, 1.0) * w;
  vDiffuse = inDiffuse;
  vTex = inTex;
}
)";

// The first texture stage over DIFFUSE, TEXTURE, TFACTOR and CURRENT (the diffuse colour).
const char kStageFragment[] = R"(
in vec4 vDiffuse;
in vec2 vTex;
uniform sampler2D gpu_Sampler0;
uniform int gpu_HasTexture;
uniform ivec3 gpu_ColorStage;
uniform ivec3 gpu_AlphaStage;
uniform vec4 gpu_TextureFactor;
vec4 StageArg(int arg, vec4 tex) {
  int select = arg & 15;
  vec4 v = select == 2 ? tex : (select == 3 ? gpu_TextureFactor : vDiffuse);
  if ((arg & 16) != 0) v = vec4(1.0) - v;
  if ((arg & 32) != 0) v = vec4(v.a);
  return v;
}
vec4 StageOp(int op, vec4 a, vec4 b) {
  if (op == 2) return a;
  if (op == 3) return b;
  if (op == 4) return a * b;
  if (op == 5) return clamp(a * b * 2.0, 0.0, 1.0);
  if (op == 6) return clamp(a * b * 4.0, 0.0, 1.0);
  if (op == 7) return clamp(a + b, 0.0, 1.0);
  return vDiffuse;
}
void main() {
  vec4 tex = gpu_HasTexture != 0 ? texture(gpu_Sampler0, vTex) : vec4(1.0);
  if (gpu_ColorStage.x == 1) {
    gpu_FragColor = vDiffuse;
    return;
  }
  vec3 color = StageOp(gpu_ColorStage.x, StageArg(gpu_ColorStage.y, tex), StageArg(gpu_ColorStage.z, tex)).rgb;
  float alpha = gpu_AlphaStage.x == 1 ? vDiffuse.a
                                      : StageOp(gpu_AlphaStage.x, StageArg(gpu_AlphaStage.y, tex), StageArg(gpu_AlphaStage.z, tex)).a;
  gpu_FragColor = vec4(color, alpha);
}
)";

const char kPresentVertex[] = R"(#version 330 core
out vec2 vUv;
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUv = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The back buffer's top row is its first stored row, so the window (bottom row first) reads it
// flipped; each channel then goes through the gamma ramp.
const char kPresentFragment[] = R"(#version 330 core
in vec2 vUv;
uniform sampler2D gpu_Frame;
uniform sampler2D gpu_Ramp;
out vec4 outColor;
void main() {
  vec3 c = texture(gpu_Frame, vUv).rgb;
  vec3 idx = (c * 255.0 + 0.5) / 256.0;
  outColor = vec4(texture(gpu_Ramp, vec2(idx.r, 0.5)).r, texture(gpu_Ramp, vec2(idx.g, 0.5)).g,
                  texture(gpu_Ramp, vec2(idx.b, 0.5)).b, 1.0);
}
)";

// The common present: a window of the back buffer's size and a ramp that changes nothing. Each
// pixel is its texel, fetched without filtering; the software rasteriser would otherwise pay four
// filtered lookups per pixel for the same picture.
const char kPresentCopyFragment[] = R"(#version 330 core
uniform sampler2D gpu_Frame;
out vec4 outColor;
void main() {
  ivec2 at = ivec2(gl_FragCoord.x, float(textureSize(gpu_Frame, 0).y) - gl_FragCoord.y);
  outColor = vec4(texelFetch(gpu_Frame, at, 0).rgb, 1.0);
}
)";

GLenum Primitive(uint32_t type) {
  switch (type) {
    case kGpuPtPointList: return GL_POINTS;
    case kGpuPtLineList: return GL_LINES;
    case kGpuPtLineStrip: return GL_LINE_STRIP;
    case kGpuPtTriangleList: return GL_TRIANGLES;
    case kGpuPtTriangleStrip: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLE_FAN;
  }
}

GLenum BlendFactor(uint32_t blend, bool source) {
  switch (blend) {
    case kGpuBlendZero: return GL_ZERO;
    case kGpuBlendOne: return GL_ONE;
    case kGpuBlendSrcColor: return GL_SRC_COLOR;
    case kGpuBlendInvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case kGpuBlendSrcAlpha: return GL_SRC_ALPHA;
    case kGpuBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case kGpuBlendDestAlpha: return GL_DST_ALPHA;
    case kGpuBlendInvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case kGpuBlendDestColor: return GL_DST_COLOR;
    case kGpuBlendInvDestColor: return GL_ONE_MINUS_DST_COLOR;
    case kGpuBlendSrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case kGpuBlendBothSrcAlpha: return source ? GL_SRC_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
    case kGpuBlendBothInvSrcAlpha: return source ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    case kGpuBlendBlendFactor: return GL_CONSTANT_COLOR;
    case kGpuBlendInvBlendFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return source ? GL_ONE : GL_ZERO;
  }
}

GLenum BlendEquation(uint32_t op) {
  switch (op) {
    case kGpuBlendOpSubtract: return GL_FUNC_SUBTRACT;
    case kGpuBlendOpRevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case kGpuBlendOpMin: return GL_MIN;
    case kGpuBlendOpMax: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum Compare(uint32_t cmp) {
  switch (cmp) {
    case kGpuCmpNever: return GL_NEVER;
    case kGpuCmpLess: return GL_LESS;
    case kGpuCmpEqual: return GL_EQUAL;
    case kGpuCmpLessEqual: return GL_LEQUAL;
    case kGpuCmpGreater: return GL_GREATER;
    case kGpuCmpNotEqual: return GL_NOTEQUAL;
    case kGpuCmpGreaterEqual: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

GLenum StencilOp(uint32_t op) {
  switch (op) {
    case kGpuStencilOpZero: return GL_ZERO;
    case kGpuStencilOpReplace: return GL_REPLACE;
    case kGpuStencilOpIncrSat: return GL_INCR;
    case kGpuStencilOpDecrSat: return GL_DECR;
    case kGpuStencilOpInvert: return GL_INVERT;
    case kGpuStencilOpIncr: return GL_INCR_WRAP;
    case kGpuStencilOpDecr: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

bool HasStencil(uint32_t depthFormat) {
  return depthFormat == kGpuFmtD24S8 || depthFormat == kGpuFmtD15S1 || depthFormat == kGpuFmtD24X4S4;
}

GLint Address(uint32_t mode) {
  switch (mode) {
    case kGpuTAddressMirror: return GL_MIRRORED_REPEAT;
    case kGpuTAddressClamp: return GL_CLAMP_TO_EDGE;
    case kGpuTAddressBorder: return GL_CLAMP_TO_BORDER;
    case kGpuTAddressMirrorOnce: return GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
  }
}

// Vertex element type: component count, GL type, normalised.
bool ElementFormat(uint8_t type, GLint* size, GLenum* glType, GLboolean* normalized) {
  *normalized = GL_FALSE;
  switch (type) {
    case kGpuDeclTypeFloat1: *size = 1; *glType = GL_FLOAT; return true;
    case kGpuDeclTypeFloat2: *size = 2; *glType = GL_FLOAT; return true;
    case kGpuDeclTypeFloat3: *size = 3; *glType = GL_FLOAT; return true;
    case kGpuDeclTypeFloat4: *size = 4; *glType = GL_FLOAT; return true;
    case kGpuDeclTypeColor: *size = GL_BGRA; *glType = GL_UNSIGNED_BYTE; *normalized = GL_TRUE; return true;
    case kGpuDeclTypeUByte4: *size = 4; *glType = GL_UNSIGNED_BYTE; return true;
    case kGpuDeclTypeUByte4N: *size = 4; *glType = GL_UNSIGNED_BYTE; *normalized = GL_TRUE; return true;
    case kGpuDeclTypeShort2: *size = 2; *glType = GL_SHORT; return true;
    case kGpuDeclTypeShort4: *size = 4; *glType = GL_SHORT; return true;
    case kGpuDeclTypeShort2N: *size = 2; *glType = GL_SHORT; *normalized = GL_TRUE; return true;
    case kGpuDeclTypeShort4N: *size = 4; *glType = GL_SHORT; *normalized = GL_TRUE; return true;
    case kGpuDeclTypeUShort2N: *size = 2; *glType = GL_UNSIGNED_SHORT; *normalized = GL_TRUE; return true;
    case kGpuDeclTypeUShort4N: *size = 4; *glType = GL_UNSIGNED_SHORT; *normalized = GL_TRUE; return true;
    // Three 10-bit values; the fourth component (the two spare bits) is for programs to ignore.
    case kGpuDeclTypeUDec3: *size = 4; *glType = GL_UNSIGNED_INT_2_10_10_10_REV; return true;
    case kGpuDeclTypeDec3N: *size = 4; *glType = GL_INT_2_10_10_10_REV; *normalized = GL_TRUE; return true;
    case kGpuDeclTypeFloat16x2: *size = 2; *glType = GL_HALF_FLOAT; return true;
    case kGpuDeclTypeFloat16x4: *size = 4; *glType = GL_HALF_FLOAT; return true;
    default: return false;
  }
}

int32_t AttributeLocation(const GpuVertexElement& e) {
  switch (e.usage) {
    case kGpuDeclUsagePosition:
    case kGpuDeclUsagePositionT: return e.usageIndex == 0 ? static_cast<int32_t>(kGpuAttrPosition) : -1;
    case kGpuDeclUsageNormal: return e.usageIndex == 0 ? static_cast<int32_t>(kGpuAttrNormal) : -1;
    case kGpuDeclUsageColor: return e.usageIndex < 2 ? static_cast<int32_t>(kGpuAttrColor0 + e.usageIndex) : -1;
    case kGpuDeclUsageTexCoord: return e.usageIndex < 8 ? static_cast<int32_t>(kGpuAttrTexCoord0 + e.usageIndex) : -1;
    case kGpuDeclUsageTangent: return e.usageIndex == 0 ? static_cast<int32_t>(kGpuAttrTangent) : -1;
    case kGpuDeclUsageBinormal: return e.usageIndex == 0 ? static_cast<int32_t>(kGpuAttrBinormal) : -1;
    case kGpuDeclUsageBlendWeight: return e.usageIndex == 0 ? static_cast<int32_t>(kGpuAttrBlendWeight) : -1;
    case kGpuDeclUsageBlendIndices: return e.usageIndex == 0 ? static_cast<int32_t>(kGpuAttrBlendIndices) : -1;
    default: return -1;
  }
}

bool CompileStage(GLenum stage, const std::string& text, GLuint* out, std::string* log) {
  GLuint shader = glCreateShader(stage);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    if (log) {
      char buffer[4096] = {};
      glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
      *log = buffer;
    }
    glDeleteShader(shader);
    return false;
  }
  *out = shader;
  return true;
}

// A software rasteriser allocates each frame's working memory and frees it when the frame is
// drawn. Given back to the system at every free, that memory has to be faulted in page by page
// again by the next frame, which costs more than the drawing; the heap keeps what is freed at
// its top for reuse instead, and grows in larger steps.
constexpr int kHeapTrimThreshold = 256 << 20;
constexpr int kHeapTopPad = 64 << 20;
void KeepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
  mallopt(M_TOP_PAD, kHeapTopPad);
}

class GlDevice final : public DeviceCore {
 public:
  GlDevice(GpuSystem* system, const GpuAdapterModel& adapter, const GpuDeviceCreationParameters& creation)
      : DeviceCore(system, adapter, creation, false, false) {}

 protected:
  bool BackendStart() override {
    KeepFreedMemory();
    OsWindow* window = present_.deviceWindow ? present_.deviceWindow : creation_.focusWindow;
    window_ = OsWindowSdl(window);
    if (window_) {
      gameWindow_ = window;
      if (!ApplyFullScreen()) return false;
    } else {
      if (!OsStartVideo()) return false;
      ownWindow_ = OsCreateGlSdlWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
      window_ = ownWindow_;
    }
    if (!window_) return false;
    OsSetGlAttributes();
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) return false;
    OsKeepGlDriverResident();
    if (epoxy_gl_version() < 33) return false;
    windowFull_ = WindowFramebufferFull() && epoxy_has_gl_extension("GL_ARB_clip_control");
    SDL_GL_SetSwapInterval(present_.presentationInterval == kGpuPresentIntervalImmediate ? 0 : 1);
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenFramebuffers(1, &drawFbo_);
    glGenFramebuffers(1, &readFbo_);
    glGenSamplers(static_cast<GLsizei>(kGpuMaxSamplers), samplers_);
    glGenSamplers(1, &presentSampler_);
    glSamplerParameteri(presentSampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(presentSampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(presentSampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(presentSampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenBuffers(1, &upVertices_.id);
    glGenBuffers(1, &upIndices_.id);
    glGenTextures(1, &rampTexture_);
    glBindTexture(GL_TEXTURE_2D, rampTexture_);
    ForgetTextureUnits();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, 256, 1, 0, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    rampUploaded_ = false;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    anisotropic_ = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                   epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    std::string log;
    if (!LinkProgram(kTransformedVertex, std::string(kFragmentVersion) + kFragmentPrelude + kStageFragment + kFragmentEpilogue,
                     &transformed_, &log) ||
        !LinkProgram(kPresentVertex, kPresentFragment, &presentProgram_, &log) ||
        !LinkProgram(kPresentVertex, kPresentCopyFragment, &presentCopyProgram_, &log)) {
      std::fprintf(stderr, "GPU device: built-in program failed: %s\n", log.c_str());
      return false;
    }
    usedProgram_ = kUnknownName;
    glUseProgram(presentProgram_.id);
    glUniform1i(glGetUniformLocation(presentProgram_.id, "gpu_Frame"), 0);
    glUniform1i(glGetUniformLocation(presentProgram_.id, "gpu_Ramp"), 1);
    glUseProgram(presentCopyProgram_.id);
    glUniform1i(glGetUniformLocation(presentCopyProgram_.id, "gpu_Frame"), 0);
    return true;
  }

  void BackendStop() override {
    if (context_) {
      MakeCurrent();
      for (auto& entry : programs_) glDeleteProgram(entry.second.id);
      programs_.clear();
      lastProgram_ = nullptr;
      glDeleteProgram(transformed_.id);
      glDeleteProgram(presentProgram_.id);
      glDeleteProgram(presentCopyProgram_.id);
      glDeleteTextures(1, &rampTexture_);
      glDeleteBuffers(1, &upVertices_.id);
      glDeleteBuffers(1, &upIndices_.id);
      glDeleteSamplers(static_cast<GLsizei>(kGpuMaxSamplers), samplers_);
      glDeleteSamplers(1, &presentSampler_);
      glDeleteFramebuffers(1, &drawFbo_);
      glDeleteFramebuffers(1, &readFbo_);
      glDeleteVertexArrays(1, &vao_);
      SDL_GL_MakeCurrent(window_, nullptr);
      SDL_GL_DeleteContext(context_);
      context_ = nullptr;
    }
    if (gameWindow_) OsSetWindowFullScreen(gameWindow_, false);
    gameWindow_ = nullptr;
    if (ownWindow_) SDL_DestroyWindow(ownWindow_);
    ownWindow_ = nullptr;
  }

  bool BackendCreate(ObjectBase* object) override {
    MakeCurrent();
    while (glGetError() != GL_NO_ERROR) {
    }
    auto* gl = new GlObject();
    object->backend = gl;
    if (auto* surface = dynamic_cast<SurfaceImpl*>(object)) {
      if (surface->role == SurfaceRole::kDepthStencil) {
        glGenRenderbuffers(1, &gl->renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, gl->renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(surface->desc.width),
                              static_cast<GLsizei>(surface->desc.height));
      } else if (surface->pool == kGpuPoolDefault) {
        GlFormat format;
        if (surface->role == SurfaceRole::kBackBuffer) {
          format = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {kR, kG, kB, kA}, false};
        } else if (!FindGlFormat(surface->desc.format, &format)) {
          return Fail(object);
        }
        gl->target = GL_TEXTURE_2D;
        glGenTextures(1, &gl->texture);
        glBindTexture(GL_TEXTURE_2D, gl->texture);
        ForgetTextureUnits();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        AllocateLevel(GL_TEXTURE_2D, 0, format, surface);
      }
    } else if (auto* texture = dynamic_cast<TextureImpl*>(object)) {
      if (texture->pool == kGpuPoolSystemMem || texture->pool == kGpuPoolScratch) return true;
      GlFormat format;
      if (!FindGlFormat(texture->format, &format)) return Fail(object);
      if (format.compressed && !epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc")) return Fail(object);
      gl->target = texture->cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
      glGenTextures(1, &gl->texture);
      glBindTexture(gl->target, gl->texture);
      ForgetTextureUnits();
      glTexParameteri(gl->target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(texture->levels - 1));
      glTexParameteriv(gl->target, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
      for (uint32_t face = 0; face < (texture->cube ? 6u : 1u); ++face) {
        GLenum target = texture->cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
        for (uint32_t level = 0; level < texture->levels; ++level)
          AllocateLevel(target, level, format, texture->surfaces[face * texture->levels + level]);
      }
    } else if (auto* buffer = dynamic_cast<BufferImpl*>(object)) {
      glGenBuffers(1, &gl->buffer);
      glBindBuffer(GL_ARRAY_BUFFER, gl->buffer);
      glBufferData(GL_ARRAY_BUFFER, buffer->desc.size, buffer->bytes.data(),
                   (buffer->desc.usage & kGpuUsageDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    }
    if (glGetError() == GL_OUT_OF_MEMORY) return Fail(object);
    return true;
  }

  void BackendDestroy(ObjectBase* object) override {
    // Another declaration may come at its address.
    if (object == static_cast<const ObjectBase*>(vertexSource_.declaration)) vertexSource_ = VertexSource{};
    GlObject* gl = Gl(object);
    if (!gl) return;
    MakeCurrent();
    if (gl->texture) {
      glDeleteTextures(1, &gl->texture);
      ForgetTextureUnits();  // its name may come back for another texture
    }
    if (gl->renderbuffer) glDeleteRenderbuffers(1, &gl->renderbuffer);
    if (gl->buffer) {
      glDeleteBuffers(1, &gl->buffer);
      ForgetAttributes();  // its name may come back for another buffer
      boundIndices_ = 0;
    }
    if (gl->shader) {
      lastProgram_ = nullptr;  // its shaders' names may come back for others
      for (auto it = programs_.begin(); it != programs_.end();) {
        const GLuint vs = it->first.first, fs = it->first.second;
        if (vs == gl->shader || fs == gl->shader || (gl->shaderWithoutAlphaTest && fs == gl->shaderWithoutAlphaTest)) {
          glDeleteProgram(it->second.id);
          it = programs_.erase(it);
        } else {
          ++it;
        }
      }
      glDeleteShader(gl->shader);
      if (gl->shaderWithoutAlphaTest) glDeleteShader(gl->shaderWithoutAlphaTest);
    }
    if (attachedColor_ == object || attachedDepth_ == object) attachedColor_ = attachedDepth_ = nullptr;
    if (object == backBuffer_) LeaveWindow();
    delete gl;
    object->backend = nullptr;
  }

  bool BackendHoldsPixels(const SurfaceImpl* surface) override {
    const GlObject* gl = Gl(surface->container ? static_cast<ObjectBase*>(surface->container)
                                               : const_cast<SurfaceImpl*>(surface));
    if (!gl || !gl->texture) return false;
    if (surface->container) return (surface->container->usage & kGpuUsageRenderTarget) != 0;
    return true;  // a standalone surface with a texture is in the default pool
  }

  void BackendReadBack(SurfaceImpl* surface) override {
    GlFormat format;
    if (surface->role == SurfaceRole::kBackBuffer) {
      format = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {kR, kG, kB, kA}, false};
    } else if (!FindGlFormat(surface->desc.format, &format) || format.compressed) {
      return;
    }
    MakeCurrent();
    DecideFrame();
    const auto width = static_cast<GLsizei>(surface->desc.width), height = static_cast<GLsizei>(surface->desc.height);
    if (surface == backBuffer_ && inWindow_ && !textureCurrent_) {
      // The window's rows run bottom first; the surface's bytes top row first.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glReadPixels(0, 0, width, height, format.format, format.type, surface->bytes.data());
      // Rows of 4-byte pixels: the pack alignment adds nothing to them.
      const size_t row = static_cast<size_t>(width) * 4;
      std::vector<uint8_t> swap(row);
      for (GLsizei y = 0; y < height / 2; ++y) {
        uint8_t* top = surface->bytes.data() + static_cast<size_t>(y) * row;
        uint8_t* bottom = surface->bytes.data() + static_cast<size_t>(height - 1 - y) * row;
        std::memcpy(swap.data(), top, row);
        std::memcpy(top, bottom, row);
        std::memcpy(bottom, swap.data(), row);
      }
      return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
    AttachColor(GL_READ_FRAMEBUFFER, surface);
    glReadPixels(0, 0, width, height, format.format, format.type, surface->bytes.data());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  }

  void BackendUpload(SurfaceImpl* surface) override {
    ObjectBase* owner = surface->container ? static_cast<ObjectBase*>(surface->container) : surface;
    GlObject* gl = Gl(owner);
    if (!gl || !gl->texture) return;
    GlFormat format;
    if (surface->role == SurfaceRole::kBackBuffer) {
      format = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {kR, kG, kB, kA}, false};
    } else if (!FindGlFormat(surface->desc.format, &format)) {
      return;
    }
    MakeCurrent();
    if (surface == backBuffer_) DecideFrame();
    glBindTexture(gl->target, gl->texture);
    ForgetTextureUnits();
    GLenum target = gl->target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face : GL_TEXTURE_2D;
    auto width = static_cast<GLsizei>(surface->desc.width), height = static_cast<GLsizei>(surface->desc.height);
    if (format.compressed) {
      glCompressedTexSubImage2D(target, static_cast<GLint>(surface->level), 0, 0, width, height, format.internal,
                                static_cast<GLsizei>(surface->bytes.size()), surface->bytes.data());
    } else {
      glTexSubImage2D(target, static_cast<GLint>(surface->level), 0, 0, width, height, format.format, format.type,
                      surface->bytes.data());
    }
    if (surface == backBuffer_ && inWindow_) {
      // The bytes are the whole picture: they replace the window's.
      CopySwapChain(true, true, false);
      textureCurrent_ = true;
    }
  }

  void BackendUploadBuffer(BufferImpl* buffer, uint32_t offset, uint32_t size, bool) override {
    GlObject* gl = Gl(buffer);
    if (!gl || size == 0) return;
    MakeCurrent();
    glBindBuffer(GL_ARRAY_BUFFER, gl->buffer);
    glBufferSubData(GL_ARRAY_BUFFER, offset, size, buffer->bytes.data() + offset);
  }

  void BackendGenerateMips(TextureImpl* texture) override {
    GlObject* gl = Gl(texture);
    if (!gl || !gl->texture) return;
    gl->mipsDirty = true;
  }

  bool BackendCompile(ShaderImpl* shader, std::string* log) override {
    MakeCurrent();
    std::string text = shader->vertex ? std::string(kVertexPrelude) + shader->source + kVertexEpilogue
                                      : FragmentText(shader->source, true);
    auto* gl = new GlObject();
    if (!CompileStage(shader->vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, text, &gl->shader, log)) {
      delete gl;
      return false;
    }
    if (!shader->vertex) gl->fragmentSource = shader->source;
    shader->backend = gl;
    return true;
  }

  void BackendClear(uint32_t count, const GpuRect* rects, uint32_t flags, uint32_t color, float z,
                    uint32_t stencil) override {
    MakeCurrent();
    BindTargets();
    GLbitfield bits = 0;
    if (flags & kGpuClearTarget) bits |= GL_COLOR_BUFFER_BIT;
    if ((flags & kGpuClearZBuffer) && state_.depthStencil) bits |= GL_DEPTH_BUFFER_BIT;
    if ((flags & kGpuClearStencil) && state_.depthStencil) bits |= GL_STENCIL_BUFFER_BIT;
    // Every depth buffer is stored with stencil bits beside its depth; those of a format without
    // stencil are never seen, so its depth is cleared with them: a clear of the depth alone has
    // the rasteriser read and write back every pixel to keep them, instead of filling the buffer.
    if ((bits & GL_DEPTH_BUFFER_BIT) && !HasStencil(state_.depthStencil->desc.format)) bits |= GL_STENCIL_BUFFER_BIT;
    applied_.known = false;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(Channel(color, 16), Channel(color, 8), Channel(color, 0), Channel(color, 24));
    glClearDepth(z);
    glClearStencil(static_cast<GLint>(stencil & 0xFF));
    glEnable(GL_SCISSOR_TEST);
    const GpuViewport& v = state_.viewport;
    for (uint32_t i = 0; i < std::max(count, 1u); ++i) {
      int32_t left = static_cast<int32_t>(v.x), top = static_cast<int32_t>(v.y);
      int32_t right = static_cast<int32_t>(v.x + v.width), bottom = static_cast<int32_t>(v.y + v.height);
      if (count) {
        left = std::max(left, rects[i].left);
        top = std::max(top, rects[i].top);
        right = std::min(right, rects[i].right);
        bottom = std::min(bottom, rects[i].bottom);
      }
      if (left >= right || top >= bottom) continue;
      glScissor(left, RowInTarget(top, bottom - top), right - left, bottom - top);
      glClear(bits);
    }
    glDisable(GL_SCISSOR_TEST);
    TargetWritten(state_.renderTarget);
  }

  void BackendColorFill(SurfaceImpl* surface, const GpuRect& rect, uint32_t color) override {
    MakeCurrent();
    if (surface == backBuffer_) DecideFrame();
    const bool window = surface == backBuffer_ && inWindow_;
    boundFramebuffer_ = kUnknownName;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, window ? 0 : readFbo_);
    if (!window) AttachColor(GL_DRAW_FRAMEBUFFER, surface);
    applied_.known = false;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.left, window ? WindowRow(rect.bottom) : rect.top, rect.right - rect.left, rect.bottom - rect.top);
    glClearColor(Channel(color, 16), Channel(color, 8), Channel(color, 0), Channel(color, 24));
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    if (window) textureCurrent_ = false;
    else glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    attachedColor_ = nullptr;
    TargetWritten(surface);
  }

  bool BackendStretch(SurfaceImpl* source, const GpuRect& s, SurfaceImpl* dest, const GpuRect& d,
                      uint32_t filter) override {
    if (!HasTexture(source) || !HasTexture(dest)) return false;
    MakeCurrent();
    if (source == backBuffer_ || dest == backBuffer_) DecideFrame();
    // The back buffer in the window is read or written there, its rows turned over.
    const bool fromWindow = source == backBuffer_ && inWindow_, toWindow = dest == backBuffer_ && inWindow_;
    GLuint fbos[2];
    glGenFramebuffers(2, fbos);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fromWindow ? 0 : fbos[0]);
    if (!fromWindow) AttachColor(GL_READ_FRAMEBUFFER, source);
    boundFramebuffer_ = kUnknownName;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, toWindow ? 0 : fbos[1]);
    if (!toWindow) AttachColor(GL_DRAW_FRAMEBUFFER, dest);
    applied_.known = false;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    const GLint sourceTop = fromWindow ? WindowRow(s.top) : s.top;
    const GLint sourceBottom = fromWindow ? WindowRow(s.bottom) : s.bottom;
    const GLint destTop = toWindow ? WindowRow(d.top) : d.top, destBottom = toWindow ? WindowRow(d.bottom) : d.bottom;
    glBlitFramebuffer(s.left, sourceTop, s.right, sourceBottom, d.left, destTop, d.right, destBottom,
                      GL_COLOR_BUFFER_BIT, filter == kGpuTexFilterLinear ? GL_LINEAR : GL_NEAREST);
    if (toWindow) textureCurrent_ = false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, fbos);
    attachedColor_ = nullptr;
    TargetWritten(dest);
    return true;
  }

  void BackendDraw(const DrawCall& call) override {
    MakeCurrent();
    BindTargets();
    Program* program = CurrentProgram();
    if (!program) return;
    if (usedProgram_ != program->id) {
      glUseProgram(program->id);
      usedProgram_ = program->id;
    }
    ApplyStates(*program);
    BindTextures(*program);
    if (!BindVertices(call)) return;
    GLenum mode = Primitive(call.type);
    if (!call.indexed) {
      glDrawArrays(mode, call.upVertices ? 0 : static_cast<GLint>(call.startVertex), static_cast<GLsizei>(call.vertexCount));
    } else {
      bool wide = call.upIndices ? call.upIndexFormat == kGpuFmtIndex32 : state_.indices->desc.format == kGpuFmtIndex32;
      uint32_t indexSize = wide ? 4 : 2;
      if (call.upIndices) {
        const GLintptr at = StreamWrite(&upIndices_, GL_ELEMENT_ARRAY_BUFFER, call.upIndices,
                                        static_cast<GLsizeiptr>(call.vertexCount) * indexSize);
        boundIndices_ = upIndices_.id;
        glDrawElements(mode, static_cast<GLsizei>(call.vertexCount), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(static_cast<uintptr_t>(at)));
      } else {
        const GLuint indices = Gl(state_.indices)->buffer;
        if (boundIndices_ != indices) {
          glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
          boundIndices_ = indices;
        }
        glDrawElementsBaseVertex(mode, static_cast<GLsizei>(call.vertexCount), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                 reinterpret_cast<const void*>(static_cast<uintptr_t>(call.startIndex) * indexSize),
                                 call.baseVertex);
      }
    }
    TargetWritten(state_.renderTarget);
  }

  bool BackendResetSwapChain() override {
    LeaveWindow();
    return ApplyFullScreen();
  }

  void BackendPresent() override {
    MakeCurrent();
    frameDecided_ = false;
    if (inWindow_) {
      if (WindowCanHoldFrame()) {
        SwapWindow();
        return;
      }
      // The ramp or the window's size changed during the frame: it is shown as any other frame
      // that cannot be drawn in the window, through the copy.
      MoveToOwnBuffers();
    }
    if (!rampUploaded_ || std::memcmp(&uploadedRamp_, &gamma_, sizeof gamma_) != 0) {
      uint16_t texels[256 * 4];
      for (uint32_t i = 0; i < 256; ++i) {
        texels[i * 4] = gamma_.red[i];
        texels[i * 4 + 1] = gamma_.green[i];
        texels[i * 4 + 2] = gamma_.blue[i];
        texels[i * 4 + 3] = 65535;
      }
      glBindTexture(GL_TEXTURE_2D, rampTexture_);
      ForgetTextureUnits();
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_SHORT, texels);
      uploadedRamp_ = gamma_;
      rampUploaded_ = true;
      rampIdentity_ = RampIsIdentity(gamma_);
    }
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    boundFramebuffer_ = kUnknownName;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (clipUpperLeft_) {
      glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);  // the copy draws in GL's own rows
      clipUpperLeft_ = false;
    }
    attachedColor_ = attachedDepth_ = nullptr;
    applied_.known = false;
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const bool copy = rampIdentity_ && backBuffer_ && static_cast<uint32_t>(width) == backBuffer_->desc.width &&
                      static_cast<uint32_t>(height) == backBuffer_->desc.height;
    usedProgram_ = kUnknownName;
    glUseProgram(copy ? presentCopyProgram_.id : presentProgram_.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, backBuffer_ ? Gl(backBuffer_)->texture : 0);
    ForgetTextureUnits();
    glBindSampler(0, presentSampler_);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, rampTexture_);
    ForgetTextureUnits();
    glBindSampler(1, presentSampler_);
    for (GLuint i = 0; i < kGpuAttrCount; ++i) glDisableVertexAttribArray(i);
    ForgetAttributes();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    SwapWindow();
  }

 private:
  static float Channel(uint32_t color, int shift) { return static_cast<float>((color >> shift) & 0xFF) / 255.0f; }

  bool Fail(ObjectBase* object) {
    BackendDestroy(object);
    return false;
  }

  // A full-screen device covers the monitor with the game's window; present scales the frame.
  bool ApplyFullScreen() { return !gameWindow_ || OsSetWindowFullScreen(gameWindow_, !present_.windowed); }

  void SwapWindow() {
    SDL_GL_SwapWindow(window_);
    // An offscreen window's surface is a pixel buffer, whose swap does nothing: the driver would
    // keep every frame's commands queued (its memory growing without end, its worker threads at
    // last stalled). Headless each frame is carried out before the next begins, as a shown
    // window's swap makes it.
    if (OsWindowsAreOffscreen()) glFinish();
  }

  void MakeCurrent() {
    if (SDL_GL_GetCurrentContext() != context_) SDL_GL_MakeCurrent(window_, context_);
  }

  static void AllocateLevel(GLenum target, uint32_t level, const GlFormat& format, const SurfaceImpl* surface) {
    auto width = static_cast<GLsizei>(surface->desc.width), height = static_cast<GLsizei>(surface->desc.height);
    if (format.compressed) {
      glCompressedTexImage2D(target, static_cast<GLint>(level), format.internal, width, height, 0,
                             static_cast<GLsizei>(surface->bytes.size()), surface->bytes.data());
    } else {
      glTexImage2D(target, static_cast<GLint>(level), static_cast<GLint>(format.internal), width, height, 0,
                   format.format, format.type, surface->bytes.empty() ? nullptr : surface->bytes.data());
    }
  }

  bool HasTexture(SurfaceImpl* surface) {
    GlObject* gl = Gl(surface->container ? static_cast<ObjectBase*>(surface->container) : surface);
    return gl && gl->texture;
  }

  void AttachColor(GLenum framebuffer, SurfaceImpl* surface) {
    GlObject* gl = Gl(surface->container ? static_cast<ObjectBase*>(surface->container) : surface);
    GLenum target = gl->target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face : GL_TEXTURE_2D;
    glFramebufferTexture2D(framebuffer, GL_COLOR_ATTACHMENT0, target, gl->texture, static_cast<GLint>(surface->level));
  }

  void BindTargets() {
    DecideFrame();
    if (inWindow_) {
      // The automatic depth buffer lives in the window with the frame: drawn into with another
      // target, or the window with another depth buffer, both go back to their own buffers.
      const bool toWindow = state_.renderTarget == backBuffer_;
      const SurfaceImpl* depth = state_.depthStencil;
      if (toWindow ? depth && depth != autoDepth_ : depth && depth == autoDepth_) MoveToOwnBuffers();
    }
    const bool window = inWindow_ && state_.renderTarget == backBuffer_;
    if (window != clipUpperLeft_) {
      // The window's rows run bottom first: with the upper-left origin its pixels are those the
      // back buffer's texture would get, the rasteriser's rule for pixels on an edge included.
      glClipControl(window ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
      clipUpperLeft_ = window;
    }
    targetIsWindow_ = window;
    if (targetIsWindow_) {
      if (boundFramebuffer_ != 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        boundFramebuffer_ = 0;
      }
      textureCurrent_ = false;
      return;
    }
    if (boundFramebuffer_ != drawFbo_) {
      glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
      boundFramebuffer_ = drawFbo_;
    }
    if (attachedColor_ != state_.renderTarget) {
      if (state_.renderTarget && HasTexture(state_.renderTarget)) AttachColor(GL_FRAMEBUFFER, state_.renderTarget);
      attachedColor_ = state_.renderTarget;
    }
    if (attachedDepth_ != state_.depthStencil || !depthKnown_) {
      GLuint renderbuffer = state_.depthStencil && Gl(state_.depthStencil) ? Gl(state_.depthStencil)->renderbuffer : 0;
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
      attachedDepth_ = state_.depthStencil;
      depthKnown_ = true;
    }
  }

  // The window's row edge at the back buffer's row edge `y` (both counted in whole rows).
  GLint WindowRow(int32_t y) const { return static_cast<GLint>(backBuffer_->desc.height) - y; }

  // The row in the bound target of a rectangle `height` rows tall whose top row is `top`: the
  // window's rows run bottom first.
  GLint RowInTarget(int32_t top, int32_t height) const {
    return targetIsWindow_ ? static_cast<GLint>(backBuffer_->desc.height) - top - height : top;
  }

  static bool RampIsIdentity(const GpuGammaRamp& ramp) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint16_t same = static_cast<uint16_t>(i * 257);
      if (ramp.red[i] != same || ramp.green[i] != same || ramp.blue[i] != same) return false;
    }
    return true;
  }

  // Whether the frame can be drawn straight into the window, so that presenting it is only the
  // swap: the window's framebuffer has the back buffer's channels and a depth buffer like the
  // automatic one, is the back buffer's size (not stretched), and the ramp changes nothing. A
  // copying swap effect keeps the back buffer through a present, which the window's own need not.
  bool WindowCanHoldFrame() {
    if (!windowFull_ || !backBuffer_ || !Gl(backBuffer_) || !Gl(backBuffer_)->texture ||
        present_.swapEffect == kGpuSwapEffectCopy)
      return false;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    return static_cast<uint32_t>(width) == backBuffer_->desc.width &&
           static_cast<uint32_t>(height) == backBuffer_->desc.height && RampIsIdentity(gamma_);
  }

  // At the frame's first use of a target: the back buffer and the automatic depth buffer move to
  // the window when the frame can be drawn there, or back to their own buffers when it cannot.
  void DecideFrame() {
    if (frameDecided_ || !backBuffer_ || !Gl(backBuffer_) || !Gl(backBuffer_)->texture) return;
    frameDecided_ = true;
    const bool window = WindowCanHoldFrame();
    if (window && !inWindow_) {
      CopySwapChain(true, true, true);
      inWindow_ = true;
      textureCurrent_ = true;
    } else if (!window && inWindow_) {
      MoveToOwnBuffers();
    }
  }

  // The swap chain is made again: its new buffers start in their own.
  void LeaveWindow() {
    frameDecided_ = inWindow_ = textureCurrent_ = targetIsWindow_ = false;
  }

  void MoveToOwnBuffers() {
    CopySwapChain(false, !textureCurrent_, true);
    inWindow_ = false;
    targetIsWindow_ = false;
  }

  // Copies the back buffer's picture (`colour`) and the automatic depth buffer's values
  // (`depthToo`) between their own buffers and the window's framebuffer, turning the rows over on
  // the way.
  void CopySwapChain(bool toWindow, bool colour, bool depthToo) {
    GLbitfield mask = colour ? GL_COLOR_BUFFER_BIT : 0;
    GlObject* depth = autoDepth_ && depthToo ? Gl(autoDepth_) : nullptr;
    if (depth && depth->renderbuffer) mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    if (!mask) return;
    boundFramebuffer_ = kUnknownName;
    attachedColor_ = attachedDepth_ = nullptr;
    applied_.known = false;
    glBindFramebuffer(GL_FRAMEBUFFER, readFbo_);
    AttachColor(GL_FRAMEBUFFER, backBuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depth ? depth->renderbuffer : 0);
    glBindFramebuffer(toWindow ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glDisable(GL_SCISSOR_TEST);
    const auto width = static_cast<GLint>(backBuffer_->desc.width);
    const auto height = static_cast<GLint>(backBuffer_->desc.height);
    glBlitFramebuffer(0, 0, width, height, 0, height, width, 0, mask, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, readFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Whether the window's framebuffer has 8 bits of each channel and of alpha (the glow mask
  // lives in the back buffer's alpha), 24 bits of depth and 8 of stencil.
  static bool WindowFramebufferFull() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint buffer = GL_BACK;
    glGetIntegerv(GL_DRAW_BUFFER, &buffer);
    const GLenum colour = buffer == GL_FRONT || buffer == GL_FRONT_LEFT ? GL_FRONT_LEFT : GL_BACK_LEFT;
    auto bits = [](GLenum attachment, GLenum name) {
      GLint value = 0;
      glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, name, &value);
      return value;
    };
    const bool full = bits(colour, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE) == 8 &&
                      bits(colour, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE) == 8 &&
                      bits(colour, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE) == 8 &&
                      bits(colour, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE) == 8 &&
                      bits(GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE) == 24 &&
                      bits(GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE) == 8;
    while (glGetError() != GL_NO_ERROR) {
    }
    return full;
  }

  // A render target drawn into: its texture's later mip levels are out of date.
  void TargetWritten(SurfaceImpl* surface) {
    if (surface && surface->container && (surface->container->usage & kGpuUsageAutoGenMipmap))
      Gl(surface->container)->mipsDirty = true;
  }

  bool LinkProgram(const std::string& vertexText, const std::string& fragmentText, Program* program, std::string* log) {
    GLuint vs = 0, fs = 0;
    if (!CompileStage(GL_VERTEX_SHADER, vertexText, &vs, log)) return false;
    if (!CompileStage(GL_FRAGMENT_SHADER, fragmentText, &fs, log)) {
      glDeleteShader(vs);
      return false;
    }
    bool ok = LinkShaders(vs, fs, program, log);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return ok;
  }

  bool LinkShaders(GLuint vs, GLuint fs, Program* program, std::string* log) {
    GLuint id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glLinkProgram(id);
    glDetachShader(id, vs);
    glDetachShader(id, fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
      if (log) {
        char buffer[4096] = {};
        glGetProgramInfoLog(id, sizeof buffer, nullptr, buffer);
        *log = buffer;
      }
      glDeleteProgram(id);
      return false;
    }
    program->id = id;
    program->pixelFix = glGetUniformLocation(id, "gpu_PixelFix");
    program->viewport = glGetUniformLocation(id, "gpu_Viewport");
    program->alphaFunc = glGetUniformLocation(id, "gpu_AlphaFunc");
    program->alphaRef = glGetUniformLocation(id, "gpu_AlphaRef");
    program->hasTexture = glGetUniformLocation(id, "gpu_HasTexture");
    program->colorStage = glGetUniformLocation(id, "gpu_ColorStage");
    program->alphaStage = glGetUniformLocation(id, "gpu_AlphaStage");
    program->textureFactor = glGetUniformLocation(id, "gpu_TextureFactor");
    GLint count = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
      char name[128];
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(id, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
      std::string base(name);
      if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) base.resize(base.size() - 3);
      struct Slot {
        const char* name;
        GLint* location;
        GLint* size;
      };
      const Slot slots[] = {{"gpu_VsConst", &program->vsConst, &program->vsConstSize},
                            {"gpu_PsConst", &program->psConst, &program->psConstSize},
                            {"gpu_VsConstI", &program->vsConstI, &program->vsConstISize},
                            {"gpu_PsConstI", &program->psConstI, &program->psConstISize},
                            {"gpu_VsConstB", &program->vsConstB, &program->vsConstBSize},
                            {"gpu_PsConstB", &program->psConstB, &program->psConstBSize}};
      for (const Slot& slot : slots) {
        if (base == slot.name) {
          *slot.location = glGetUniformLocation(id, name);
          *slot.size = size;
        }
      }
    }
    auto registerLocations = [id](const char* array, GLint size, std::vector<GLint>* at) {
      for (GLint i = 0; i < size; ++i) {
        const std::string element = std::string(array) + "[" + std::to_string(i) + "]";
        at->push_back(glGetUniformLocation(id, element.c_str()));
      }
    };
    if (program->vsConst >= 0)
      registerLocations("gpu_VsConst", std::min<GLint>(program->vsConstSize, kGpuVertexConstantsF), &program->vsConstAt);
    if (program->psConst >= 0)
      registerLocations("gpu_PsConst", std::min<GLint>(program->psConstSize, kGpuPixelConstantsF), &program->psConstAt);
    usedProgram_ = kUnknownName;
    glUseProgram(id);
    for (uint32_t i = 0; i < kGpuMaxSamplers; ++i) {
      std::string sampler = "gpu_Sampler" + std::to_string(i);
      GLint location = glGetUniformLocation(id, sampler.c_str());
      if (location >= 0) glUniform1i(location, static_cast<GLint>(i));
    }
    return true;
  }

  static std::string FragmentText(const std::string& source, bool alphaTest) {
    return std::string(kFragmentVersion) + (alphaTest ? "" : kFragmentWithoutAlphaTest) + kFragmentPrelude + source +
           kFragmentEpilogue;
  }

  // The fragment program for the draw: without the alpha test's discard when the test passes
  // every pixel.
  GLuint FragmentShaderForDraw(GlObject* gl) {
    const uint32_t* rs = state_.renderStates;
    const bool alphaTest = rs[kGpuRsAlphaTestEnable] && rs[kGpuRsAlphaFunc] != kGpuCmpAlways;
    if (alphaTest || gl->fragmentSource.empty()) return gl->shader;
    if (!gl->shaderWithoutAlphaTest) {
      std::string log;
      if (!CompileStage(GL_FRAGMENT_SHADER, FragmentText(gl->fragmentSource, false), &gl->shaderWithoutAlphaTest, &log)) {
        gl->fragmentSource.clear();  // keep to the program that tests
        return gl->shader;
      }
    }
    return gl->shaderWithoutAlphaTest;
  }

  Program* CurrentProgram() {
    if (!state_.vertexShader) return &transformed_;
    GLuint vs = Gl(state_.vertexShader)->shader, fs = FragmentShaderForDraw(Gl(state_.pixelShader));
    if (lastProgram_ && lastShaders_ == std::make_pair(vs, fs)) return lastProgram_;
    auto it = programs_.find({vs, fs});
    if (it != programs_.end()) {
      lastShaders_ = {vs, fs};
      return lastProgram_ = &it->second;
    }
    Program program;
    std::string log;
    if (!LinkShaders(vs, fs, &program, &log)) {
      shaderLog_ = log;
      std::fprintf(stderr, "GPU device: program link failed: %s\n", log.c_str());
      return nullptr;
    }
    lastShaders_ = {vs, fs};
    return lastProgram_ = &(programs_[{vs, fs}] = program);
  }

  // Whether the viewport, the scissor, the depth buffer's presence and the render states are those
  // the last draw gave the context's fixed states, which nothing else changed since. A draw then
  // makes none of those calls, each of which the driver takes as a state to check again.
  // The render states are compared only when one was changed since: most draws change none.
  bool FixedStatesApplied() {
    if (!applied_.known || applied_.window != targetIsWindow_ || applied_.depth != (state_.depthStencil != nullptr) ||
        std::memcmp(&applied_.viewport, &state_.viewport, sizeof applied_.viewport) != 0 ||
        std::memcmp(&applied_.scissor, &state_.scissor, sizeof applied_.scissor) != 0) {
      return false;
    }
    if (applied_.renderStateChanges == state_.renderStateChanges) return true;
    if (std::memcmp(applied_.renderStates, state_.renderStates, sizeof applied_.renderStates) != 0) return false;
    applied_.renderStateChanges = state_.renderStateChanges;  // changed and set back
    return true;
  }

  void ApplyFixedStates() {
    const uint32_t* rs = state_.renderStates;
    const GpuViewport& v = state_.viewport;
    glViewport(static_cast<GLint>(v.x), RowInTarget(static_cast<int32_t>(v.y), static_cast<int32_t>(v.height)),
               static_cast<GLsizei>(v.width), static_cast<GLsizei>(v.height));
    glDepthRange(v.minZ, v.maxZ);
    bool depth = state_.depthStencil != nullptr;
    if (depth && rs[kGpuRsZEnable] != kGpuZbFalse) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(Compare(rs[kGpuRsZFunc]));
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(depth && rs[kGpuRsZWriteEnable] ? GL_TRUE : GL_FALSE);
    if (depth && rs[kGpuRsStencilEnable]) {
      glEnable(GL_STENCIL_TEST);
      glStencilFunc(Compare(rs[kGpuRsStencilFunc]), static_cast<GLint>(rs[kGpuRsStencilRef]), rs[kGpuRsStencilMask]);
      glStencilOp(StencilOp(rs[kGpuRsStencilFail]), StencilOp(rs[kGpuRsStencilZFail]), StencilOp(rs[kGpuRsStencilPass]));
      glStencilMask(rs[kGpuRsStencilWriteMask]);
    } else {
      glDisable(GL_STENCIL_TEST);
    }
    if (rs[kGpuRsAlphaBlendEnable]) {
      glEnable(GL_BLEND);
      bool separate = rs[kGpuRsSeparateAlphaBlendEnable] != 0;
      uint32_t srcAlpha = separate ? rs[kGpuRsSrcBlendAlpha] : rs[kGpuRsSrcBlend];
      uint32_t destAlpha = separate ? rs[kGpuRsDestBlendAlpha] : rs[kGpuRsDestBlend];
      glBlendFuncSeparate(BlendFactor(rs[kGpuRsSrcBlend], true), BlendFactor(rs[kGpuRsDestBlend], false),
                          BlendFactor(srcAlpha, true), BlendFactor(destAlpha, false));
      glBlendEquationSeparate(BlendEquation(rs[kGpuRsBlendOp]),
                              BlendEquation(separate ? rs[kGpuRsBlendOpAlpha] : rs[kGpuRsBlendOp]));
      uint32_t f = rs[kGpuRsBlendFactor];
      glBlendColor(Channel(f, 16), Channel(f, 8), Channel(f, 0), Channel(f, 24));
    } else {
      glDisable(GL_BLEND);
    }
    // Rows are stored top row first, so a clockwise triangle on screen is counter-clockwise in
    // GL's window coordinates: CULLMODE CCW drops GL's clockwise faces.
    glFrontFace(GL_CCW);
    if (rs[kGpuRsCullMode] == kGpuCullCw) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
    } else if (rs[kGpuRsCullMode] == kGpuCullCcw) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
    } else {
      glDisable(GL_CULL_FACE);
    }
    uint32_t mask = rs[kGpuRsColorWriteEnable];
    glColorMask(mask & kGpuColorWriteRed ? GL_TRUE : GL_FALSE, mask & kGpuColorWriteGreen ? GL_TRUE : GL_FALSE,
                mask & kGpuColorWriteBlue ? GL_TRUE : GL_FALSE, mask & kGpuColorWriteAlpha ? GL_TRUE : GL_FALSE);
    if (rs[kGpuRsScissorTestEnable]) {
      glEnable(GL_SCISSOR_TEST);
      const GpuRect& s = state_.scissor;
      const int32_t height = std::max(0, s.bottom - s.top);
      glScissor(s.left, RowInTarget(s.top, height), std::max(0, s.right - s.left), height);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
    GLenum fill = rs[kGpuRsFillMode] == kGpuFillPoint ? GL_POINT : rs[kGpuRsFillMode] == kGpuFillWireframe ? GL_LINE : GL_FILL;
    glPolygonMode(GL_FRONT_AND_BACK, fill);
    applied_.known = true;
    applied_.window = targetIsWindow_;
    applied_.depth = depth;
    applied_.viewport = v;
    applied_.scissor = state_.scissor;
    std::memcpy(applied_.renderStates, rs, sizeof applied_.renderStates);
    applied_.renderStateChanges = state_.renderStateChanges;
  }

  void ApplyStates(Program& program) {
    const uint32_t* rs = state_.renderStates;
    const GpuViewport& v = state_.viewport;
    if (!FixedStatesApplied()) ApplyFixedStates();
    if (program.pixelFix >= 0) {
      const float fix[2] = {1.0f / static_cast<float>(v.width), 1.0f / static_cast<float>(v.height)};
      if (program.sentPixelFix.Changed(fix, 2)) glUniform2fv(program.pixelFix, 1, fix);
    }
    if (program.viewport >= 0) {
      const float viewport[4] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.width),
                                 static_cast<float>(v.height)};
      if (program.sentViewport.Changed(viewport, 4)) glUniform4fv(program.viewport, 1, viewport);
    }
    if (program.alphaFunc >= 0) {
      const GLint func = rs[kGpuRsAlphaTestEnable] ? static_cast<GLint>(rs[kGpuRsAlphaFunc]) : 8;
      if (program.sentAlphaFunc.Changed(&func, 1)) glUniform1i(program.alphaFunc, func);
    }
    if (program.alphaRef >= 0) {
      const GLint ref = static_cast<GLint>(rs[kGpuRsAlphaRef] & 0xFF);
      if (program.sentAlphaRef.Changed(&ref, 1)) glUniform1i(program.alphaRef, ref);
    }
    const uint32_t* stage = state_.stageStates[0];
    if (program.colorStage >= 0) {
      const GLint colour[3] = {static_cast<GLint>(stage[kGpuTssColorOp]), static_cast<GLint>(stage[kGpuTssColorArg1]),
                               static_cast<GLint>(stage[kGpuTssColorArg2])};
      if (program.sentColorStage.Changed(colour, 3)) glUniform3iv(program.colorStage, 1, colour);
    }
    if (program.alphaStage >= 0) {
      const GLint alpha[3] = {static_cast<GLint>(stage[kGpuTssAlphaOp]), static_cast<GLint>(stage[kGpuTssAlphaArg1]),
                              static_cast<GLint>(stage[kGpuTssAlphaArg2])};
      if (program.sentAlphaStage.Changed(alpha, 3)) glUniform3iv(program.alphaStage, 1, alpha);
    }
    if (program.textureFactor >= 0) {
      uint32_t f = rs[kGpuRsTextureFactor];
      const float factor[4] = {Channel(f, 16), Channel(f, 8), Channel(f, 0), Channel(f, 24)};
      if (program.sentTextureFactor.Changed(factor, 4)) glUniform4fv(program.textureFactor, 1, factor);
    }
    SendRegisters(program.vsConstAt, std::min<GLint>(program.vsConstSize, kGpuVertexConstantsF), state_.vsConstF,
                  &program.sentVsConst);
    SendRegisters(program.psConstAt, std::min<GLint>(program.psConstSize, kGpuPixelConstantsF), state_.psConstF,
                  &program.sentPsConst);
    auto sendInts = [](GLint location, GLint size, GLint cap, const int32_t* data, GLint width, SentValues* sent) {
      const GLint count = std::min(size, cap);
      if (location < 0 || count <= 0 || !sent->Changed(data, static_cast<size_t>(count * width))) return;
      if (width == 4) glUniform4iv(location, count, data);
      else glUniform1iv(location, count, data);
    };
    sendInts(program.vsConstI, program.vsConstISize, kGpuConstantsI, &state_.vsConstI[0][0], 4, &program.sentVsConstI);
    sendInts(program.psConstI, program.psConstISize, kGpuConstantsI, &state_.psConstI[0][0], 4, &program.sentPsConstI);
    sendInts(program.vsConstB, program.vsConstBSize, kGpuConstantsB, state_.vsConstB, 1, &program.sentVsConstB);
    sendInts(program.psConstB, program.psConstBSize, kGpuConstantsB, state_.psConstB, 1, &program.sentPsConstB);
  }

  void BindTextures(Program& program) {
    bool builtIn = &program == &transformed_;
    if (builtIn && program.hasTexture >= 0) {
      const GLint has = state_.textures[0] ? 1 : 0;
      if (program.sentHasTexture.Changed(&has, 1)) glUniform1i(program.hasTexture, has);
    }
    uint32_t count = builtIn ? 1 : kGpuMaxSamplers;
    bool switched = false;  // the active unit is another than unit 0
    for (uint32_t unit = 0; unit < count; ++unit) {
      TextureImpl* texture = state_.textures[unit];
      GlObject* gl = Gl(texture);
      UnitBinding& bound = units_[unit];
      const GLuint name = gl ? gl->texture : 0;
      const GLenum target = name ? gl->target : 0;
      const bool mips = name && gl->mipsDirty;
      if (!bound.known || bound.texture != name || bound.target != target || mips) {
        glActiveTexture(GL_TEXTURE0 + unit);
        switched = true;
        if (!name) {
          glBindTexture(GL_TEXTURE_2D, 0);
          glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        } else {
          glBindTexture(target, name);
          if (mips) {
            glGenerateMipmap(target);
            gl->mipsDirty = false;
          }
        }
        bound.texture = name;
        bound.target = target;
        bound.known = true;
      }
      if (!name) continue;
      if (!bound.samplerBound) {
        glBindSampler(unit, samplers_[unit]);
        bound.samplerBound = true;
      }
      const uint32_t* ss = state_.samplerStates[unit];
      const bool oneLevel = texture->levels == 1;
      if (bound.samplerKnown && bound.oneLevel == oneLevel &&
          std::memcmp(bound.sampler, ss, sizeof bound.sampler) == 0) {
        continue;
      }
      std::memcpy(bound.sampler, ss, sizeof bound.sampler);
      bound.oneLevel = oneLevel;
      bound.samplerKnown = true;
      GLuint sampler = samplers_[unit];
      glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, Address(ss[kGpuSampAddressU]));
      glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, Address(ss[kGpuSampAddressV]));
      glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, Address(ss[kGpuSampAddressW]));
      bool linearMin = ss[kGpuSampMinFilter] >= kGpuTexFilterLinear;
      bool linearMag = ss[kGpuSampMagFilter] >= kGpuTexFilterLinear;
      GLint minFilter;
      if (ss[kGpuSampMipFilter] == kGpuTexFilterNone || oneLevel)
        minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
      else if (ss[kGpuSampMipFilter] == kGpuTexFilterPoint)
        minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      else
        minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
      glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
      glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, linearMag ? GL_LINEAR : GL_NEAREST);
      float lod;
      std::memcpy(&lod, &ss[kGpuSampMipMapLodBias], sizeof lod);
      glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, lod);
      glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, static_cast<float>(ss[kGpuSampMaxMipLevel]));
      uint32_t b = ss[kGpuSampBorderColor];
      const float border[4] = {Channel(b, 16), Channel(b, 8), Channel(b, 0), Channel(b, 24)};
      glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
      if (anisotropic_) {
        bool wanted = ss[kGpuSampMinFilter] == kGpuTexFilterAnisotropic || ss[kGpuSampMagFilter] == kGpuTexFilterAnisotropic;
        float level = wanted ? static_cast<float>(std::clamp(ss[kGpuSampMaxAnisotropy], 1u, adapter_.caps.maxAnisotropy)) : 1.0f;
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, level);
      }
    }
    if (switched) glActiveTexture(GL_TEXTURE0);
  }

  bool BindVertices(const DrawCall& call) {
    if (!call.upVertices && state_.declaration && vertexSource_.declaration == state_.declaration &&
        std::memcmp(vertexSource_.streams, state_.streams, sizeof vertexSource_.streams) == 0) {
      return true;
    }
    vertexSource_ = VertexSource{};
    const std::vector<GpuVertexElement>* elements;
    uint32_t fvfStride = 0;
    if (state_.declaration) {
      elements = &state_.declaration->elements;
    } else {
      fvfElements_.clear();
      if (!DeclarationFromFvf(state_.fvf, &fvfElements_, &fvfStride)) return false;
      elements = &fvfElements_;
    }
    bool enabled[kGpuAttrCount] = {};
    GLintptr upAt = 0;
    if (call.upVertices) {
      upAt = StreamWrite(&upVertices_, GL_ARRAY_BUFFER, call.upVertices,
                         static_cast<GLsizeiptr>(call.upVertexCount) * call.upStride);
    }
    for (const GpuVertexElement& e : *elements) {
      int32_t location = AttributeLocation(e);
      GLint size;
      GLenum type;
      GLboolean normalized;
      if (location < 0 || enabled[location] || !ElementFormat(e.type, &size, &type, &normalized)) continue;
      uintptr_t offset = e.offset;
      GLsizei stride;
      if (call.upVertices) {
        if (e.stream != 0) continue;
        stride = static_cast<GLsizei>(call.upStride);
        offset += static_cast<uintptr_t>(upAt);
      } else {
        const StreamBinding& stream = state_.streams[e.stream];
        if (!stream.buffer || !Gl(stream.buffer)) continue;
        stride = static_cast<GLsizei>(stream.stride ? stream.stride : fvfStride);
        offset += stream.offset;
      }
      const GLuint buffer = call.upVertices ? upVertices_.id : Gl(state_.streams[e.stream].buffer)->buffer;
      const AttributeBinding binding{true, buffer, size, type, normalized, stride, offset};
      AttributeBinding& bound = attributes_[location];
      if (!(bound == binding)) {
        if (!bound.enabled) glEnableVertexAttribArray(static_cast<GLuint>(location));
        // The attribute takes the buffer bound at this call; no draw reads the binding itself.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glVertexAttribPointer(static_cast<GLuint>(location), size, type, normalized, stride,
                              reinterpret_cast<const void*>(offset));
        bound = binding;
      }
      enabled[location] = true;
    }
    for (uint32_t i = 0; i < kGpuAttrCount; ++i) {
      AttributeBinding& bound = attributes_[i];
      if (enabled[i] || (bound.known && !bound.enabled)) continue;
      glDisableVertexAttribArray(i);
      // A missing diffuse colour is opaque white.
      if (i == kGpuAttrColor0) glVertexAttrib4f(i, 1.0f, 1.0f, 1.0f, 1.0f);
      else glVertexAttrib4f(i, 0.0f, 0.0f, 0.0f, 1.0f);
      bound = AttributeBinding{};
      bound.known = true;
    }
    if (!call.upVertices && state_.declaration) {
      vertexSource_.declaration = state_.declaration;
      std::memcpy(vertexSource_.streams, state_.streams, sizeof vertexSource_.streams);
    }
    return true;
  }

  SDL_Window* window_ = nullptr;
  SDL_Window* ownWindow_ = nullptr;
  OsWindow* gameWindow_ = nullptr;  // the game's window the device draws in, when it has one
  SDL_GLContext context_ = nullptr;
  GLuint vao_ = 0, drawFbo_ = 0, readFbo_ = 0;
  GLuint samplers_[kGpuMaxSamplers] = {};
  GLuint presentSampler_ = 0;
  StreamBuffer upVertices_, upIndices_;
  // What each attribute of the vertex array was last given, so a draw sets only what changed:
  // the driver takes every attribute call, even a repeated one, as new vertex state to validate.
  struct AttributeBinding {
    bool enabled = false;
    GLuint buffer = 0;
    GLint size = 0;
    GLenum type = 0;
    GLboolean normalized = GL_FALSE;
    GLsizei stride = 0;
    uintptr_t offset = 0;
    bool known = false;  // a disabled attribute whose constant value is set

    bool operator==(const AttributeBinding& o) const {
      return enabled == o.enabled && buffer == o.buffer && size == o.size && type == o.type &&
             normalized == o.normalized && stride == o.stride && offset == o.offset;
    }
  };
  AttributeBinding attributes_[kGpuAttrCount];
  void ForgetAttributes() {
    for (AttributeBinding& a : attributes_) a = AttributeBinding{};
    vertexSource_ = VertexSource{};
  }
  // The declaration and streams the attributes were last set up from (declaration null: none
  // known): a draw from the same ones finds every attribute as it is and skips the walk.
  struct VertexSource {
    const DeclarationImpl* declaration = nullptr;
    StreamBinding streams[kGpuMaxStreams] = {};
  };
  VertexSource vertexSource_;
  std::vector<GpuVertexElement> fvfElements_;  // reused by BindVertices
  // What each texture unit was last given, so a draw binds and describes only what changed. Any
  // other binding of a texture (uploads, the present) makes it unknown again.
  struct UnitBinding {
    bool known = false;
    GLuint texture = 0;
    GLenum target = 0;
    bool samplerKnown = false;
    bool samplerBound = false;  // the unit's own sampler object is bound to it
    bool oneLevel = false;
    uint32_t sampler[kGpuSamplerStateCount] = {};
  };
  UnitBinding units_[kGpuMaxSamplers];
  void ForgetTextureUnits() {
    for (UnitBinding& unit : units_) {
      unit.known = false;
      unit.samplerBound = false;
    }
  }
  GLuint rampTexture_ = 0;
  GpuGammaRamp uploadedRamp_{};
  bool rampUploaded_ = false;
  bool rampIdentity_ = false;  // the uploaded ramp gives each channel value back unchanged
  bool anisotropic_ = false;
  // What ApplyFixedStates last gave the context; anything else that sets those states forgets it.
  struct AppliedStates {
    bool known = false;
    bool window = false;  // given for the window's framebuffer
    bool depth = false;
    GpuViewport viewport{};
    GpuRect scissor{};
    uint32_t renderStates[kGpuRenderStateCount] = {};
    uint64_t renderStateChanges = 0;
  } applied_;
  Program transformed_;
  Program presentProgram_;
  Program presentCopyProgram_;
  std::map<std::pair<GLuint, GLuint>, Program> programs_;
  // The program the last draw used, found again without the search while its shaders stay.
  Program* lastProgram_ = nullptr;
  std::pair<GLuint, GLuint> lastShaders_;
  ObjectBase* attachedColor_ = nullptr;
  ObjectBase* attachedDepth_ = nullptr;
  bool depthKnown_ = false;
  // What the last draw bound, so the next binds only what differs: the program in use, the
  // framebuffer drawn into (any other binding of it makes it unknown), and
  // the index buffer of the vertex array (0: not known).
  static constexpr GLuint kUnknownName = 0xFFFFFFFFu;
  GLuint usedProgram_ = kUnknownName;
  GLuint boundFramebuffer_ = kUnknownName;
  // Where the frame is drawn: the window's framebuffer holds the back buffer's picture and the
  // automatic depth buffer's values while inWindow_ (the back buffer's texture then holds a copy
  // of the picture only while textureCurrent_), their own buffers otherwise. Decided at each
  // frame's first use of a target; the bound target is the window while targetIsWindow_.
  bool windowFull_ = false;
  bool frameDecided_ = false;
  bool inWindow_ = false;
  bool textureCurrent_ = false;
  bool targetIsWindow_ = false;
  bool clipUpperLeft_ = false;  // the clip origin set for the window
  GLuint boundIndices_ = 0;
};

}  // namespace

namespace {

// What the driver told the one probe.
struct GlProbeResult {
  bool probed = false;
  bool ok = false;
  uint32_t anisotropy = 1;
  bool compressed = false;
  GlDeviceFacts facts;
};

std::string GlText(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// The video memory the driver reports in MB, -1 when it has no way to say. Mesa answers through
// its renderer query on a GLX context; NVIDIA's and AMD's drivers through their own GL queries.
int32_t GlVideoMemoryMB() {
  Display* display = glXGetCurrentContext() ? glXGetCurrentDisplay() : nullptr;
  if (display && epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_query_renderer")) {
    unsigned int megabytes = 0;
    if (glXQueryCurrentRendererIntegerMESA(GLX_RENDERER_VIDEO_MEMORY_MESA, &megabytes) && megabytes > 0)
      return static_cast<int32_t>(std::min(megabytes, 0x7FFFFFFFu));
  }
  if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
    GLint kilobytes = 0;
    glGetIntegerv(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &kilobytes);
    if (kilobytes > 0) return kilobytes / 1024;
  }
  if (epoxy_has_gl_extension("GL_ATI_meminfo")) {
    GLint free[4] = {};  // the first word: free texture memory in KB, the nearest this driver tells
    glGetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, free);
    if (free[0] > 0) return free[0] / 1024;
  }
  return -1;
}

const GlProbeResult& ProbeGl() {
  static GlProbeResult result;
  if (result.probed) return result;
  result.probed = true;
  if (!OsStartVideo()) return result;
  SDL_Window* window = OsCreateGlSdlWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
  if (!window) return result;
  OsSetGlAttributes();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context) {
    OsKeepGlDriverResident();
    result.ok = epoxy_gl_version() >= 33;
    if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic")) {
      float value = 1.0f;
      glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &value);
      result.anisotropy = static_cast<uint32_t>(std::max(1.0f, value));
    }
    result.compressed = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    result.facts.renderer = GlText(GL_RENDERER);
    result.facts.vendor = GlText(GL_VENDOR);
    result.facts.version = GlText(GL_VERSION);
    result.facts.memoryMB = GlVideoMemoryMB();
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
  }
  SDL_DestroyWindow(window);
  return result;
}

}  // namespace

bool GlProbe(uint32_t* maxAnisotropy, bool* compressedTextures) {
  const GlProbeResult& probe = ProbeGl();
  *maxAnisotropy = probe.anisotropy;
  *compressedTextures = probe.compressed;
  return probe.ok;
}

bool GlQueryDeviceFacts(GlDeviceFacts* facts) {
  const GlProbeResult& probe = ProbeGl();
  if (!probe.ok) return false;
  *facts = probe.facts;
  return true;
}

DeviceCore* CreateGlDevice(GpuSystem* system, const GpuAdapterModel& adapter,
                           const GpuDeviceCreationParameters& creation, GpuPresentParameters* parameters) {
  auto* device = new GlDevice(system, adapter, creation);
  if (!device->Start(parameters)) {
    device->Release();
    return nullptr;
  }
  return device;
}

}  // namespace gpu
