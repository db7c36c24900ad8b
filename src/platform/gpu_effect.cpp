// The effect object. Parameters live in one table of nodes (top-level parameters, their array
// elements and struct members, and annotations), each leaf holding up to 16 numbers, a text or
// a texture. Each pass's programs get a prelude that declares the parameters they name as
// uniforms packed into constant registers, and BeginPass fills those registers from the current
// values.
//
// A pass is built in variants: the bool parameters its programs read, and the int and float
// ones that are zero (or, for a single float, one), become constants of the program text, so
// the compiler drops the loops, branches and terms they switch off (a light loop that runs no
// times, a specular term of no strength). Each variant is built on its first use and kept. Any
// other int is read from its registers: a count that changes from draw to draw (the point
// lights in reach) would otherwise build a program for each count.
#include "platform/gpu_effect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "platform/gpu_effect_file.h"
#include "platform/gpu_internal.h"

namespace {

constexpr uint32_t kTechniqueTag = 0x20000000;
constexpr uint32_t kPassTag = 0x30000000;
constexpr uint32_t kBlockTag = 0x40000000;
constexpr uint32_t kTagMask = 0xF0000000;
constexpr uint32_t kPassesPerTechnique = 4096;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxRegisters = 256;

uint32_t RegisterSpan(GpuxFbType type) {
  switch (type) {
    case kGpuxFbFloat3x3:
      return 3;
    case kGpuxFbFloat4x4:
      return 4;
    default:
      return GpuxFbTypeComponents(type) ? 1 : 0;
  }
}

const char* GlslType(GpuxFbType type) {
  switch (type) {
    case kGpuxFbBool:
      return "bool";
    case kGpuxFbInt:
      return "int";
    case kGpuxFbFloat:
      return "float";
    case kGpuxFbFloat2:
      return "vec2";
    case kGpuxFbFloat3:
      return "vec3";
    case kGpuxFbFloat4:
      return "vec4";
    case kGpuxFbFloat3x3:
      return "mat3";
    default:
      return "mat4";
  }
}

// The GLSL expression reading a value of `type` from register `k` of array `r`.
std::string GlslRead(GpuxFbType type, const std::string& r, uint32_t k) {
  auto reg = [&](uint32_t i) { return r + "[" + std::to_string(k + i) + "]"; };
  switch (type) {
    case kGpuxFbBool:
      return "(" + reg(0) + ".x != 0.0)";
    case kGpuxFbInt:
      return "int(" + reg(0) + ".x)";
    case kGpuxFbFloat:
      return reg(0) + ".x";
    case kGpuxFbFloat2:
      return reg(0) + ".xy";
    case kGpuxFbFloat3:
      return reg(0) + ".xyz";
    case kGpuxFbFloat4:
      return reg(0);
    case kGpuxFbFloat3x3:
      return "transpose(mat3(" + reg(0) + ".xyz, " + reg(1) + ".xyz, " + reg(2) + ".xyz))";
    default:
      return "transpose(mat4(" + reg(0) + ", " + reg(1) + ", " + reg(2) + ", " + reg(3) + "))";
  }
}

std::set<std::string> Identifiers(const std::string& text) {
  std::set<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c) || c == '_') {
      size_t end = i;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      out.insert(text.substr(i, end - i));
      i = end;
    } else if (std::isdigit(c)) {
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '.')) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

struct Node {
  std::string name;
  GpuxFbType type = kGpuxFbFloat;
  uint32_t elements = 0;      // an array node's length
  bool isElement = false;     // an element of an array (it may itself be a struct)
  bool annotation = false;
  uint32_t top = kNone;       // the top-level parameter this node belongs to
  std::vector<uint32_t> children;     // elements, or members
  std::vector<uint32_t> annotations;  // annotation nodes
  std::array<double, 16> v{};
  uint32_t components = 0;  // of its type, kept as every value set asks for it
  std::string text;
  GpuBaseTexture* texture = nullptr;
  gpu::TextureImpl* textureImpl = nullptr;  // the same texture as the layer's own, found once per set

  bool Leaf() const { return elements == 0 && type != kGpuxFbStruct; }
};

// One value node's place in a program's registers: `count` numbers from register float `at`,
// or a matrix's rows, one register each.
struct PackItem {
  enum Kind : uint8_t { kNumbers, kMatrix3x3, kMatrix4x4 };
  uint32_t node;
  uint32_t at;
  Kind kind;
  uint8_t count;
};

struct Program {
  std::vector<uint32_t> params;      // top-level parameters the program reads, with their
  std::vector<uint32_t> registers;   // first registers
  uint32_t registerCount = 0;
  std::vector<PackItem> plan;        // every value node it reads, worked out once
  // The registers as last filled, and per plan item the version of its node's value they hold:
  // a draw converts only the values set since.
  std::vector<float> regs;
  std::vector<uint64_t> filled;
};

// What a variant makes of a parameter its programs may read as a constant.
enum Fixed : char {
  kFixedNot = 'd',
  kFixedZero = '0',
  kFixedOne = '1',
  kFixedFalse = 'f',
  kFixedTrue = 't',
  kFixedSolid = 's',  // a texture of one colour, whose four bytes follow
};

struct Variant {
  std::string key;  // per switch parameter of the pass, what it is fixed to, then per sampler
  bool failed = false;  // did not build: the generic variant stands in
  GpuVertexShader* vs = nullptr;
  GpuPixelShader* ps = nullptr;
  Program vertex, fragment;
};

struct Pass {
  const GpuxFbPass* desc = nullptr;
  std::vector<uint32_t> annotations;
  std::vector<int> stateTops;      // per state, the top-level parameter that gives its value, or -1
  std::vector<uint32_t> switches;  // top-level parameters its programs read that a variant may fix
  std::vector<uint32_t> switchNodes;  // and their nodes
  struct Sampler {
    uint32_t top;  // the texture parameter
    uint32_t unit;
  };
  std::vector<Sampler> samplers;  // bound by its states and read by its programs
  std::deque<Variant> variants;    // the first reads every parameter from its registers
  Variant* last = nullptr;         // the one chosen last, which the next draw most often wants
};

struct Technique {
  const GpuxFbTechnique* desc = nullptr;
  std::vector<uint32_t> annotations;
  std::vector<Pass> passes;
  std::vector<bool> used;  // by top-level parameter
  bool reachable = false;  // the device reaches its profile
  bool built = false;
};

enum class Op { kBool, kInt, kFloat, kVector, kMatrix, kString, kTexture };

struct Recorded {
  GpuxHandle handle;
  Op op;
  std::array<double, 16> v;
  std::string text;
  GpuBaseTexture* texture;
};

class Effect final : public GpuxEffect {
 public:
  Effect(GpuDevice* device, std::string name) : device_(device), name_(std::move(name)) { device_->AddRef(); }

  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  GpuResult Build(const char* text, size_t size, std::string* errors) {
    std::string why;
    if (!GpuxParseEffectFile(text, size, &file_, &why)) {
      // "line N: what" becomes "name(N): what".
      int line = std::atoi(why.c_str() + 5);
      size_t colon = why.find(": ");
      *errors = name_ + "(" + std::to_string(line) + "): " + (colon == std::string::npos ? why : why.substr(colon + 2));
      return kGpuErrInvalidCall;
    }
    for (uint32_t i = 0; i < file_.params.size(); ++i) tops_.push_back(AddParam(file_.params[i], i));
    stateBound_.assign(tops_.size(), 0);
    codes_.resize(nodes_.size());
    for (size_t i = 0; i < nodes_.size(); ++i) codes_[i] = FixedCodeOf(nodes_[i]);
    versions_.assign(nodes_.size(), 1);
    int deviceRank = GpuxProfileRank(device_->GetPixelShaderProfile());
    for (const GpuxFbTechnique& t : file_.techniques) {
      Technique tech;
      tech.desc = &t;
      tech.annotations = AddAnnotations(t.annotations);
      tech.used.assign(file_.params.size(), false);
      tech.reachable = t.profile.empty() || GpuxProfileRank(t.profile) <= deviceRank;
      for (const GpuxFbPass& p : t.passes) {
        Pass pass;
        pass.desc = &p;
        pass.annotations = AddAnnotations(p.annotations);
        MarkUsed(p, &tech.used);
        tech.passes.push_back(std::move(pass));
      }
      techniques_.push_back(std::move(tech));
    }
    for (Technique& tech : techniques_) {
      if (!tech.reachable) continue;
      for (Pass& pass : tech.passes) {
        FindSwitches(&pass);
        for (int top : pass.stateTops)
          if (top >= 0) stateBound_[static_cast<size_t>(top)] = 1;
        Variant generic;
        generic.key.assign(pass.switches.size(), kFixedNot);
        GpuResult result = BuildVariant(pass, &generic, errors);
        pass.variants.push_back(std::move(generic));  // released with the effect, built or not
        if (GpuFailed(result)) return result;
      }
      tech.built = true;
    }
    GpuxHandle first = kGpuxNoHandle;
    current_ = GpuSucceeded(FindNextValidTechnique(kGpuxNoHandle, &first)) ? first : TechniqueHandle(0);
    return kGpuOk;
  }

  GpuResult GetDevice(GpuDevice** device) override {
    if (!device) return kGpuErrInvalidCall;
    device_->AddRef();
    *device = device_;
    return kGpuOk;
  }

  // ---- Parameters

  GpuxHandle GetParameterByName(GpuxHandle parent, const char* name) override {
    if (!name) return kGpuxNoHandle;
    if (parent == kGpuxNoHandle) {
      for (uint32_t i = 0; i < tops_.size(); ++i)
        if (nodes_[tops_[i]].name == name) return tops_[i] + 1;
      return kGpuxNoHandle;
    }
    const Node* p = NodeOf(parent);
    if (!p || p->type != kGpuxFbStruct || p->elements) return kGpuxNoHandle;
    for (uint32_t child : p->children)
      if (nodes_[child].name == name) return child + 1;
    return kGpuxNoHandle;
  }

  GpuxHandle GetParameterElement(GpuxHandle array, uint32_t index) override {
    const Node* p = NodeOf(array);
    if (!p || !p->elements || index >= p->children.size()) return kGpuxNoHandle;
    return p->children[index] + 1;
  }

  GpuxHandle GetAnnotationByName(GpuxHandle object, const char* name) override {
    if (!name) return kGpuxNoHandle;
    const std::vector<uint32_t>* list = nullptr;
    if (const Node* n = NodeOf(object)) list = &n->annotations;
    if (Technique* t = TechniqueOf(object)) list = &t->annotations;
    if (Pass* p = PassOf(object)) list = &p->annotations;
    if (!list) return kGpuxNoHandle;
    for (uint32_t a : *list)
      if (nodes_[a].name == name) return a + 1;
    return kGpuxNoHandle;
  }

  GpuResult SetBool(GpuxHandle h, int32_t value) override {
    const double v = value ? 1.0 : 0.0;
    return Set(h, Op::kBool, &v, 1, nullptr, nullptr);
  }
  GpuResult GetBool(GpuxHandle h, int32_t* value) override {
    const Node* n = Readable(h, 1);
    if (!n || !value) return kGpuErrInvalidCall;
    *value = n->v[0] != 0.0;
    return kGpuOk;
  }
  GpuResult SetInt(GpuxHandle h, int32_t value) override {
    const double v = value;
    return Set(h, Op::kInt, &v, 1, nullptr, nullptr);
  }
  GpuResult GetInt(GpuxHandle h, int32_t* value) override {
    const Node* n = Readable(h, 1);
    if (!n || !value) return kGpuErrInvalidCall;
    *value = ToInt(n->v[0]);
    return kGpuOk;
  }
  GpuResult SetFloat(GpuxHandle h, float value) override {
    const double v = value;
    return Set(h, Op::kFloat, &v, 1, nullptr, nullptr);
  }
  GpuResult GetFloat(GpuxHandle h, float* value) override {
    const Node* n = Readable(h, 1);
    if (!n || !value) return kGpuErrInvalidCall;
    *value = static_cast<float>(n->v[0]);
    return kGpuOk;
  }
  GpuResult SetVector(GpuxHandle h, const GpuVector4* value) override {
    if (!value) return kGpuErrInvalidCall;
    const double v[4] = {value->x, value->y, value->z, value->w};
    return Set(h, Op::kVector, v, 4, nullptr, nullptr);
  }
  GpuResult GetVector(GpuxHandle h, GpuVector4* value) override {
    const Node* n = Readable(h, 1);
    if (!n || !value || GpuxFbTypeComponents(n->type) > 4) return kGpuErrInvalidCall;
    *value = GpuVector4{static_cast<float>(n->v[0]), static_cast<float>(n->v[1]), static_cast<float>(n->v[2]),
                        static_cast<float>(n->v[3])};
    return kGpuOk;
  }
  GpuResult SetMatrix(GpuxHandle h, const GpuMatrix* value) override {
    if (!value) return kGpuErrInvalidCall;
    double v[16];
    for (int i = 0; i < 16; ++i) v[i] = value->m[i / 4][i % 4];
    return Set(h, Op::kMatrix, v, 16, nullptr, nullptr);
  }
  GpuResult GetMatrix(GpuxHandle h, GpuMatrix* value) override {
    const Node* n = Readable(h, 9);
    if (!n || !value) return kGpuErrInvalidCall;
    GpuxMatrixIdentity(value);
    if (n->type == kGpuxFbFloat4x4) {
      for (int i = 0; i < 16; ++i) value->m[i / 4][i % 4] = static_cast<float>(n->v[i]);
    } else {
      for (int i = 0; i < 9; ++i) value->m[i / 3][i % 3] = static_cast<float>(n->v[i]);
    }
    return kGpuOk;
  }
  GpuResult SetString(GpuxHandle h, const char* value) override {
    if (!value) return kGpuErrInvalidCall;
    return Set(h, Op::kString, nullptr, 0, value, nullptr);
  }
  GpuResult GetString(GpuxHandle h, const char** value) override {
    const Node* n = NodeOf(h);
    if (!n || !value || n->type != kGpuxFbString) return kGpuErrInvalidCall;
    *value = n->text.c_str();
    return kGpuOk;
  }
  GpuResult SetTexture(GpuxHandle h, GpuBaseTexture* texture) override {
    return Set(h, Op::kTexture, nullptr, 0, nullptr, texture);
  }
  GpuResult GetTexture(GpuxHandle h, GpuBaseTexture** texture) override {
    const Node* n = NodeOf(h);
    if (!n || !texture || (n->type != kGpuxFbTexture && n->type != kGpuxFbTextureCube)) return kGpuErrInvalidCall;
    *texture = n->texture;
    if (*texture) (*texture)->AddRef();
    return kGpuOk;
  }

  int32_t IsParameterUsed(GpuxHandle parameter, GpuxHandle technique) override {
    const Node* n = NodeOf(parameter);
    Technique* t = TechniqueOf(technique);
    if (!n || !t || n->annotation) return 0;
    return t->used[n->top] ? 1 : 0;
  }

  // ---- Techniques and passes

  GpuxHandle GetTechniqueByName(const char* name) override {
    if (!name) return kGpuxNoHandle;
    for (uint32_t i = 0; i < techniques_.size(); ++i)
      if (techniques_[i].desc->name == name) return TechniqueHandle(i);
    return kGpuxNoHandle;
  }
  GpuxHandle GetTechnique(uint32_t index) override {
    return index < techniques_.size() ? TechniqueHandle(index) : kGpuxNoHandle;
  }
  GpuxHandle GetPass(GpuxHandle technique, uint32_t index) override {
    Technique* t = TechniqueOf(technique);
    if (!t || index >= t->passes.size()) return kGpuxNoHandle;
    return kPassTag | ((technique & ~kTagMask) * kPassesPerTechnique + index);
  }
  GpuResult ValidateTechnique(GpuxHandle technique) override {
    Technique* t = TechniqueOf(technique);
    return t && t->built ? kGpuOk : kGpuErrInvalidCall;
  }
  GpuResult FindNextValidTechnique(GpuxHandle technique, GpuxHandle* next) override {
    if (!next) return kGpuErrInvalidCall;
    *next = kGpuxNoHandle;
    uint32_t from = 0;
    if (technique != kGpuxNoHandle) {
      if (!TechniqueOf(technique)) return kGpuErrInvalidCall;
      from = (technique & ~kTagMask) + 1;
    }
    for (uint32_t i = from; i < techniques_.size(); ++i) {
      if (techniques_[i].built) {
        *next = TechniqueHandle(i);
        return kGpuOk;
      }
    }
    return kGpuErrInvalidCall;
  }
  GpuResult SetTechnique(GpuxHandle technique) override {
    if (!TechniqueOf(technique) || began_) return kGpuErrInvalidCall;
    current_ = technique;
    return kGpuOk;
  }
  GpuxHandle GetCurrentTechnique() override { return current_; }

  GpuResult Begin(uint32_t* passes, uint32_t flags) override {
    (void)flags;  // state is never saved: every caller sets what it needs before drawing
    Technique* t = TechniqueOf(current_);
    if (!t || !t->built || began_) return kGpuErrInvalidCall;
    began_ = true;
    if (passes) *passes = static_cast<uint32_t>(t->passes.size());
    return kGpuOk;
  }

  GpuResult BeginPass(uint32_t index) override {
    Technique* t = TechniqueOf(current_);
    if (!began_ || !t || index >= t->passes.size() || pass_) return kGpuErrInvalidCall;
    pass_ = &t->passes[index];
    // The states, programs and fragment constants the same pass of this effect left on the
    // manager stand while the manager has passed nothing else on since and no value bound to a
    // state changed: the manager would drop each of those calls, so they are not made.
    const bool standing = manager_ && manager_->changeCount() != 0 && manager_->changeCount() == applied_.changes &&
                          applied_.pass == pass_ && applied_.stateSerial == stateSerial_;
    GpuResult result = standing ? kGpuOk : ApplyStates(false);
    // The variant depends on the switch values, the sampled textures and how they read: while
    // none of them changed, it is the one the last BeginPass of this pass chose.
    const bool sameKey = applied_.pass == pass_ && applied_.variant && applied_.stateSerial == stateSerial_ &&
                         applied_.codeSerial == codeSerial_ && applied_.sampling == gpu::SamplingChanges();
    variant_ = sameKey ? applied_.variant : ChooseVariant(pass_);
    const bool sameVariant = standing && variant_ == applied_.variant;
    if (!sameVariant) {
      Check(SetVertexShaderNow(variant_->vs), &result);
      Check(SetPixelShaderNow(variant_->ps), &result);
    }
    Check(SendConstants(sameVariant), &result);
    dirty_ = false;
    if (GpuSucceeded(result) && manager_) {
      applied_ = Applied{pass_, variant_, stateSerial_, codeSerial_, gpu::SamplingChanges(), manager_->changeCount()};
    } else {
      applied_ = Applied{};
    }
    return result;
  }

  GpuResult CommitChanges() override {
    if (!pass_) return kGpuErrInvalidCall;
    if (!dirty_) return kGpuOk;
    GpuResult result = ApplyStates(true);
    Variant* variant = ChooseVariant(pass_);
    if (variant != variant_) {
      variant_ = variant;
      Check(SetVertexShaderNow(variant_->vs), &result);
      Check(SetPixelShaderNow(variant_->ps), &result);
    }
    Check(SendConstants(false), &result);
    dirty_ = false;
    return result;
  }

  GpuResult EndPass() override {
    if (!pass_) return kGpuErrInvalidCall;
    pass_ = nullptr;
    variant_ = nullptr;
    return kGpuOk;
  }

  GpuResult End() override {
    if (!began_) return kGpuErrInvalidCall;
    pass_ = nullptr;
    variant_ = nullptr;
    began_ = false;
    return kGpuOk;
  }

  // ---- Parameter blocks

  GpuResult BeginParameterBlock() override {
    if (recording_) return kGpuErrInvalidCall;
    recording_ = true;
    record_.clear();
    return kGpuOk;
  }

  GpuxHandle EndParameterBlock() override {
    if (!recording_) return kGpuxNoHandle;
    recording_ = false;
    for (uint32_t i = 0; i < blocks_.size(); ++i) {
      if (!blocks_[i].live) {
        blocks_[i] = Block{true, std::move(record_), {}};
        return kBlockTag | i;
      }
    }
    blocks_.push_back(Block{true, std::move(record_), {}});
    return kBlockTag | static_cast<uint32_t>(blocks_.size() - 1);
  }

  GpuResult ApplyParameterBlock(GpuxHandle block) override {
    Block* b = BlockOf(block);
    if (!b) return kGpuErrInvalidCall;
    GpuResult result = kGpuOk;
    b->left.resize(b->calls.size(), 0);
    for (size_t i = 0; i < b->calls.size(); ++i) {
      const Recorded& r = b->calls[i];
      // A value that has not changed since this block set it still holds the block's value (every
      // change counts up its version); a block being recorded takes every call.
      if (b->left[i] && !recording_ && versions_[r.handle - 1] == b->left[i]) {
        dirty_ = true;
        continue;
      }
      size_t count = r.op == Op::kMatrix ? 16 : r.op == Op::kVector ? 4 : 1;
      const GpuResult set =
          Set(r.handle, r.op, r.v.data(), count, r.op == Op::kString ? r.text.c_str() : nullptr, r.texture);
      Check(set, &result);
      b->left[i] = GpuSucceeded(set) ? versions_[r.handle - 1] : 0;
    }
    return result;
  }

  GpuResult DeleteParameterBlock(GpuxHandle block) override {
    Block* b = BlockOf(block);
    if (!b) return kGpuErrInvalidCall;
    FreeCalls(&b->calls);
    b->live = false;
    return kGpuOk;
  }

  // ---- Life

  GpuResult SetStateManager(GpuEffectStateManager* manager) override {
    if (manager) manager->AddRef();
    if (manager_) manager_->Release();
    manager_ = manager;
    applied_ = Applied{};
    return kGpuOk;
  }
  GpuResult GetStateManager(GpuEffectStateManager** manager) override {
    if (!manager) return kGpuErrInvalidCall;
    *manager = manager_;
    if (manager_) manager_->AddRef();
    return kGpuOk;
  }
  // Programs and values live on through a device reset; nothing to give back or rebuild.
  GpuResult OnLostDevice() override { return kGpuOk; }
  GpuResult OnResetDevice() override { return kGpuOk; }

 private:
  struct Block {
    bool live;
    std::vector<Recorded> calls;
    std::vector<uint64_t> left;  // per call, its value's version after the block last set it (0: not set)
  };

  ~Effect() override {
    for (Node& n : nodes_)
      if (n.texture) n.texture->Release();
    for (Block& b : blocks_) FreeCalls(&b.calls);
    FreeCalls(&record_);
    for (Technique& t : techniques_) {
      for (Pass& p : t.passes) {
        for (Variant& v : p.variants) {
          if (v.vs) v.vs->Release();
          if (v.ps) v.ps->Release();
        }
      }
    }
    if (manager_) manager_->Release();
    device_->Release();
  }

  static void FreeCalls(std::vector<Recorded>* calls) {
    for (Recorded& r : *calls)
      if (r.texture) r.texture->Release();
    calls->clear();
  }

  // Compared as stored, so -0 against 0 (or a NaN's payload) still counts as a change.
  static bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

  static int32_t ToInt(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
  }

  static void Check(GpuResult r, GpuResult* result) {
    if (GpuFailed(r) && GpuSucceeded(*result)) *result = r;
  }

  static GpuxHandle TechniqueHandle(uint32_t index) { return kTechniqueTag | index; }

  Node* NodeOf(GpuxHandle h) {
    if (h == kGpuxNoHandle || (h & kTagMask) || h > nodes_.size()) return nullptr;
    return &nodes_[h - 1];
  }
  Technique* TechniqueOf(GpuxHandle h) {
    if ((h & kTagMask) != kTechniqueTag || (h & ~kTagMask) >= techniques_.size()) return nullptr;
    return &techniques_[h & ~kTagMask];
  }
  Pass* PassOf(GpuxHandle h) {
    if ((h & kTagMask) != kPassTag) return nullptr;
    uint32_t t = (h & ~kTagMask) / kPassesPerTechnique, p = (h & ~kTagMask) % kPassesPerTechnique;
    if (t >= techniques_.size() || p >= techniques_[t].passes.size()) return nullptr;
    return &techniques_[t].passes[p];
  }
  Block* BlockOf(GpuxHandle h) {
    if ((h & kTagMask) != kBlockTag || (h & ~kTagMask) >= blocks_.size() || !blocks_[h & ~kTagMask].live) return nullptr;
    return &blocks_[h & ~kTagMask];
  }

  // A leaf with at least `components` numbers (a parameter or an annotation).
  const Node* Readable(GpuxHandle h, uint32_t components) {
    const Node* n = NodeOf(h);
    if (!n || !n->Leaf() || n->components == 0) return nullptr;
    if (n->components < components) return nullptr;
    return n;
  }

  // `count` numbers from `v` (16 for a matrix, none for a text or a texture).
  GpuResult Set(GpuxHandle h, Op op, const double* v, size_t count, const char* text, GpuBaseTexture* texture) {
    Node* n = NodeOf(h);
    if (!n || n->annotation || !n->Leaf()) return kGpuErrInvalidCall;
    const uint32_t components = n->components;
    switch (op) {
      case Op::kString:
        if (n->type != kGpuxFbString) return kGpuErrInvalidCall;
        n->text = text;
        break;
      case Op::kTexture:
        if (n->type != kGpuxFbTexture && n->type != kGpuxFbTextureCube) return kGpuErrInvalidCall;
        if (texture != n->texture) {
          if (texture) texture->AddRef();
          if (n->texture) n->texture->Release();
          n->texture = texture;
          n->textureImpl = gpu::AsTexture(texture);
          ++versions_[h - 1];
          stateSerial_ += stateBound_[n->top];
        }
        break;
      case Op::kMatrix:
        if (n->type == kGpuxFbFloat4x4) {
          if (std::memcmp(v, n->v.data(), 16 * sizeof(double)) != 0) {
            std::copy(v, v + 16, n->v.begin());
            ++versions_[h - 1];
          }
        } else if (n->type == kGpuxFbFloat3x3) {
          bool changed = false;
          for (int i = 0; i < 9; ++i) {
            const double x = v[(i / 3) * 4 + i % 3];
            changed = changed || !SameBits(n->v[i], x);
            n->v[i] = x;
          }
          if (changed) ++versions_[h - 1];
        } else {
          return kGpuErrInvalidCall;
        }
        break;
      default: {
        if (components == 0 || (op == Op::kVector && components > 4)) return kGpuErrInvalidCall;
        size_t take = std::min<size_t>(count, components);
        bool changed = false;
        for (size_t i = 0; i < take; ++i) {
          double x = v[i];
          if (n->type == kGpuxFbBool) x = x != 0.0 ? 1.0 : 0.0;
          if (n->type == kGpuxFbInt) x = ToInt(x);
          changed = changed || !SameBits(n->v[i], x);
          n->v[i] = x;
        }
        // A value set again unchanged (a material's block applied before every draw) keeps its
        // version, so the programs' registers are not converted again for it.
        if (changed) {
          const char code = FixedCodeOf(*n);
          codeSerial_ += code != codes_[h - 1];
          codes_[h - 1] = code;
          ++versions_[h - 1];
          stateSerial_ += stateBound_[n->top];
        }
      }
    }
    if (op == Op::kString) ++versions_[h - 1];
    dirty_ = true;
    if (recording_) {
      if (texture) texture->AddRef();
      Recorded r{h, op, {}, text ? text : "", texture};
      std::copy(v, v + count, r.v.begin());
      record_.push_back(std::move(r));
    }
    return kGpuOk;
  }

  // ---- Building

  std::vector<uint32_t> AddAnnotations(const std::vector<GpuxFbAnnotation>& list) {
    std::vector<uint32_t> out;
    for (const GpuxFbAnnotation& a : list) {
      Node n;
      n.name = a.name;
      n.type = a.type;
      n.components = GpuxFbTypeComponents(a.type);
      n.annotation = true;
      for (size_t i = 0; i < a.numbers.size() && i < 16; ++i) n.v[i] = a.numbers[i];
      n.text = a.text;
      out.push_back(static_cast<uint32_t>(nodes_.size()));
      nodes_.push_back(std::move(n));
    }
    return out;
  }

  // Adds a value node of `type` (a struct with `members`) and its members; fills defaults from
  // `defaults` starting at *at.
  uint32_t AddValue(const std::string& name, GpuxFbType type, const std::vector<GpuxFbMember>& members, uint32_t top,
                    bool isElement, const std::vector<double>& defaults, size_t* at) {
    uint32_t index = static_cast<uint32_t>(nodes_.size());
    Node n;
    n.name = name;
    n.type = type;
    n.components = GpuxFbTypeComponents(type);
    n.top = top;
    n.isElement = isElement;
    nodes_.push_back(std::move(n));
    if (type == kGpuxFbStruct) {
      for (const GpuxFbMember& m : members) {
        uint32_t child = AddValue(m.name, m.type, {}, top, false, defaults, at);
        nodes_[index].children.push_back(child);
      }
    } else {
      uint32_t components = GpuxFbTypeComponents(type);
      for (uint32_t i = 0; i < components && *at < defaults.size(); ++i) nodes_[index].v[i] = defaults[(*at)++];
      // A float4x4 default of nine numbers, or none, stays as written; no identity is implied.
    }
    return index;
  }

  uint32_t AddParam(const GpuxFbParam& p, uint32_t top) {
    size_t at = 0;
    uint32_t index;
    if (p.elements) {
      index = static_cast<uint32_t>(nodes_.size());
      Node n;
      n.name = p.name;
      n.type = p.type;
      n.components = GpuxFbTypeComponents(p.type);
      n.elements = p.elements;
      n.top = top;
      nodes_.push_back(std::move(n));
      for (uint32_t e = 0; e < p.elements; ++e) {
        uint32_t child = AddValue(p.name, p.type, p.members, top, true, p.defaults, &at);
        nodes_[index].children.push_back(child);
      }
    } else {
      index = AddValue(p.name, p.type, p.members, top, false, p.defaults, &at);
      nodes_[index].text = p.text;
    }
    std::vector<uint32_t> annotations = AddAnnotations(p.annotations);
    nodes_[index].annotations = annotations;
    return index;
  }

  int TopIndex(const std::string& name) const {
    for (uint32_t i = 0; i < file_.params.size(); ++i)
      if (file_.params[i].name == name) return static_cast<int>(i);
    return -1;
  }

  void MarkUsed(const GpuxFbPass& pass, std::vector<bool>* used) const {
    std::set<std::string> names = Identifiers(pass.vertex);
    std::set<std::string> fragment = Identifiers(pass.fragment);
    names.insert(fragment.begin(), fragment.end());
    for (const GpuxFbState& s : pass.states)
      if (!s.param.empty()) names.insert(s.param);
    for (uint32_t i = 0; i < file_.params.size(); ++i)
      if (names.count(file_.params[i].name)) (*used)[i] = true;
  }

  uint32_t RegisterCount(uint32_t top) const {
    const GpuxFbParam& p = file_.params[top];
    uint32_t per = 0;
    if (p.type == kGpuxFbStruct) {
      for (const GpuxFbMember& m : p.members) per += RegisterSpan(m.type);
    } else {
      per = RegisterSpan(p.type);
    }
    return per * (p.elements ? p.elements : 1);
  }

  // The GLSL text of a struct value or a plain value at register *k.
  std::string ValueRead(const GpuxFbParam& p, const std::string& r, uint32_t* k) const {
    if (p.type != kGpuxFbStruct) {
      std::string s = GlslRead(p.type, r, *k);
      *k += RegisterSpan(p.type);
      return s;
    }
    std::string s = p.name + "_t(";
    for (size_t i = 0; i < p.members.size(); ++i) {
      if (i) s += ", ";
      s += GlslRead(p.members[i].type, r, *k);
      *k += RegisterSpan(p.members[i].type);
    }
    return s + ")";
  }

  std::string ValueType(const GpuxFbParam& p) const {
    return p.type == kGpuxFbStruct ? p.name + "_t" : GlslType(p.type);
  }

  // The GLSL constant a variant's key fixes top-level parameter `top` to; empty when the
  // program reads it from its registers.
  std::string FixedText(const Pass& pass, const std::string& key, uint32_t top) const {
    for (size_t i = 0; i < pass.switches.size(); ++i) {
      if (pass.switches[i] != top) continue;
      const char code = key[i];
      const GpuxFbType type = file_.params[top].type;
      if (code == kFixedNot) return "";
      if (code == kFixedFalse) return "false";
      if (code == kFixedTrue) return "true";
      if (type == kGpuxFbInt) return "0";
      const char* value = code == kFixedOne ? "1.0" : "0.0";
      return type == kGpuxFbFloat ? value : std::string(GlslType(type)) + "(" + value + ")";
    }
    return "";
  }

  // Plain values take the first registers and arrays and structs the last, so a variant whose
  // constants leave an array unread sends none of its registers.
  GpuResult Prelude(const Pass& pass, const std::string& key, const std::string& source, const char* registers,
                    Program* program, std::string* text, int line, std::string* errors) {
    std::set<std::string> names = Identifiers(source);
    std::string body;
    uint32_t k = 0;
    for (int round = 0; round < 2; ++round) {
      for (uint32_t i = 0; i < file_.params.size(); ++i) {
        const GpuxFbParam& p = file_.params[i];
        const bool plain = p.elements == 0 && p.type != kGpuxFbStruct;
        if (plain != (round == 0) || !names.count(p.name) || RegisterCount(i) == 0) continue;
        if (plain) {
          const std::string fixed = FixedText(pass, key, i);
          if (!fixed.empty()) {
            body += "#define " + p.name + " (" + fixed + ")\n";
            continue;
          }
        }
        if (k + RegisterCount(i) > kMaxRegisters) {
          *errors = name_ + "(" + std::to_string(line) + "): the program reads more than " +
                    std::to_string(kMaxRegisters) + " constant registers";
          return kGpuErrInvalidCall;
        }
        program->params.push_back(i);
        program->registers.push_back(k);
        if (plain) {
          body += "#define " + p.name + " (" + GlslRead(p.type, registers, k) + ")\n";
          k += RegisterSpan(p.type);
          continue;
        }
        if (p.type == kGpuxFbStruct) {
          body += "struct " + p.name + "_t {";
          for (const GpuxFbMember& m : p.members) body += std::string(" ") + GlslType(m.type) + " " + m.name + ";";
          body += " };\n";
        }
        std::string type = ValueType(p);
        std::string all = p.elements ? type + "[" + std::to_string(p.elements) + "]" : type;
        body += all + " gpu_param_" + p.name + "() { return ";
        if (p.elements) {
          body += all + "(";
          for (uint32_t e = 0; e < p.elements; ++e) body += (e ? ", " : "") + ValueRead(p, registers, &k);
          body += ")";
        } else {
          body += ValueRead(p, registers, &k);
        }
        body += "; }\n#define " + p.name + " gpu_param_" + p.name + "()\n";
      }
    }
    program->registerCount = k;
    PlanPacking(program);
    std::string head;
    if (k) head = std::string("uniform vec4 ") + registers + "[" + std::to_string(k) + "];\n";
    std::set<std::string> bound;
    for (const GpuxFbState& s : pass.desc->states) {
      if (s.kind != kGpuxFbSamplerTexture || !names.count(s.param) || !bound.insert(s.param).second) continue;
      int top = TopIndex(s.param);
      std::string sampler = "gpu_Sampler" + std::to_string(s.unit);
      head += std::string("uniform ") + (file_.params[top].type == kGpuxFbTextureCube ? "samplerCube " : "sampler2D ") +
              sampler + ";\n#define " + s.param + " " + sampler + "\n";
    }
    *text = head + body + SolidSamplers(pass, key, names) + "#line " + std::to_string(line) + "\n" + source;
    return kGpuOk;
  }

  // When the key holds a texture of one colour that the program samples, its texture() calls
  // go through a function per sampler that answers the colour for such a texture and samples the
  // others (named both by the parameter and by the sampler it stands for, as preprocessors differ
  // in expanding an argument before pasting it).
  std::string SolidSamplers(const Pass& pass, const std::string& key, const std::set<std::string>& names) const {
    bool any = false;
    std::string out;
    size_t at = pass.switches.size();
    for (const Pass::Sampler& sampler : pass.samplers) {
      const GpuxFbParam& p = file_.params[sampler.top];
      const bool solid = at < key.size() && key[at] == kFixedSolid;
      std::string value;
      if (solid) {
        char literal[96];
        const auto byte = [&](int i) { return static_cast<unsigned char>(key[at + 1 + i]) / 255.0; };
        std::snprintf(literal, sizeof literal, "vec4(%.9g, %.9g, %.9g, %.9g)", byte(0), byte(1), byte(2), byte(3));
        value = literal;
      }
      at += solid ? 5 : 1;
      if (!names.count(p.name)) continue;
      any = any || solid;
      const std::string sampler2 = "gpu_Sampler" + std::to_string(sampler.unit);
      const char* coordinates = p.type == kGpuxFbTextureCube ? "vec3" : "vec2";
      const std::string result = solid ? value : "texture(" + sampler2 + ", c)";
      for (const std::string& name : {sampler2, p.name}) {
        out += std::string("vec4 gpu_texture_") + name + "(" + coordinates + " c) { return " + result + "; }\n";
      }
    }
    return any ? out + "#define texture(s, c) gpu_texture_##s(c)\n" : "";
  }

  // The parameters a variant may fix: the bool, int and float (scalar or vector) top-level
  // parameters the pass's programs read.
  void FindSwitches(Pass* pass) const {
    std::set<std::string> names = Identifiers(pass->desc->vertex);
    std::set<std::string> fragment = Identifiers(pass->desc->fragment);
    names.insert(fragment.begin(), fragment.end());
    for (uint32_t i = 0; i < file_.params.size(); ++i) {
      const GpuxFbParam& p = file_.params[i];
      if (p.elements || !names.count(p.name)) continue;
      switch (p.type) {
        case kGpuxFbBool:
        case kGpuxFbInt:
        case kGpuxFbFloat:
        case kGpuxFbFloat2:
        case kGpuxFbFloat3:
        case kGpuxFbFloat4:
          pass->switches.push_back(i);
          pass->switchNodes.push_back(tops_[i]);
          break;
        default:
          break;
      }
    }
    for (const GpuxFbState& st : pass->desc->states) pass->stateTops.push_back(st.param.empty() ? -1 : TopIndex(st.param));
    std::set<uint32_t> bound;
    for (const GpuxFbState& st : pass->desc->states) {
      if (st.kind != kGpuxFbSamplerTexture || !names.count(st.param)) continue;
      const uint32_t top = static_cast<uint32_t>(TopIndex(st.param));
      if (bound.insert(top).second) pass->samplers.push_back({top, st.unit});
    }
  }

  // What a value fixes a switch parameter to, kept per node as values are set, so choosing a
  // pass's variant for a draw reads one byte per switch.
  static char FixedCodeOf(const Node& n) {
    switch (n.type) {
      case kGpuxFbBool:
        return n.v[0] != 0.0 ? kFixedTrue : kFixedFalse;
      case kGpuxFbInt:
        return n.v[0] == 0.0 ? kFixedZero : kFixedNot;
      default: {
        const uint32_t components = n.components;
        bool zero = true;
        for (uint32_t c = 0; c < components; ++c) zero = zero && n.v[c] == 0.0;
        if (zero) return kFixedZero;
        return components == 1 && n.v[0] == 1.0 ? kFixedOne : kFixedNot;
      }
    }
  }

  // What the current values fix each switch parameter of the pass to.
  void CurrentKey(const Pass& pass, std::string* key) const {
    key->resize(pass.switchNodes.size());
    for (size_t i = 0; i < pass.switchNodes.size(); ++i) (*key)[i] = codes_[pass.switchNodes[i]];
    for (const Pass::Sampler& sampler : pass.samplers) {
      uint8_t rgba[4];
      if (SolidTexture(sampler, rgba)) {
        key->push_back(kFixedSolid);
        key->append(reinterpret_cast<const char*>(rgba), 4);
      } else {
        key->push_back(kFixedNot);
      }
    }
  }

  // Whether the current values give `key` (CurrentKey's answer, without building it): most draws
  // want the variant the last one chose.
  bool KeyIsCurrent(const Pass& pass, const std::string& key) const {
    const size_t switches = pass.switchNodes.size();
    if (key.size() < switches) return false;
    for (size_t i = 0; i < switches; ++i)
      if (key[i] != codes_[pass.switchNodes[i]]) return false;
    size_t at = switches;
    for (const Pass::Sampler& sampler : pass.samplers) {
      if (at >= key.size()) return false;
      uint8_t rgba[4];
      if (SolidTexture(sampler, rgba)) {
        if (key[at] != kFixedSolid || key.size() - at < 5 || std::memcmp(key.data() + at + 1, rgba, 4) != 0)
          return false;
        at += 5;
      } else {
        if (key[at] != kFixedNot) return false;
        at += 1;
      }
    }
    return at == key.size();
  }

  // Whether the sampler's texture is one colour wherever it is sampled.
  bool SolidTexture(const Pass::Sampler& sampler, uint8_t rgba[4]) const {
    gpu::TextureImpl* texture = nodes_[tops_[sampler.top]].textureImpl;
    if (!texture || !gpu::TextureSolidColour(texture, rgba)) return false;
    for (uint32_t state : {kGpuSampAddressU, kGpuSampAddressV, kGpuSampAddressW}) {
      uint32_t mode = 0;
      if (GpuFailed(device_->GetSamplerState(sampler.unit, state, &mode)) || mode == kGpuTAddressBorder) return false;
    }
    return true;
  }

  // The pass's variant for the current values, built on first use; the generic one when a
  // variant does not build.
  Variant* ChooseVariant(Pass* pass) {
    if (pass->last && KeyIsCurrent(*pass, pass->last->key)) {
      return pass->last->failed ? &pass->variants.front() : pass->last;
    }
    CurrentKey(*pass, &key_);
    for (Variant& v : pass->variants) {
      if (v.key != key_) continue;
      pass->last = &v;
      return v.failed ? &pass->variants.front() : &v;
    }
    Variant made;
    made.key = key_;
    std::string ignored;
    made.failed = GpuFailed(BuildVariant(*pass, &made, &ignored));
    pass->variants.push_back(std::move(made));
    pass->last = &pass->variants.back();
    return pass->variants.back().failed ? &pass->variants.front() : &pass->variants.back();
  }

  // The file line a compiler message names ("0:12(5): error ..."), else `fallback`.
  static int LogLine(const char* log, int fallback) {
    if (!log) return fallback;
    const char* p = std::strstr(log, "0:");
    if (!p) return fallback;
    int line = std::atoi(p + 2);
    return line > 0 ? line : fallback;
  }

  GpuResult BuildVariant(const Pass& pass, Variant* variant, std::string* errors) {
    const GpuxFbPass& p = *pass.desc;
    std::string vs, ps;
    GpuResult result = Prelude(pass, variant->key, p.vertex, "gpu_VsConst", &variant->vertex, &vs, p.vertexLine, errors);
    if (GpuFailed(result)) return result;
    result = Prelude(pass, variant->key, p.fragment, "gpu_PsConst", &variant->fragment, &ps, p.fragmentLine, errors);
    if (GpuFailed(result)) return result;
    result = device_->CreateVertexShader(vs.c_str(), &variant->vs);
    if (GpuFailed(result)) {
      const char* log = device_->GetShaderLog();
      *errors = name_ + "(" + std::to_string(LogLine(log, p.vertexLine)) + "): vertex program of pass '" + p.name +
                "' does not build: " + (log ? log : "");
      return kGpuErrInvalidCall;
    }
    result = device_->CreatePixelShader(ps.c_str(), &variant->ps);
    if (GpuFailed(result)) {
      const char* log = device_->GetShaderLog();
      *errors = name_ + "(" + std::to_string(LogLine(log, p.fragmentLine)) + "): fragment program of pass '" +
                p.name + "' does not build: " + (log ? log : "");
      return kGpuErrInvalidCall;
    }
    return kGpuOk;
  }

  // ---- Applying

  uint32_t StateValue(const GpuxFbState& s, int top) {
    if (top < 0) return s.value;
    const Node& n = nodes_[tops_[top]];
    double v = n.v[0];
    if (n.type == kGpuxFbFloat) return static_cast<uint32_t>(ToInt(std::round(v)));
    return static_cast<uint32_t>(ToInt(v));
  }

  GpuResult ApplyStates(bool boundOnly) {
    GpuResult result = kGpuOk;
    const std::vector<GpuxFbState>& states = pass_->desc->states;
    for (size_t i = 0; i < states.size(); ++i) {
      const GpuxFbState& s = states[i];
      const int top = pass_->stateTops[i];
      if (boundOnly && top < 0) continue;
      switch (s.kind) {
        case kGpuxFbRenderState: {
          const uint32_t value = StateValue(s, top);
          Check(manager_ ? manager_->SetRenderState(s.state, value) : device_->SetRenderState(s.state, value), &result);
          break;
        }
        case kGpuxFbSamplerState: {
          const uint32_t value = StateValue(s, top);
          Check(manager_ ? manager_->SetSamplerState(s.unit, s.state, value)
                         : device_->SetSamplerState(s.unit, s.state, value),
                &result);
          break;
        }
        case kGpuxFbSamplerTexture: {
          GpuBaseTexture* texture = nodes_[tops_[top]].texture;
          Check(manager_ ? manager_->SetTexture(s.unit, texture) : device_->SetTexture(s.unit, texture), &result);
          break;
        }
      }
    }
    return result;
  }

  GpuResult SetVertexShaderNow(GpuVertexShader* shader) {
    return manager_ ? manager_->SetVertexShader(shader) : device_->SetVertexShader(shader);
  }
  GpuResult SetPixelShaderNow(GpuPixelShader* shader) {
    return manager_ ? manager_->SetPixelShader(shader) : device_->SetPixelShader(shader);
  }

  // Adds a value node's registers (a struct's members in order) from register *k to the plan.
  void PlanNode(uint32_t node, std::vector<PackItem>* plan, uint32_t* k) const {
    const Node& n = nodes_[node];
    if (n.type == kGpuxFbStruct) {
      for (uint32_t child : n.children) PlanNode(child, plan, k);
      return;
    }
    PackItem item{node, *k * 4, PackItem::kNumbers, static_cast<uint8_t>(std::min<uint32_t>(n.components, 16))};
    if (n.type == kGpuxFbFloat4x4) item.kind = PackItem::kMatrix4x4;
    if (n.type == kGpuxFbFloat3x3) item.kind = PackItem::kMatrix3x3;
    plan->push_back(item);
    *k += RegisterSpan(n.type);
  }

  // Where each value node a program reads goes in its registers.
  void PlanPacking(Program* program) const {
    program->plan.clear();
    for (size_t i = 0; i < program->params.size(); ++i) {
      uint32_t k = program->registers[i];
      const Node& top = nodes_[tops_[program->params[i]]];
      if (top.elements) {
        for (uint32_t child : top.children) PlanNode(child, &program->plan, &k);
      } else {
        PlanNode(tops_[program->params[i]], &program->plan, &k);
      }
    }
  }

  // The program's registers from the current values: those of values set since it was last
  // filled are converted again.
  const float* ProgramRegisters(Program& program, bool* refilled) {
    if (program.regs.size() != static_cast<size_t>(program.registerCount) * 4 ||
        program.filled.size() != program.plan.size()) {
      program.regs.assign(static_cast<size_t>(program.registerCount) * 4, 0.0f);
      program.filled.assign(program.plan.size(), 0);
      *refilled = true;
    }
    float* regs = program.regs.data();
    for (size_t p = 0; p < program.plan.size(); ++p) {
      const PackItem& item = program.plan[p];
      const uint64_t version = versions_[item.node];
      if (program.filled[p] == version) continue;
      program.filled[p] = version;
      *refilled = true;
      const double* v = nodes_[item.node].v.data();
      float* r = regs + item.at;
      switch (item.kind) {
        case PackItem::kMatrix4x4:
          for (int i = 0; i < 16; ++i) r[i] = static_cast<float>(v[i]);
          break;
        case PackItem::kMatrix3x3:
          for (int i = 0; i < 9; ++i) r[(i / 3) * 4 + i % 3] = static_cast<float>(v[i]);
          break;
        case PackItem::kNumbers:
          for (uint32_t i = 0; i < item.count; ++i) r[i] = static_cast<float>(v[i]);
          break;
      }
    }
    return regs;
  }

  // `standing`: the variant's fragment constants as this effect last sent them are still the
  // manager's, so they are sent only when a value they hold changed.
  GpuResult SendConstants(bool standing) {
    GpuResult result = kGpuOk;
    Program& vertex = variant_->vertex;
    Program& fragment = variant_->fragment;
    bool refilled = false;
    if (vertex.registerCount) {
      const float* regs = ProgramRegisters(vertex, &refilled);
      Check(manager_ ? manager_->SetVertexShaderConstantF(0, regs, vertex.registerCount)
                     : device_->SetVertexShaderConstantF(0, regs, vertex.registerCount),
            &result);
    }
    refilled = false;
    if (fragment.registerCount) {
      const float* regs = ProgramRegisters(fragment, &refilled);
      if (standing && !refilled) return result;
      Check(manager_ ? manager_->SetPixelShaderConstantF(0, regs, fragment.registerCount)
                     : device_->SetPixelShaderConstantF(0, regs, fragment.registerCount),
            &result);
    }
    return result;
  }

  GpuDevice* device_;
  std::string name_;
  uint32_t refs_ = 1;
  GpuxFbEffect file_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> tops_;  // node of each top-level parameter
  std::vector<char> codes_;     // by node, what its value fixes a switch to (FixedCodeOf)
  std::vector<uint64_t> versions_;  // by node, counts the changes of its value (never 0)
  std::vector<Technique> techniques_;
  std::vector<Block> blocks_;
  std::vector<Recorded> record_;
  bool recording_ = false;
  GpuEffectStateManager* manager_ = nullptr;
  GpuxHandle current_ = kGpuxNoHandle;
  bool began_ = false;
  bool dirty_ = false;
  Pass* pass_ = nullptr;
  Variant* variant_ = nullptr;  // the current pass's
  std::string key_;             // reused by ChooseVariant
  std::vector<char> stateBound_;  // by top-level parameter: a pass's state or sampler takes its value
  uint64_t stateSerial_ = 0;      // counts the changes of those values
  uint64_t codeSerial_ = 0;       // counts the changes of what a value fixes a switch to
  // What the last BeginPass left on the manager, and the manager's change count after it.
  struct Applied {
    Pass* pass = nullptr;
    Variant* variant = nullptr;
    uint64_t stateSerial = 0;
    uint64_t codeSerial = 0;
    uint64_t sampling = 0;
    uint64_t changes = 0;
  };
  Applied applied_;
};

}  // namespace

GpuResult GpuxCreateEffect(GpuDevice* device, const char* text, size_t size, const char* name, GpuxEffect** effect,
                           std::string* errors) {
  std::string ignored;
  if (!errors) errors = &ignored;
  errors->clear();
  if (!device || !effect) return kGpuErrInvalidCall;
  *effect = nullptr;
  GpuResult injected;
  if (gpu::TakeInjection("CreateEffect", &injected)) return injected;
  auto* made = new Effect(device, name ? name : "effect");
  GpuResult result = made->Build(text, size, errors);
  if (GpuFailed(result)) {
    made->Release();
    return result;
  }
  *effect = made;
  return kGpuOk;
}
