/*
 * Builds the extra core's document and installs it at the extra config path through the same
 * install path as the main core. Its own queue keeps extra updates in order and apart from main
 * updates, so one update of each core can run at the same time.
 */
#include "clash/config/manager_extra/manager_extra.hpp"

#include "clash/config/config.hpp"
#include "clash/config/manager/install.hpp"
#include "clash/config/manager/update_queue.hpp"
#include "clash/config/manager/values.hpp"
#include "clash/rest_api_extra.hpp"
#include "utils/path.hpp"

namespace app::clash::config::manager_extra {

namespace {

namespace fs = std::filesystem;
using manager::UpdateQueue;

constexpr const char* kTarget = "app::clash::config::manager_extra";

UpdateQueue& updates() {
  static auto* queue = new UpdateQueue;
  return *queue;
}

platform::Task<Result<>> run_update(const std::optional<Servers>& servers, bool inbound,
                                    enhance::port::ClashInfo info) {
  const fs::path config_path = Path::global().clash_extra_config_path;
  // The document is built inside the turn, before installation starts.
  auto installing = manager::install_config(manager::temporary_of(config_path), config_path,
                                            extra_document(servers, inbound, info),
                                            rest_api_extra::new_client, kTarget);
  co_return co_await std::move(installing);
}

}  // namespace

std::string extra_document(const std::optional<Servers>& servers, bool inbound,
                           const enhance::port::ClashInfo& info) {
  std::string document = write_config_yaml(manager::extra_config(servers, inbound, info));
  // The single MATCH rule is appended after the YAML config text.
  document += manager::kExtraRules;
  return document;
}

platform::Task<Result<>> update_clash_extra_config(const std::optional<Servers>& servers,
                                                   bool inbound, enhance::port::ClashInfo info) {
  auto waiting = updates().wait_turn();
  // Holding the turn to the end keeps two extra updates from writing the same temporary file at
  // once.
  const auto turn = co_await std::move(waiting);
  auto running = run_update(servers, inbound, std::move(info));
  co_return co_await std::move(running);
}

}  // namespace app::clash::config::manager_extra
