// The field serialisers of the universe's save records (see save_io.h). Called by the universe
// section and the take records; never allocates, and never reads past what the stream holds.
#include "universe/save_io.h"

#include "core/file_object.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "render/records/instance_records.h"
#include "render/records/scene_records.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

// Failure is sticky. Once a read comes up short, io.ok stays false and every later read or write
// through this SaveIo does nothing.
bool ReadExact(SaveIo& io, uint8_t* bytes, size_t count) {
  if (!io.ok) return false;
  if (FileReadBytes(io.file, bytes, count) != count) io.ok = false;
  return io.ok;
}

}  // namespace

// Big-endian on both sides. For example, the bytes 00 00 01 02 read back as 258. A failed read
// leaves the value unchanged.
void IoWord(SaveIo& io, uint32_t& value) {
  if (!io.ok) return;
  if (io.write) {
    io.ok = FileWriteInt32BE(io.file, value);
    return;
  }
  uint8_t b[4];
  if (ReadExact(io, b, 4)) {
    value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  }
}

// The bits pass through unchanged, so -1 is stored as FF FF FF FF and reads back as -1.
void IoWord(SaveIo& io, int32_t& value) {
  auto word = static_cast<uint32_t>(value);
  IoWord(io, word);
  if (!io.write) value = static_cast<int32_t>(word);
}

void IoWords(SaveIo& io, uint32_t* values, int count) {
  for (int i = 0; i < count; ++i) IoWord(io, values[i]);
}

void IoWords(SaveIo& io, int32_t* values, int count) {
  for (int i = 0; i < count; ++i) IoWord(io, values[i]);
}

void IoHalf(SaveIo& io, uint16_t& value) {
  if (!io.ok) return;
  if (io.write) {
    io.ok = FileWriteInt16BE(io.file, value);
    return;
  }
  uint8_t b[2];
  if (ReadExact(io, b, 2)) value = static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// Stored as a 16-bit 0 or 1. Any nonzero value is written as 1, and reading maps any nonzero half
// back to 1.
void IoBool(SaveIo& io, uint32_t& value) {
  uint16_t half = value != 0 ? 1 : 0;
  IoHalf(io, half);
  if (!io.write && io.ok) value = half != 0 ? 1 : 0;
}

// A version other than 2 only makes this return false; io.ok stays true.
bool IoVersion(SaveIo& io) {
  uint32_t version = 2;
  IoWord(io, version);
  return io.ok && version == 2;
}

// Each of the four bytes must match. A mismatch clears io.ok, so the fields read after it are
// skipped.
bool IoTag(SaveIo& io, const char* tag) {
  if (!io.ok) return false;
  if (io.write) {
    io.ok = FileWriteBytes(io.file, tag, 4) == 4;
    return io.ok;
  }
  uint8_t b[4];
  if (!ReadExact(io, b, 4)) return false;
  for (int i = 0; i < 4; ++i) {
    if (b[i] != static_cast<uint8_t>(tag[i])) io.ok = false;
  }
  return io.ok;
}

// Id 0 stands for no object. On read, an id that no longer resolves also becomes null.
void IoObject(SaveIo& io, SpaceObject*& object) {
  uint32_t id = object ? object->id : 0;
  IoWord(io, id);
  if (!io.write) object = io.ok && id != 0 ? FindObjectById(gUniverse, id) : nullptr;
}

void IoObject(SaveIo& io, RecordRef<SpaceObject>& object) {
  SpaceObject* named = io.write ? object.Get() : nullptr;
  IoObject(io, named);
  if (!io.write) object = named;
}

// An instance marked not-saved is written as handle 0, so it loads as none. Each instance resolved
// on read is given the load-keep flag.
void IoInstance(SaveIo& io, InstanceRecord*& instance) {
  uint32_t handle = instance && !(instance->flags2 & kInst2NotSaved) ? instance->handle : 0;
  IoWord(io, handle);
  if (io.write) return;
  instance = io.ok && handle != 0 ? GetInstanceByHandle(handle) : nullptr;
  if (instance) instance->flags2 |= kInst2LoadKeep80;
}

void IoInstance(SaveIo& io, RecordRef<InstanceRecord>& instance) {
  InstanceRecord* named = io.write ? instance.Get() : nullptr;
  IoInstance(io, named);
  if (!io.write) instance = named;
}

void IoScene(SaveIo& io, SceneRecord*& scene) {
  uint32_t handle = scene ? scene->handle : 0;
  IoWord(io, handle);
  if (!io.write) scene = io.ok && handle != 0 ? GetSceneByHandle(handle) : nullptr;
}

void IoScene(SaveIo& io, RecordRef<SceneRecord>& scene) {
  SceneRecord* named = io.write ? scene.Get() : nullptr;
  IoScene(io, named);
  if (!io.write) scene = named;
}

// The handle names a camera record, and the reference is set to the instance embedded in that
// record.
void IoCamera(SaveIo& io, InstanceRecord*& camera) {
  uint32_t handle = camera ? camera->handle : 0;
  IoWord(io, handle);
  if (io.write) return;
  CameraRecord* record = io.ok && handle != 0 ? GetCameraByHandle(handle) : nullptr;
  camera = record ? &record->instance : nullptr;
  if (camera) camera->flags2 |= kInst2LoadKeep80;
}

void IoCamera(SaveIo& io, RecordRef<InstanceRecord>& camera) {
  InstanceRecord* named = io.write ? camera.Get() : nullptr;
  IoCamera(io, named);
  if (!io.write) camera = named;
}
