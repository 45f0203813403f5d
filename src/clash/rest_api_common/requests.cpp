#include "clash/rest_api_common/requests.hpp"

#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

#include "clash/core_program.hpp"
#include "clash/rest_api_common/http_exchange.hpp"
#include "utils/json/read.hpp"

namespace app::clash::rest_api_common {

namespace http = boost::beast::http;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_escape(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

bool is_alnum(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

std::string json_body(std::string_view key, const std::string& value) {
  nlohmann::json body = nlohmann::json::object();
  body[std::string(key)] = value;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  const auto append = [&out](std::string_view text) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (is_alnum(b) || b == '*' || b == '-' || b == '.' || b == '_') {
        out += c;
      } else if (b == ' ') {
        out += '+';
      } else {
        append_escape(out, b);
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append(name);
    out += '=';
    append(value);
  }
  return out;
}

std::string encode_path_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool escape = b <= 0x20 || b >= 0x7f || b == '"' || b == '#' || b == '<' || b == '>' ||
                        b == '?' || b == '`' || b == '{' || b == '}';
    if (escape) {
      append_escape(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_alnum(b) || b == '-' || b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      append_escape(out, b);
    }
  }
  return out;
}

platform::Task<Result<>> put_configs(RestContext context, std::string path) {
  auto sent = exchange(std::move(context), http::verb::put, std::string(core_program::kConfigsPath),
                       json_body("path", path));
  auto answer = co_await std::move(sent);
  auto body = expect_success(std::move(answer), "put configs");
  if (!body) co_return fail(std::move(body.error()));
  co_return Result<>{};
}

platform::Task<Result<std::int64_t>> get_proxy_delay(RestContext context, std::string name,
                                                     std::string url, std::uint64_t timeout) {
  std::string target =
      std::string(core_program::kProxiesPath) + encode_path_text(name) +
      std::string(core_program::kDelaySuffix) + "?" +
      form_urlencode({{std::string(core_program::kTimeoutQuery), std::to_string(timeout)},
                      {std::string(core_program::kUrlQuery), url}});
  auto sent = exchange(std::move(context), http::verb::get, std::move(target), std::nullopt);
  auto answer = co_await std::move(sent);
  auto body = expect_success(std::move(answer), "get proxy delay");
  if (!body) co_return fail(std::move(body.error()));
  auto delay = utils::json::read<DelayRes>(*body);
  if (!delay) co_return fail("error decoding response body: " + delay.error());
  co_return delay->delay;
}

platform::Task<Result<>> put_proxies(RestContext context, std::string group, std::string name) {
  std::string target = std::string(core_program::kProxiesPath) + encode_path_segment(group);
  auto sent =
      exchange(std::move(context), http::verb::put, std::move(target), json_body("name", name));
  auto answer = co_await std::move(sent);
  auto body = expect_success(std::move(answer), "put proxies");
  if (!body) co_return fail(std::move(body.error()));
  co_return Result<>{};
}

}  // namespace app::clash::rest_api_common
