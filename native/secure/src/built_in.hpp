#pragma once

// The module's built-in values, derived from their masked forms once, on
// first use, and kept for the life of the process.

#include "keystream.hpp"

namespace secure_native {

// The unmasked salts; empty when they could not be built.
const std::vector<Bytes>& salt_list();

// The revealed key material and IV; empty when they could not be built.
const Bytes& key_material();
const Bytes& initial_vector();

// Reveals bytes with the module's salt list.
Result<Bytes> reveal_with_salts(ByteView data);

}  // namespace secure_native
