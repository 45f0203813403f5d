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
  const fs::path temporary = manager::temporary_of(config_path);
  auto writing = write_temporary_config(servers, inbound, std::move(info), temporary);
  if (auto written = co_await std::move(writing); !written) co_return written;
  auto installing =
      manager::install_config(temporary, config_path, rest_api_extra::new_client, kTarget);
  co_return co_await std::move(installing);
}

}  // namespace

platform::Task<Result<>> write_temporary_config(const std::optional<Servers>& servers, bool inbound,
                                                enhance::port::ClashInfo info, fs::path temporary) {
  const Config config = manager::extra_config(servers, inbound, info);
  auto writing = manager::write_file_async(
      std::move(temporary), write_config_yaml(config) + std::string(manager::kExtraRules));
  co_return co_await std::move(writing);
}

platform::Task<Result<>> update_clash_extra_config(const std::optional<Servers>& servers,
                                                   bool inbound, enhance::port::ClashInfo info) {
  auto waiting = updates().wait_turn();
  const auto turn = co_await std::move(waiting);
  auto running = run_update(servers, inbound, std::move(info));
  co_return co_await std::move(running);
}

}  // namespace app::clash::config::manager_extra
