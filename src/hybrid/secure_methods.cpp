/*
 * Adapts the secure JSON routines to bridge methods. Each handler takes the call's parameter as a
 * String, runs one routine on that text and answers at once with the routine's String output. The
 * progress callback is ignored.
 */
#include "hybrid/secure_methods.hpp"

#include "hybrid/secure_json.hpp"

namespace app::hybrid {

namespace {

using core::hybrid::expect_string;

// Both failures pass through unchanged: a parameter that is not a String, and an error returned by
// the body.
template <class Body>
Result<MethodReturn> on_json(std::optional<HybridValue> param, Body body) {
  auto text = expect_string(std::move(param));
  if (!text) return fail(text.error());
  auto out = body(*text);
  if (!out) return fail(out.error());
  return MethodReturn::immediate(HybridValue::string(std::move(*out)));
}

}  // namespace

Result<MethodReturn> secure_encrypt_bytes(std::optional<HybridValue> param, ProgressCallback) {
  return on_json(std::move(param), encrypt_bytes_json);
}

Result<MethodReturn> secure_decrypt_bytes(std::optional<HybridValue> param, ProgressCallback) {
  return on_json(std::move(param), decrypt_bytes_json);
}

Result<MethodReturn> secure_encrypt_guest_login_body(std::optional<HybridValue> param,
                                                     ProgressCallback) {
  return on_json(std::move(param), encrypt_guest_login_body_json);
}

}  // namespace app::hybrid
