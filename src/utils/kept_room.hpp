#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace app::utils {

// The room of one list or text, kept from one use to the next for whichever
// thread needs it then. A freed buffer goes back to the system once it lies
// at the top of the heap or beyond the allocator's mapping threshold, and each
// of its pages costs a fault when it is first written again; kept, a buffer
// refilled at about the same size writes into pages it already has. Taking
// and giving are one atomic exchange each, so no caller waits; a buffer given
// while another is kept replaces it. Each Tag keeps a buffer of its own.
// Buffers under a page are left to the allocator: they take no page of their
// own.
template <class T, class Tag = T>
class KeptRoom {
 public:
  static constexpr std::size_t kept_bytes = 4096;

  // An empty buffer, with the kept room when there is one.
  static T take() {
    std::unique_ptr<T> kept(slot().exchange(nullptr, std::memory_order_acquire));
    if (!kept) return T();
    return std::move(*kept);
  }

  // Empties `buffer` and keeps its room when it is large enough to matter.
  static void give(T& buffer) {
    if (buffer.capacity() * sizeof(typename T::value_type) < kept_bytes) return;
    buffer.clear();
    auto kept = std::make_unique<T>(std::move(buffer));
    std::unique_ptr<T> replaced(slot().exchange(kept.release(), std::memory_order_acq_rel));
  }

 private:
  // Never destroyed: a buffer may be given back while the process exits.
  static std::atomic<T*>& slot() {
    static std::atomic<T*> kept{nullptr};
    return kept;
  }
};

}  // namespace app::utils
