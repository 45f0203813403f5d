/*
 * Builds the guest sign-in body from the request's headers and form data, signs it with MD5 and
 * encrypts it. The body text depends only on the request and a given once-number, so it can be
 * built with a fixed number. encrypt_guest_login_body draws a fresh number from the thread's
 * random device and hands the text to the crypto module.
 */
#include "hybrid/guest_login.hpp"

#include <openssl/evp.h>

#include <array>
#include <random>

#include "hybrid/form_urlencoded.hpp"
#include "hybrid/secure_names.hpp"
#include "secure.hpp"
#include "utils/hex.hpp"
#include "utils/percent.hpp"

namespace app::hybrid {

namespace {

constexpr const char* kValidationFailed = "request validation failed";

// The signed values in signing order, each under the label the service
// checks it with.
struct SignedPiece {
  SecureName header;
  std::string_view label;
};

// The signed text is each label followed by its header's value, in this order, with the
// once-number appended last. A missing header still adds its label with an empty value, so with
// only term "x" and ts "1" the text starts "term=xoa=hwid=" and ends "ts=1" followed by the
// number.
constexpr std::array<SignedPiece, 9> kSigningOrder{{
    {SecureName::TerminalHeader, "term="},
    {SecureName::OaidHeader, "oa="},
    {SecureName::HardwareIdHeader, "hwid="},
    {SecureName::MachineCodeHeader, "mcode="},
    {SecureName::BrandHeader, "brd="},
    {SecureName::ModelHeader, "mdl="},
    {SecureName::OsVersionHeader, "osv="},
    {SecureName::OsUsernameHeader, "osu="},
    {SecureName::TimestampHeader, "ts="},
}};

// The nonce makes a signed body unrepeatable: drawn from the system's random
// source (getrandom), like the controller secret, never from a seeded
// generator whose few seed bits and copied state (a forked process) repeat.
std::random_device& thread_generator() {
  thread_local std::random_device generator;
  return generator;
}

std::string field(std::string_view name, std::string_view value) {
  std::string out(name);
  out += '=';
  out += utils::percent::encode_unreserved(value);
  return out;
}

}  // namespace

std::string md5_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) {
    // MD5 is part of OpenSSL's default provider; without it nothing can be signed.
    return std::string();
  }
  return utils::hex::encode(std::span(digest.data(), size));
}

std::string md5_hex(std::string_view text) {
  return md5_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string header_value_or_empty(const std::optional<std::map<std::string, std::string>>& headers,
                                  std::string_view name) {
  if (!headers) return std::string();
  // The map's keys are std::string, so the name is turned into one for the lookup.
  const auto it = headers->find(std::string(name));
  return it == headers->end() ? std::string() : it->second;
}

std::string draw_once_number() {
  auto& generator = thread_generator();
  std::uniform_int_distribution<int> extra(0, 4);
  std::uniform_int_distribution<int> first(1, 9);
  std::uniform_int_distribution<int> digit(0, 9);
  // n sets the length: one leading digit from 1 to 9, then n + 5 more digits. So n = 0 gives 6
  // digits and n = 4 gives 10.
  const int n = extra(generator);
  std::string out;
  out += static_cast<char>('0' + first(generator));
  for (int i = 0; i < n + 5; ++i) out += static_cast<char>('0' + digit(generator));
  return out;
}

Result<std::string> guest_login_body_text(const SerializableRequest& request,
                                          std::string_view once_number) {
  const auto value = [&](SecureName header) {
    return header_value_or_empty(request.headers, secure_name(header));
  };
  const std::string machine_code = value(SecureName::MachineCodeHeader);
  // The machine code is the only header that must be present; every other one may be empty and is
  // signed as empty.
  if (machine_code.empty()) return fail(kValidationFailed);
  const std::string hardware_id = value(SecureName::HardwareIdHeader);
  // The device hash falls back to the machine code when the hardware id is empty.
  const std::string device_hash = md5_hex(hardware_id.empty() ? machine_code : hardware_id);

  std::string signed_text;
  for (const auto& piece : kSigningOrder) {
    signed_text += piece.label;
    signed_text += value(piece.header);
  }
  signed_text += once_number;
  const std::string signature = md5_hex(signed_text);

  // Fields go out in a fixed order: device hash, once-number, signature, then the optional carried
  // field, each value percent-encoded.
  std::string body = field(secure_name(SecureName::DeviceHashField), device_hash);
  body += '&';
  body += field(secure_name(SecureName::NonceField), once_number);
  body += '&';
  body += field(secure_name(SecureName::SignatureField), signature);
  // The carried field is copied from the request's form data only when its first occurrence is not
  // empty; otherwise the body has three fields.
  if (request.data_string) {
    const std::string& carried = revealed_constant();
    auto carried_value = first_form_value(*request.data_string, carried);
    if (carried_value && !carried_value->empty()) {
      body += '&';
      body += field(carried, *carried_value);
    }
  }
  return body;
}

Result<std::vector<std::uint8_t>> encrypt_guest_login_body(const SerializableRequest& request) {
  // Each call draws its own once-number, so the signature changes with it.
  auto body = guest_login_body_text(request, draw_once_number());
  if (!body) return fail(body.error());
  auto encrypted = secure::encrypt_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()));
  if (!encrypted) return fail(std::string(secure::error_text(encrypted.error())));
  return encrypted->to_vector();
}

}  // namespace app::hybrid
