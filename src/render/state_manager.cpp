// The two effect state managers. The base manager forwards every state call to the device. The
// pure manager, made for a pure device (which filters nothing itself), remembers what it set
// and drops a call that would set the same value again; it remembers a value only once the
// device took it, so a refused call never hides the next identical one. Called by the device
// creation (which makes the one manager), the effects and every unit that sets device state.
#include "render/state_manager.h"

#include <atomic>
#include <limits>
#include <map>
#include <new>
#include <vector>

// The interface id that QueryInterface answers to as the base interface; it is compared field by
// field in SameIid.
const StateManagerIid kIidUnknown = {0x4B560001u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
// The effect state manager's own interface id; QueryInterface hands out this object for it as well
// as for the base id.
const StateManagerIid kIidEffectStateManager = {0x4B560002u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

namespace {

// Texture stages and samplers 0 to 9 are filtered; a call for a higher stage or sampler always
// goes to the device and is never remembered.
constexpr uint32_t kCachedStages = 10;
// Float constant registers 0 to 255 are filtered, four floats each, so each float cache below
// holds 1024 floats.
constexpr uint32_t kCachedFloatRegisters = 256;
// Boolean vertex shader registers 0 to 15 are filtered; higher ones always reach the device.
constexpr uint32_t kCachedBoolRegisters = 16;

// The values a state manager last set, by state number: a table for the numbers the device
// defines (every draw asks for a few dozen of them), a map for any other.
class StateTable {
 public:
  // Holds a value only once Set stored it. For a key of 256 or more, a key missing from the map
  // never matches, so the first set of any key always reaches the device.
  bool Holds(uint32_t key, uint32_t value) const {
    if (key < kTableSize) return known_[key] && values_[key] == value;
    const auto found = others_.find(key);
    return found != others_.end() && found->second == value;
  }
  // Called only after the device accepted the value, so a table never claims a value the device
  // refused.
  void Set(uint32_t key, uint32_t value) {
    if (key < kTableSize) {
      known_[key] = true;
      values_[key] = value;
    } else {
      others_[key] = value;
    }
  }
  // Only the known flags are reset; the old values stay in values_ but Holds ignores them until
  // Set marks the key known again.
  void Clear() {
    for (bool& k : known_) k = false;
    others_.clear();
  }

 private:
  // State numbers below this use the arrays; higher ones use the map.
  static constexpr uint32_t kTableSize = 256;
  bool known_[kTableSize] = {};
  uint32_t values_[kTableSize] = {};
  std::map<uint32_t, uint32_t> others_;
};

// Two ids match only when all three leading fields and all eight trailing bytes are equal.
bool SameIid(const StateManagerIid& a, const StateManagerIid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}

// Every setter forwards straight to the device and returns the device's result unchanged, so
// nothing is filtered and nothing is remembered.
class BaseStateManager : public RenderStateManager {
 public:
  // The manager keeps its own reference to the device from construction until its destructor
  // releases it.
  explicit BaseStateManager(GpuDevice* device) : device_(device) { device_->AddRef(); }

  // Both accepted ids return this same object with one more reference taken; any other id gets
  // null and the no-interface error.
  GpuResult QueryInterface(const StateManagerIid& iid, void** out) override {
    if (SameIid(iid, kIidUnknown) || SameIid(iid, kIidEffectStateManager)) {
      *out = this;
      AddRef();
      return kGpuOk;
    }
    *out = nullptr;
    return kGpuErrNoInterface;
  }
  // The count starts at 1 (the creator's reference); each AddRef adds one.
  uint32_t AddRef() override { return ++refCount_; }
  // The object deletes itself when the last reference goes; the returned count is read before the
  // delete, so no member is touched afterwards.
  uint32_t Release() override {
    const uint32_t left = --refCount_;
    if (left == 0) delete this;
    return left;
  }

  GpuResult SetTransform(uint32_t state, const GpuMatrix* matrix) override {
    return device_->SetTransform(state, matrix);
  }
  GpuResult SetMaterial(const GpuMaterial* material) override { return device_->SetMaterial(material); }
  GpuResult SetLight(uint32_t index, const GpuLight* light) override { return device_->SetLight(index, light); }
  GpuResult LightEnable(uint32_t index, int32_t enable) override { return device_->LightEnable(index, enable); }
  GpuResult SetRenderState(uint32_t state, uint32_t value) override { return device_->SetRenderState(state, value); }
  GpuResult SetTexture(uint32_t stage, GpuBaseTexture* texture) override { return device_->SetTexture(stage, texture); }
  GpuResult SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override {
    return device_->SetTextureStageState(stage, type, value);
  }
  GpuResult SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override {
    return device_->SetSamplerState(sampler, type, value);
  }
  GpuResult SetNPatchMode(float segments) override { return device_->SetNPatchMode(segments); }
  GpuResult SetFVF(uint32_t fvf) override { return device_->SetFVF(fvf); }
  GpuResult SetVertexShader(GpuVertexShader* shader) override { return device_->SetVertexShader(shader); }
  GpuResult SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    return device_->SetVertexShaderConstantF(start, data, count);
  }
  GpuResult SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override {
    return device_->SetVertexShaderConstantI(start, data, count);
  }
  GpuResult SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override {
    return device_->SetVertexShaderConstantB(start, data, count);
  }
  GpuResult SetPixelShader(GpuPixelShader* shader) override { return device_->SetPixelShader(shader); }
  GpuResult SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    return device_->SetPixelShaderConstantF(start, data, count);
  }
  GpuResult SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override {
    return device_->SetPixelShaderConstantI(start, data, count);
  }
  GpuResult SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override {
    return device_->SetPixelShaderConstantB(start, data, count);
  }

  // Unbinds the textures on the first ten stages only; the base manager keeps nothing else that
  // would need clearing.
  void ResetStateCache() override {
    for (uint32_t stage = 0; stage < kCachedStages; ++stage) device_->SetTexture(stage, nullptr);
  }
  void NoOperation() override {}
  GpuResult SetVertexDeclaration(GpuVertexDeclaration* declaration) override {
    return device_->SetVertexDeclaration(declaration);
  }
  GpuResult SetStreamSource(uint32_t stream, GpuVertexBuffer* buffer, uint32_t offset, uint32_t stride) override {
    return device_->SetStreamSource(stream, buffer, offset, stride);
  }
  GpuResult SetIndices(GpuIndexBuffer* buffer) override { return device_->SetIndices(buffer); }

 protected:
  // Protected, so the object can only be destroyed through Release.
  ~BaseStateManager() override { device_->Release(); }

  GpuDevice* device_;
  std::atomic<uint32_t> refCount_{1};
  // The device result of the last call sent through Made; the filtering setters return it after a
  // call they sent.
  GpuResult lastResult_ = kGpuOk;
};

// Filters repeated sets. Each filtered setter checks its record first and returns success without
// calling the device on a match. Otherwise it sends the call and updates the record only when the
// device succeeded.
class PureDeviceStateManager final : public BaseStateManager {
 public:
  explicit PureDeviceStateManager(GpuDevice* device)
      : BaseStateManager(device), textures_(kCachedStages), samplerStates_(kCachedStages), stageStates_(kCachedStages) {}

  // The calls it does not filter still change the device: they count as changes too.
  GpuResult SetTransform(uint32_t state, const GpuMatrix* matrix) override {
    // Counted bumps the change count but keeps no record, so these calls are never dropped.
    return Counted(device_->SetTransform(state, matrix));
  }
  GpuResult SetMaterial(const GpuMaterial* material) override { return Counted(device_->SetMaterial(material)); }
  GpuResult SetLight(uint32_t index, const GpuLight* light) override { return Counted(device_->SetLight(index, light)); }
  GpuResult LightEnable(uint32_t index, int32_t enable) override { return Counted(device_->LightEnable(index, enable)); }
  GpuResult SetNPatchMode(float segments) override { return Counted(device_->SetNPatchMode(segments)); }
  GpuResult SetFVF(uint32_t fvf) override { return Counted(device_->SetFVF(fvf)); }
  GpuResult SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override {
    return Counted(device_->SetVertexShaderConstantI(start, data, count));
  }
  GpuResult SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override {
    return Counted(device_->SetPixelShaderConstantI(start, data, count));
  }
  GpuResult SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override {
    return Counted(device_->SetPixelShaderConstantB(start, data, count));
  }
  GpuResult SetRenderState(uint32_t state, uint32_t value) override {
    // Render states use one table keyed by state number. For example, a second SetRenderState(7,
    // 1) after a successful first one returns success without reaching the device.
    return ThroughTable(renderStates_, state, value, [&] { return device_->SetRenderState(state, value); });
  }
  GpuResult SetTexture(uint32_t stage, GpuBaseTexture* texture) override {
    // textures_ starts with ten nulls, so on a new manager a null texture set on a cached stage is
    // dropped.
    if (stage < kCachedStages && textures_[stage] == texture) return kGpuOk;
    // A refused texture leaves the old record, so the next identical call is tried again.
    if (!Made(device_->SetTexture(stage, texture))) return lastResult_;
    if (stage < kCachedStages) textures_[stage] = texture;
    return lastResult_;
  }
  GpuResult SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override {
    // Stages past the cache are sent and counted but not remembered.
    if (stage >= kCachedStages) return Counted(device_->SetTextureStageState(stage, type, value));
    // Each of the ten stages has its own table keyed by the state type.
    return ThroughTable(stageStates_[stage], type, value,
                      [&] { return device_->SetTextureStageState(stage, type, value); });
  }
  GpuResult SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override {
    // Samplers past the cache are sent and counted, like high texture stages.
    if (sampler >= kCachedStages) return Counted(device_->SetSamplerState(sampler, type, value));
    return ThroughTable(samplerStates_[sampler], type, value,
                      [&] { return device_->SetSamplerState(sampler, type, value); });
  }
  GpuResult SetVertexShader(GpuVertexShader* shader) override {
    // A new manager treats the device as having no shader set, so a null shader set first is
    // dropped until ResetStateCache marks the record unknown.
    return ThroughPointer(currentVertexShader_, shader, [&] { return device_->SetVertexShader(shader); });
  }
  GpuResult SetPixelShader(GpuPixelShader* shader) override {
    return ThroughPointer(currentPixelShader_, shader, [&] { return device_->SetPixelShader(shader); });
  }
  GpuResult SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    return ThroughFloats(vsFloat_, start, data, count,
                         [&] { return device_->SetVertexShaderConstantF(start, data, count); });
  }
  GpuResult SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    return ThroughFloats(psFloat_, start, data, count,
                         [&] { return device_->SetPixelShaderConstantF(start, data, count); });
  }
  GpuResult SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override {
    // Only a single-register call is filtered. Registers start known and zero, so on a new manager
    // a set of 0 to one register is dropped. After ResetStateCache every register is unknown until
    // it is set again.
    const bool cached = count == 1 && start < kCachedBoolRegisters && !vsBoolUnknown_[start];
    if (cached && vsBool_[start] == data[0]) return kGpuOk;
    // Any multi-register call, or a call to an unknown or uncached register, goes to the device.
    if (!Made(device_->SetVertexShaderConstantB(start, data, count))) return lastResult_;
    // Every register the call set is remembered, so none keeps a value the device replaced.
    for (uint32_t i = 0; i < count && start + i < kCachedBoolRegisters; ++i) {
      vsBool_[start + i] = data[i];
      vsBoolUnknown_[start + i] = false;
    }
    return lastResult_;
  }
  GpuResult SetVertexDeclaration(GpuVertexDeclaration* declaration) override {
    return ThroughPointer(currentDeclaration_, declaration,
                          [&] { return device_->SetVertexDeclaration(declaration); });
  }
  GpuResult SetIndices(GpuIndexBuffer* buffer) override {
    return ThroughPointer(currentIndices_, buffer, [&] { return device_->SetIndices(buffer); });
  }
  GpuResult SetStreamSource(uint32_t stream, GpuVertexBuffer* buffer, uint32_t offset, uint32_t stride) override {
    // Only one stream binding is remembered, so alternating calls for streams 0 and 1 are each
    // sent every time.
    const Stream wanted{stream, buffer, offset, stride, true};
    // Matches only when the record was set and all four arguments are equal; the
    // default-constructed record never matches.
    if (stream_.set && stream_.number == stream && stream_.buffer == buffer && stream_.offset == offset &&
        stream_.stride == stride)
      return kGpuOk;
    // The record is replaced only after the device accepts the binding.
    if (Made(device_->SetStreamSource(stream, buffer, offset, stride))) stream_ = wanted;
    return lastResult_;
  }

  // Called when the device's state can no longer be trusted. It counts one change, then empties or
  // marks unknown every record, so the next set of any value reaches the device.
  void ResetStateCache() override {
    ++changes_;
    renderStates_.Clear();
    for (StateTable& table : samplerStates_) table.Clear();
    for (StateTable& table : stageStates_) table.Clear();
    // The device unbinds are issued directly and are not counted one by one.
    for (uint32_t stage = 0; stage < kCachedStages; ++stage) {
      textures_[stage] = nullptr;
      device_->SetTexture(stage, nullptr);
    }
    // Nothing is known of the device after a reset: a cleared record would drop the first set of
    // the cleared value (a null shader, an all-zero constant) while the device keeps the old one.
    currentDeclaration_.Forget();
    currentIndices_.Forget();
    currentVertexShader_.Forget();
    currentPixelShader_.Forget();
    // A default record has set false, so the next stream call is always sent.
    stream_ = Stream{};
    // An unknown boolean register is not filtered even when the wanted value matches the stored
    // one.
    for (bool& unknown : vsBoolUnknown_) unknown = true;
    // A NaN never compares equal, so every float register is sent again.
    for (float& f : vsFloat_) f = kUnknownFloat;
    for (float& f : psFloat_) f = kUnknownFloat;
  }

 private:
  // The single stream binding last accepted by the device; set is false until one is accepted.
  struct Stream {
    uint32_t number = 0;
    GpuVertexBuffer* buffer = nullptr;
    uint32_t offset = 0;
    uint32_t stride = 0;
    bool set = false;
  };

  // A pointer the manager set on the device, or unknown. A new manager knows the device's
  // starting state: nothing set.
  template <typename T>
  struct Remembered {
    T* value = nullptr;
    bool known = true;
    // A forgotten pointer never matches, not even null, so the next set of any pointer goes to the
    // device.
    bool Holds(T* wanted) const { return known && value == wanted; }
    void Set(T* wanted) {
      value = wanted;
      known = true;
    }
    void Forget() {
      value = nullptr;
      known = false;
    }
  };

  // Marks a float register as unknown. Since NaN never compares equal, a register holding it
  // always looks changed.
  static constexpr float kUnknownFloat = std::numeric_limits<float>::quiet_NaN();

  // Every call that reaches through the filters goes here. It counts the change, keeps the result
  // for the caller and reports whether the device accepted it.
  bool Made(GpuResult result) {
    ++changes_;
    lastResult_ = result;
    return GpuSucceeded(result);
  }

  // Counts the change without touching lastResult_.
  GpuResult Counted(GpuResult result) {
    ++changes_;
    return result;
  }

  template <typename Call>
  GpuResult ThroughTable(StateTable& table, uint32_t key, uint32_t value, Call call) {
    // A match returns success without touching lastResult_ or the change count.
    if (table.Holds(key, value)) return kGpuOk;
    if (Made(call())) table.Set(key, value);
    return lastResult_;
  }

  template <typename T, typename Call>
  GpuResult ThroughPointer(Remembered<T>& current, T* wanted, Call call) {
    if (current.Holds(wanted)) return kGpuOk;
    if (Made(call())) current.Set(wanted);
    return lastResult_;
  }

  // A range is filtered only when it lies wholly in the cache and every component compares
  // equal (a NaN never does); registers past the cache are sent and not remembered.
  template <typename Call>
  GpuResult ThroughFloats(float* cache, uint32_t start, const float* data, uint32_t count, Call call) {
    const bool cached = start < kCachedFloatRegisters;
    // end is one past the last cached register of the call. For example, start 250 and count 10
    // give end 256, so six registers fall in the cache and four do not.
    const uint32_t end = cached ? (count < kCachedFloatRegisters - start ? start + count : kCachedFloatRegisters) : start;
    // Filtering needs a non-empty range lying wholly in the cache. In the example above, end minus
    // start is 6 rather than 10, so the call is sent.
    if (cached && count > 0 && end - start == count) {
      // A register's four components at once, from the last register, where a draw's changing
      // values seldom are, so a changed range is found after a few.
      bool same = true;
      // Each register spans four floats, so register r of the range starts at float (start + r) *
      // 4 in the cache and at float r * 4 in data.
      const float* held = cache + start * 4;
      // The loop stops at the first register that differs; the non-short-circuit & compares all
      // four components of a register together.
      for (uint32_t r = count; r-- > 0 && same;) {
        const float* a = held + r * 4;
        const float* b = data + r * 4;
        same = (a[0] == b[0]) & (a[1] == b[1]) & (a[2] == b[2]) & (a[3] == b[3]);
      }
      if (same) return kGpuOk;
    }
    // A refused call leaves the cache as it was.
    if (!Made(call())) return lastResult_;
    // Only the cached part of the range is stored. In the example above, registers 250 to 255 get
    // data's first 24 floats, while the four registers past the cache are not kept.
    for (uint32_t i = (end - start) * 4; i-- > 0;) cache[start * 4 + i] = data[i];
    return lastResult_;
  }

  StateTable renderStates_;
  std::vector<GpuBaseTexture*> textures_;
  std::vector<StateTable> samplerStates_;
  std::vector<StateTable> stageStates_;
  // Starts at zero with every register known, so the manager assumes the device begins with
  // all-zero boolean registers.
  int32_t vsBool_[kCachedBoolRegisters] = {};
  bool vsBoolUnknown_[kCachedBoolRegisters] = {};
  // Zeroed at start, so an all-zero float range set first on a new manager is dropped until
  // ResetStateCache.
  float psFloat_[kCachedFloatRegisters * 4] = {};
  float vsFloat_[kCachedFloatRegisters * 4] = {};
  Remembered<GpuVertexDeclaration> currentDeclaration_;
  Remembered<GpuIndexBuffer> currentIndices_;
  Remembered<GpuVertexShader> currentVertexShader_;
  Remembered<GpuPixelShader> currentPixelShader_;
  Stream stream_;
};

}  // namespace

// Returns null for a null device, for failed creation parameters or when the allocation fails. The
// caller owns the single reference of the returned manager.
RenderStateManager* CreateStateManager(GpuDevice* device) {
  if (!device) return nullptr;
  GpuDeviceCreationParameters parameters{};
  if (GpuFailed(device->GetCreationParameters(&parameters))) return nullptr;
  // A device created as pure gets the filtering manager; any other device gets the forwarding one.
  if (parameters.behaviorFlags & kGpuCreatePureDevice) return new (std::nothrow) PureDeviceStateManager(device);
  return new (std::nothrow) BaseStateManager(device);
}
