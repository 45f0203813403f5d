#pragma once

#include <string>
#include <utility>

namespace platform {

// A text buffer kept per thread, for hot paths that build a short text and
// hand it on by reference (a page call's payload, a menu item's new title).
// It is borrowed for a scope and given back with its room, so the next
// borrower allocates nothing; a borrower re-entered meanwhile simply gets a
// fresh one. Each Tag is a buffer of its own.
template <class Tag>
class ScratchText {
 public:
  ScratchText() : text_(std::move(slot())) { text_.clear(); }
  ~ScratchText() { slot() = std::move(text_); }
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;

  std::string& operator*() { return text_; }
  std::string* operator->() { return &text_; }

 private:
  static std::string& slot() {
    thread_local std::string kept;
    return kept;
  }

  std::string text_;
};

}  // namespace platform
