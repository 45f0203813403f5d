/*
 * Reads single yaml-cpp nodes as the texts, booleans, integers, ports, numbers and lists a
 * configuration key expects, returning a Result whose error names the key through `where`. Numbers
 * and booleans are accepted only from plain scalars, so a quoted value never reads as either,
 * while read_text takes any scalar. An undefined or null node fails every reader, so an optional
 * key needs a check with absent before it is read.
 */
#include "standin/core/yaml_values.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>
#include <set>

namespace standin::core {

using platform::fail;
using platform::Result;

namespace {

// A plain scalar is one YAML may read as a number or boolean; a quoted one is
// always a text.
bool plain_scalar(const YAML::Node& n) {
  // yaml-cpp gives a quoted scalar the tag "!", so that tag alone marks a text.
  return n.IsScalar() && n.Tag() != "!";
}

}  // namespace

// True for a missing key as well as for one written with no value or as null, e.g. "secret:"
// alone.
bool absent(const YAML::Node& n) {
  return !n.IsDefined() || n.IsNull();
}

// Stops at the first repeat, e.g. two "name" keys fail with "key 'name' is given twice". A key
// that is a map or list fails as soon as it is reached.
Result<void> unique_keys(const YAML::Node& map, std::string_view where) {
  std::set<std::string> seen;
  for (const auto& item : map) {
    if (!item.first.IsScalar()) return fail(fmt::format("{}: keys must be texts", where));
    if (!seen.insert(item.first.Scalar()).second) {
      return fail(fmt::format("{}: key '{}' is given twice", where, item.first.Scalar()));
    }
  }
  return {};
}

Result<std::string> read_text(const YAML::Node& n, std::string_view where) {
  if (!n.IsScalar()) return fail(fmt::format("{} must be a text", where));
  // Any scalar passes, plain or quoted, so 7890 and "7890" both give the text "7890".
  return n.Scalar();
}

Result<bool> read_bool(const YAML::Node& n, std::string_view where) {
  if (plain_scalar(n)) {
    const std::string& t = n.Scalar();
    // Only these six spellings count; "yes", "on" and a quoted "true" all fail.
    if (t == "true" || t == "True" || t == "TRUE") return true;
    if (t == "false" || t == "False" || t == "FALSE") return false;
  }
  return fail(fmt::format("{} must be a boolean", where));
}

Result<long long> read_int(const YAML::Node& n, std::string_view where, long long min,
                           long long max, std::string_view kind) {
  if (plain_scalar(n)) {
    std::string_view t = n.Scalar();
    // One leading plus is allowed, so "+7890" reads as 7890. Parsing is base 10 only, so "0x1F" or
    // "1_000" fail.
    if (t.starts_with('+')) t.remove_prefix(1);
    long long value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole text must parse and lie within [min, max]. A value beyond long long sets an error
    // code and also fails here.
    if (!t.empty() && ec == std::errc{} && end == t.data() + t.size() && value >= min &&
        value <= max) {
      return value;
    }
  }
  return fail(fmt::format("{} must be {}", where, kind));
}

Result<std::uint16_t> read_port(const YAML::Node& n, std::string_view where, long long min) {
  auto v = read_int(n, where, min, 65535,
                    min == 0 ? "a port number (0-65535)" : "a port number (1-65535)");
  if (!v) return fail(v.error());
  // The range check above keeps the value within 0 to 65535, so the cast loses nothing.
  return static_cast<std::uint16_t>(*v);
}

Result<void> check_number(const YAML::Node& n, std::string_view where) {
  if (plain_scalar(n)) {
    const std::string& t = n.Scalar();
    static const std::set<std::string> special = {".inf", "+.inf", "-.inf", ".nan",
                                                  ".Inf", "-.Inf", ".NaN"};
    // YAML's infinity and NaN spellings pass through the set. Any other text must be consumed
    // entirely by strtod, so "1.5" and "1e3" pass and "1.5x" fails; the value itself is discarded.
    if (special.contains(t)) return {};
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    if (!t.empty() && end == t.c_str() + t.size()) return {};
  }
  return fail(fmt::format("{} must be a number", where));
}

Result<std::vector<std::string>> read_text_list(const YAML::Node& n, std::string_view where) {
  // An empty list passes and gives an empty vector; a single scalar in place of a list fails.
  if (!n.IsSequence()) return fail(fmt::format("{} must be a list of texts", where));
  std::vector<std::string> out;
  for (const auto& item : n) {
    if (!item.IsScalar()) return fail(fmt::format("{} must be a list of texts", where));
    out.push_back(item.Scalar());
  }
  return out;
}

bool valid_cidr(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return false;
  const std::string_view bits = text.substr(slash + 1);
  int prefix = -1;
  auto [end, err] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
  if (bits.empty() || err != std::errc{} || end != bits.data() + bits.size()) return false;
  return prefix >= 0 && prefix <= (address.is_v4() ? 32 : 128);
}

}  // namespace standin::core
