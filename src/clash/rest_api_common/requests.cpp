/*
 * Wraps the core controller's endpoints as typed calls. Each call builds its target from the
 * core_program constants and sends it through exchange. It then passes the answer to
 * expect_success, which turns transport errors and non-2xx statuses into failures. Only the delay
 * call reads the body, as DelayRes JSON.
 */
#include "clash/rest_api_common/requests.hpp"

#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

#include "clash/core_program.hpp"
#include "clash/rest_api_common/http_exchange.hpp"
#include "utils/json/read.hpp"
#include "utils/percent.hpp"

namespace app::clash::rest_api_common {

namespace http = boost::beast::http;

namespace {

// Serialises a compact one-key object such as {"path":"/x/config.yaml"}. The replace handler
// substitutes invalid UTF-8 in the value instead of throwing, so the body can always be built.
std::string json_body(std::string_view key, const std::string& value) {
  nlohmann::json body = nlohmann::json::object();
  body[std::string(key)] = value;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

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
  // The name goes through encode_path and the two parameters through encode_form, timeout first,
  // so a timeout of 5000 gives "/proxies/<name>/delay?timeout=5000&url=<encoded url>".
  std::string target = std::string(core_program::kProxiesPath) + utils::percent::encode_path(name) +
                       std::string(core_program::kDelaySuffix) + "?" +
                       utils::percent::encode_form(
                           {{std::string(core_program::kTimeoutQuery), std::to_string(timeout)},
                            {std::string(core_program::kUrlQuery), url}});
  auto sent = exchange(std::move(context), http::verb::get, std::move(target), std::nullopt);
  auto answer = co_await std::move(sent);
  auto body = expect_success(std::move(answer), "get proxy delay");
  if (!body) co_return fail(std::move(body.error()));
  auto delay = utils::json::read<DelayRes>(*body);
  // A 2xx body that does not read as a DelayRes fails with the decoder's text after "error
  // decoding response body: ".
  if (!delay) co_return fail("error decoding response body: " + delay.error());
  co_return delay->delay;
}

platform::Task<Result<>> put_proxies(RestContext context, std::string group, std::string name) {
  std::string target =
      std::string(core_program::kProxiesPath) + utils::percent::encode_unreserved(group);
  auto sent =
      exchange(std::move(context), http::verb::put, std::move(target), json_body("name", name));
  auto answer = co_await std::move(sent);
  auto body = expect_success(std::move(answer), "put proxies");
  if (!body) co_return fail(std::move(body.error()));
  co_return Result<>{};
}

}  // namespace app::clash::rest_api_common
