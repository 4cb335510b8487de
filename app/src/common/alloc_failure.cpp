// Out of memory ends the process at once, naming the size and alignment asked for: no caller
// is expected to recover, and a half-built text, list or table must never be used.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kDefaultAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

[[noreturn]] void allocation_failed(std::size_t size, std::size_t align) {
  // No allocation here: the line is formatted on the stack, and standard error has no buffer.
  char line[128];
  const int n = std::snprintf(
      line, sizeof line, "memory allocation of %zu bytes failed (alignment %zu)\n", size, align);
  if (n > 0) std::fwrite(line, 1, static_cast<size_t>(n), stderr);
  std::abort();
}

void* try_allocate(std::size_t size, std::size_t align) {
  if (size == 0) size = 1;
  if (align <= kDefaultAlign) return std::malloc(size);
  if (size > SIZE_MAX - (align - 1)) return nullptr;
  // aligned_alloc wants a whole number of alignments.
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}

void* allocate(std::size_t size, std::size_t align) {
  void* p = try_allocate(size, align);
  if (p == nullptr) allocation_failed(size, align);
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size, kDefaultAlign);
}
void* operator new[](std::size_t size) {
  return allocate(size, kDefaultAlign);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate(size, static_cast<std::size_t>(align));
}
// The non-throwing forms keep their promise of a null answer to a caller that checks.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return try_allocate(size, kDefaultAlign);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return try_allocate(size, kDefaultAlign);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return try_allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return try_allocate(size, static_cast<std::size_t>(align));
}

void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
