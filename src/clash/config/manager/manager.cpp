/*
 * Builds the main core's document from the update parameters and installs it at the main config
 * path, one update at a time. update_clash_config waits for a turn in a process-wide queue.
 * main_document then writes the config YAML and, when the config has proxies, appends rules built
 * from the rule file and the API server entries. install_config writes, checks, renames and
 * reloads that text.
 */
#include "clash/config/manager/manager.hpp"

#include "clash/config/config.hpp"
#include "clash/config/manager/install.hpp"
#include "clash/config/manager/update_queue.hpp"
#include "clash/config/rules.hpp"
#include "clash/rest_api.hpp"
#include "platform/log.hpp"
#include "utils/path.hpp"

namespace app::clash::config::manager {

namespace {

constexpr const char* kTarget = "app::clash::config::manager";

UpdateQueue& updates() {
  // Allocated once and never deleted, so the queue stays valid for any task still holding a turn.
  static auto* queue = new UpdateQueue;
  return *queue;
}

platform::Task<Result<>> run_update(const UpdateConfigParams& params,
                                    enhance::port::ClashInfo info) {
  auto building = main_document(params, std::move(info));
  auto document = co_await std::move(building);
  if (!document) co_return fail(std::move(document.error()));
  const fs::path config_path = Path::global().clash_config_path;
  auto installing = install_config(temporary_of(config_path), config_path, std::move(*document),
                                   rest_api::new_client, kTarget);
  co_return co_await std::move(installing);
}

}  // namespace

platform::Task<Result<std::string>> main_document(const UpdateConfigParams& params,
                                                  enhance::port::ClashInfo info) {
  Config config = main_config(params, info);
  std::string document = write_config_yaml(config);
  const bool with_rules = has_proxies(config);
  // The config's text is already written and its proxy state already noted, so its long lists go
  // back to the kept rooms before the rules are awaited.
  keep_list_rooms(config);
  if (with_rules) {
    // The rules go out in the same file as the document.
    auto building = build_rules(params);
    auto rules = co_await std::move(building);
    if (!rules) {
      // The finished document is handed back as well, since it will not be installed.
      keep_config_room(document);
      co_return fail(std::move(rules.error()));
    }
    document += write_rules_yaml(*rules);
  }
  co_return document;
}

platform::Task<Result<std::vector<std::string>>> build_rules(const UpdateConfigParams& params) {
  std::vector<std::string> rules;
  if (params.rule_path) {
    auto reading = read_rule_file(*params.rule_path);
    auto file = co_await std::move(reading);
    if (!file) co_return fail(std::move(file.error()));
    rules = std::move(file->rules);
  }
  for (const auto& entry : params.api_servers) {
    auto rule = api_server_rule(entry);
    if (!rule) co_return fail(std::move(rule.error()));
    // An entry with no rule is only warned about and skipped, while an error from api_server_rule
    // ends the whole build.
    if (!*rule) {
      platform::log::get(kTarget)->warn("Wrong apiServer: {}", entry);
      continue;
    }
    // Each rule goes to the front: with apiServers [A, B] and file rules [r], the result is [B's
    // rule, A's rule, r].
    rules.insert(rules.begin(), std::move(**rule));
  }
  co_return rules;
}

platform::Task<Result<>> update_clash_config(const UpdateConfigParams& params,
                                             enhance::port::ClashInfo info) {
  auto waiting = updates().wait_turn();
  // The turn lives until this coroutine ends, so the next update's wait_turn returns only after
  // this one's install has finished.
  const auto turn = co_await std::move(waiting);
  auto running = run_update(params, std::move(info));
  co_return co_await std::move(running);
}

}  // namespace app::clash::config::manager
