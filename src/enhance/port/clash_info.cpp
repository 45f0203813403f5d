/*
 * Builds each core's identity record from the process-wide port cache, and hands it out through a
 * constant that creates the record on first use. Each record claims its two ports from the cache
 * in a fixed order and gets its own fresh secret.
 */
#include "enhance/port/clash_info.hpp"

#include <random>
#include <string_view>

namespace app::enhance::port {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kSecretLength = 32;

std::string controller_of(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace

ClashInfo make_main_info(PortCache& cache) {
  ClashInfo info;
  info.mixed_port = cache.choose(PortRole::MainMixed);
  info.controller = controller_of(cache.choose(PortRole::MainController));
  info.secret = random_string();
  return info;
}

ClashInfo make_extra_info(PortCache& cache) {
  ClashInfo info;
  info.mixed_port = cache.choose(PortRole::ExtraMixed);
  info.controller = controller_of(cache.choose(PortRole::ExtraController));
  info.secret = random_string();
  return info;
}

const ClashInfo& LazyClashInfo::operator*() const {
  // Function statics: the lazy-creation guard of each record.
  if (core_ == Core::Main) {
    // C++ initialises function statics once even under concurrent first calls: a second reader
    // waits, and the ports are chosen only once.
    static const ClashInfo main = make_main_info(port_cache());
    return main;
  }
  static const ClashInfo extra = make_extra_info(port_cache());
  return extra;
}

std::string random_string() {
  // The secret guards the controller: drawn from the system's random source
  // (getrandom), not from a seeded generator.
  thread_local std::random_device generator;
  // The bounds are inclusive, so the index runs from 0 to 61 over the 62 characters.
  std::uniform_int_distribution<std::size_t> index(0, kAlphabet.size() - 1);
  std::string out;
  out.reserve(kSecretLength);
  for (int i = 0; i < kSecretLength; ++i) out += kAlphabet[index(generator)];
  return out;
}

}  // namespace app::enhance::port
