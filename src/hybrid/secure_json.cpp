/*
 * Runs the crypto module on byte lists read from the page's JSON and writes the result back as a
 * JSON byte list. Encryption and decryption share apply, which also turns the module's error code
 * into its text.
 */
#include "hybrid/secure_json.hpp"

#include "hybrid/byte_list.hpp"
#include "hybrid/guest_login.hpp"
#include "hybrid/serializable_request.hpp"
#include "secure.hpp"

namespace app::hybrid {

namespace {

template <class Operation>
Result<std::string> apply(std::string_view json, Operation operation) {
  auto bytes = read_byte_list(json);
  if (!bytes) return fail(bytes.error());
  auto out = operation(*bytes);
  if (!out) return fail(std::string(secure::error_text(out.error())));
  // Written straight from the module's buffer.
  return byte_list_json(out->span());
}

}  // namespace

Result<std::string> encrypt_bytes_json(std::string_view json) {
  return apply(json, [](const Bytes& b) { return secure::encrypt_bytes(b); });
}

Result<std::string> decrypt_bytes_json(std::string_view json) {
  return apply(json, [](const Bytes& b) { return secure::decrypt_bytes(b); });
}

Result<std::string> encrypt_guest_login_body_json(std::string_view json) {
  auto request = read_serializable_request(json);
  if (!request) return fail(request.error());
  auto body = encrypt_guest_login_body(*request);
  if (!body) return fail(body.error());
  // Failures while reading the request or building the body pass through with their own text.
  return byte_list_json(*body);
}

}  // namespace app::hybrid
