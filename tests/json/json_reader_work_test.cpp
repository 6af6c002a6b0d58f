// The JSON reader's work grows with its input, not with the input times its
// depth or key length: counted as the bytes it allocates, not as time. This
// binary counts every allocation through operator new, so it holds only this test.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "common/json_reader.h"

namespace {

std::atomic<std::size_t> allocated_bytes{0};
// Reached through a pointer: g++ otherwise takes free() inside operator delete
// for a free() of memory from operator new.
void (*const volatile release)(void*) = std::free;

}  // namespace

void* operator new(std::size_t size) {
  allocated_bytes += size;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t) noexcept { operator delete(memory); }

namespace larkspire {
namespace {

std::size_t bytes_allocated_reading(const std::string& text) {
  const std::size_t before = allocated_bytes;
  const auto document = json::read_json(text);
  EXPECT_TRUE(document.has_value());
  return allocated_bytes - before;
}

TEST(JsonReaderWork, AllocationGrowsWithTheInputOnly) {
  // Shapes where a pointer text per value used to cost key length times element count.
  struct Case {
    const char* name;
    std::string (*make)(std::size_t size);
  } cases[] = {
      {"long key over many elements",
       [](std::size_t size) {
         std::string text = "{\"" + std::string(size / 2, 'k') + "\":[";
         while (text.size() < size) text += "{\"a\":1},";
         text.back() = ']';
         return text + "}";
       }},
      {"repeated keys under a long key",
       [](std::size_t size) {
         std::string text = "{\"" + std::string(size / 2, 'r') + "\":[";
         while (text.size() < size) text += "{\"t\":1,\"t\":2},";
         text.back() = ']';
         return text + "}";
       }},
  };
  for (const Case& c : cases) {
    const std::string text = c.make(256 * 1024);
    // A JSON value per few input bytes costs some hundred bytes; a pointer per value costs megabytes.
    EXPECT_LT(bytes_allocated_reading(text), 100 * text.size()) << c.name;
  }
}

}  // namespace
}  // namespace larkspire
