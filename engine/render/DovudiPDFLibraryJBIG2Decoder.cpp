#include "render/DovudiPDFLibraryJBIG2Decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jbig2.h>
}

namespace tessaly {
namespace {

// jbig2dec's allocations counted against a budget; each block carries its size in a
// header so frees and reallocations can give it back.
struct TBoundedAllocator {
  Jbig2Allocator Base;  // first, so jbig2dec's pointer is this object's
  size_t Used = 0;
  size_t Limit = 0;  // TPDFLimits::MaxJBIG2Memory
};

// One maximal alignment unit, so the pointer handed on stays as aligned as malloc's own. It must
// also be long enough for the size_t written into it.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

TBoundedAllocator& Budget(Jbig2Allocator* allocator) {
  return *reinterpret_cast<TBoundedAllocator*>(allocator);
}

void* BoundedAlloc(Jbig2Allocator* allocator, size_t size) {
  TBoundedAllocator& budget = Budget(allocator);
  // Used counts requested sizes without headers and never exceeds Limit, so the subtraction cannot
  // wrap. With a limit of 1000 and 900 in use, a request for 101 gets null and one for 100 passes.
  if (size > budget.Limit - budget.Used) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(size + kBlockHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof(size));
  budget.Used += size;
  return block + kBlockHeader;
}

void BoundedFree(Jbig2Allocator* allocator, void* pointer) {
  if (!pointer) return;
  uint8_t* block = static_cast<uint8_t*>(pointer) - kBlockHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof(size));
  Budget(allocator).Used -= size;
  std::free(block);
}

void* BoundedRealloc(Jbig2Allocator* allocator, void* pointer, size_t size) {
  if (!pointer) return BoundedAlloc(allocator, size);
  TBoundedAllocator& budget = Budget(allocator);
  uint8_t* block = static_cast<uint8_t*>(pointer) - kBlockHeader;
  size_t old = 0;
  std::memcpy(&old, block, sizeof(old));
  // Only growth is tested, so shrinking passes. Growing a block from 100 to 300 needs 200 free
  // bytes and moves Used from 1000 to 1200. On either null return below, the old block is still
  // valid and still counted.
  if (size > old && size - old > budget.Limit - budget.Used) return nullptr;
  auto* grown = static_cast<uint8_t*>(std::realloc(block, size + kBlockHeader));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof(size));
  budget.Used = budget.Used - old + size;
  return grown + kBlockHeader;
}

// jbig2dec reports through a callback; only the first fatal message is kept. A fatal
// message with a page after it means a segment was left out (one of a kind jbig2dec
// does not handle) and the page shows the rest.
void NoteError(void* data, const char* message, Jbig2Severity severity, uint32_t) {
  auto* text = static_cast<std::string*>(data);
  if (severity == JBIG2_SEVERITY_FATAL && text->empty() && message) *text = message;
}

class TJBIG2Rows final : public TPDFImageRows {
 public:
  explicit TJBIG2Rows(const TPDFLimits& limits) {
    FAllocator.Limit = size_t(std::min<uint64_t>(limits.MaxJBIG2Memory, SIZE_MAX));
    FAllocator.Base.alloc = BoundedAlloc;
    FAllocator.Base.free = BoundedFree;
    FAllocator.Base.realloc = BoundedRealloc;
  }
  // The page goes back to its context before that is freed, and the globals go last because the
  // context was created with them. FAllocator is a member, so it outlives these calls, which still
  // use it.
  ~TJBIG2Rows() override {
    if (FPage) jbig2_release_page(FContext, FPage);
    if (FContext) jbig2_ctx_free(FContext);
    if (FGlobals) jbig2_global_ctx_free(FGlobals);
  }
  // jbig2dec keeps the addresses of FAllocator and FMessage, so the object must stay where it was
  // built.
  TJBIG2Rows(const TJBIG2Rows&) = delete;
  TJBIG2Rows& operator=(const TJBIG2Rows&) = delete;

  bool Open(std::string_view data, std::string_view globals, std::string& error);
  bool ReadRow(uint8_t* row) override;

 private:
  TBoundedAllocator FAllocator;
  std::string FMessage;
  Jbig2GlobalCtx* FGlobals = nullptr;
  Jbig2Ctx* FContext = nullptr;
  Jbig2Image* FPage = nullptr;
  uint32_t FNextRow = 0;
};

bool TJBIG2Rows::Open(std::string_view data, std::string_view globals, std::string& error) {
  if (!globals.empty()) {
    Jbig2Ctx* shared =
        jbig2_ctx_new(&FAllocator.Base, JBIG2_OPTIONS_EMBEDDED, nullptr, NoteError, &FMessage);
    if (shared) {
      jbig2_data_in(shared, reinterpret_cast<const unsigned char*>(globals.data()), globals.size());
      // The global context takes the context over.
      FGlobals = jbig2_make_global_ctx(shared);
    }
  }
  FContext =
      jbig2_ctx_new(&FAllocator.Base, JBIG2_OPTIONS_EMBEDDED, FGlobals, NoteError, &FMessage);
  if (!FContext) {
    error = "JBIG2 decoder could not start";
    return false;
  }
  // Damaged data still gives the page as far as it was decoded.
  jbig2_data_in(FContext, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jbig2_complete_page(FContext);
  FPage = jbig2_page_out(FContext);
  if (!FPage || FPage->width == 0 || FPage->height == 0 || !FPage->data ||
      FPage->width > uint32_t(INT32_MAX) || FPage->height > uint32_t(INT32_MAX)) {
    error =
        FMessage.empty() ? "JBIG2 data holds no page" : "JBIG2 data does not decode: " + FMessage;
    return false;
  }
  if (!FMessage.empty()) LeftOut = "JBIG2 data decodes in part: " + FMessage;
  Width = int(FPage->width);
  Height = int(FPage->height);
  Components = 1;
  Bits = 1;
  return true;
}

bool TJBIG2Rows::ReadRow(uint8_t* row) {
  if (FNextRow >= FPage->height) return false;
  const uint8_t* source = FPage->data + size_t(FNextRow++) * FPage->stride;
  // JBIG2 marks black with 1, a PDF grey image with 0.
  const size_t count = RowBytes();
  // Whole bytes are flipped, padding bits included: 0xA0 becomes 0x5F. A row of 10 pixels takes 2
  // bytes, whatever the stride of the page.
  for (size_t i = 0; i < count; ++i) row[i] = uint8_t(~source[i]);
  return true;
}

}  // namespace

std::unique_ptr<TPDFImageRows> OpenJBIG2Image(std::string_view data, std::string_view globals,
                                              const TPDFLimits& limits, std::string& error) {
  auto rows = std::make_unique<TJBIG2Rows>(limits);
  if (!rows->Open(data, globals, error)) return nullptr;
  return rows;
}

}  // namespace tessaly
