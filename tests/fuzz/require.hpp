#pragma once

#include <cstdlib>

// What must hold for every input: otherwise libFuzzer keeps the input.
inline void require(bool ok) {
  if (!ok) std::abort();
}
