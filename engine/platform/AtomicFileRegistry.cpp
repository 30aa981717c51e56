#include "platform/AtomicFileRegistry.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tessaly {

// One registered name. Slots are never freed: a signal handler may read any of them at
// any time. They are reused, so there are only as many as writes ever ran at once.
struct TSlot {
  enum TState : int { sFree, sFilling, sHeld, sRemoving };
  std::atomic<int> State{sFree};
  char Path[PATH_MAX] = {};
  TSlot* Next = nullptr;  // set once, before the slot is published
};

namespace {

std::atomic<TSlot*> gSlots{nullptr};

TSlot* TakeSlot() {
  for (TSlot* slot = gSlots.load(std::memory_order_acquire); slot; slot = slot->Next) {
    int expected = TSlot::sFree;
    if (slot->State.compare_exchange_strong(expected, TSlot::sFilling)) return slot;
  }
  TSlot* slot = new TSlot;
  slot->State.store(TSlot::sFilling, std::memory_order_relaxed);
  TSlot* head = gSlots.load(std::memory_order_relaxed);
  do {
    slot->Next = head;
  } while (!gSlots.compare_exchange_weak(head, slot, std::memory_order_release,
                                         std::memory_order_relaxed));
  return slot;
}

}  // namespace

void TRegisteredTemporaryFile::Hold(const std::string& path) {
  Release();
  if (path.empty() || path.size() >= PATH_MAX) return;
  FSlot = TakeSlot();
  std::memcpy(FSlot->Path, path.c_str(), path.size() + 1);
  FSlot->State.store(TSlot::sHeld, std::memory_order_release);
}

void TRegisteredTemporaryFile::Release() {
  if (!FSlot) return;
  int expected = TSlot::sHeld;
  // A slot a signal handler is emptying stays with it: the process is ending.
  if (FSlot->State.compare_exchange_strong(expected, TSlot::sFilling)) {
    FSlot->Path[0] = '\0';
    FSlot->State.store(TSlot::sFree, std::memory_order_release);
  }
  FSlot = nullptr;
}

void RemoveRegisteredTemporaryFiles() {
  for (TSlot* slot = gSlots.load(std::memory_order_acquire); slot; slot = slot->Next) {
    int expected = TSlot::sHeld;
    if (slot->State.compare_exchange_strong(expected, TSlot::sRemoving)) ::unlink(slot->Path);
  }
}

}  // namespace tessaly
