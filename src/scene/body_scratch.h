// The body parsers' scratch: five ranges of address space reserved once when the engine starts
// and committed page by page as a parse needs them, so reading a body allocates nothing from the
// heap for its working tables and a body file too large for them is refused instead of taking
// whatever memory the machine has. The engine's start and exit reserve and release the ranges;
// the text body parser keeps its per-mesh tables in them (ScratchArray) and gives the pages back
// when a body is done. Never holds anything a body keeps after its parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

// Which range holds what: the points of a mesh (A; the binary reader's bone counts too), its
// render vertices (B), the faces of a part (C), the bone weights of the points (D) and the meshes
// of the body read so far (E, the text parser's own).
enum BodyScratchPool : int32_t {
  kScratchPoints,
  kScratchVertices,
  kScratchFaces,
  kScratchWeights,
  kScratchMeshes,
  kBodyScratchPoolCount
};

void ReserveBodyScratch();
void ReleaseBodyScratch();
int32_t BodyScratchReserved();  // how many of the ranges are reserved
size_t BodyScratchCommitted();  // the bytes committed in all of them
// The bytes a range can hold.
size_t BodyScratchCapacity(int32_t pool);
// The range's base with at least `bytes` of it committed; null when the range holds fewer bytes
// or the pages cannot be had. A range not reserved yet (a parser run without the engine's start)
// is reserved here.
void* BodyScratchEnsure(int32_t pool, size_t bytes);
// Gives every committed page back to the system; the ranges stay reserved.
void BodyScratchDecommit();

// A table of plain records in one range; `push_back` and `assign` answer false when the range is
// full (the caller refuses the body), and nothing is ever constructed beyond the range.
template <typename T>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit ScratchArray(int32_t pool) : pool_(pool) {}
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;

  [[nodiscard]] bool push_back(const T& value) {
    if (!Reserve(size_ + 1)) return false;
    ::new (static_cast<void*>(data_ + size_)) T(value);
    ++size_;
    return true;
  }
  // `count` copies of `value`, replacing what was there.
  [[nodiscard]] bool assign(size_t count, const T& value) {
    size_ = 0;
    if (!Reserve(count)) return false;
    for (size_t i = 0; i < count; ++i) ::new (static_cast<void*>(data_ + i)) T(value);
    size_ = count;
    return true;
  }
  void clear() { size_ = 0; }
  // Forgets the pages too; the next growth commits them again (after BodyScratchDecommit).
  void release() {
    size_ = 0;
    committed_ = 0;
    data_ = nullptr;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  T* data() { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  bool Reserve(size_t count) {
    if (count <= committed_) return true;
    if (count > BodyScratchCapacity(pool_) / sizeof(T)) return false;
    // Grows by at least half again, so a long table costs few commits.
    size_t want = committed_ + committed_ / 2;
    if (want < count) want = count;
    if (want > BodyScratchCapacity(pool_) / sizeof(T)) want = BodyScratchCapacity(pool_) / sizeof(T);
    void* base = BodyScratchEnsure(pool_, want * sizeof(T));
    if (!base) return false;
    data_ = static_cast<T*>(base);
    committed_ = want;
    return true;
  }

  int32_t pool_;
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t committed_ = 0;  // records this table knows to be committed
};
