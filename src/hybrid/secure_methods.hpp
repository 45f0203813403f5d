#pragma once

#include <optional>

#include "core/hybrid/bridge_state.hpp"

// The bodies of the secure bridge methods. Each takes a String holding JSON,
// answers at once with a String holding a JSON byte list, and logs nothing.
namespace app::hybrid {

using core::hybrid::HybridValue;
using core::hybrid::MethodReturn;
using core::hybrid::ProgressCallback;

// "native::secure::encryptBytes"
Result<MethodReturn> secure_encrypt_bytes(std::optional<HybridValue> param, ProgressCallback);
// "native::secure::decryptBytes"
Result<MethodReturn> secure_decrypt_bytes(std::optional<HybridValue> param, ProgressCallback);
// "native::secure::encryptGuestLoginBody": the JSON of a SerializableRequest.
Result<MethodReturn> secure_encrypt_guest_login_body(std::optional<HybridValue> param,
                                                     ProgressCallback);

}  // namespace app::hybrid
