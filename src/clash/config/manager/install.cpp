#include "clash/config/manager/install.hpp"

#include <fmt/format.h>

#include "clash/config/config.hpp"
#include "clash/config/manager/files.hpp"
#include "clash/config/manager/validate.hpp"
#include "clash/rest_api.hpp"
#include "platform/log.hpp"
#include "utils/path.hpp"

namespace app::clash::config::manager {

fs::path temporary_of(const fs::path& config_path) {
  fs::path temporary = config_path;
  utils::path::with_tmp_extension(temporary);
  return temporary;
}

platform::Task<Result<>> write_file_async(fs::path path, std::string text) {
  auto work = [path = std::move(path), text = std::move(text)]() mutable {
    auto written = write_file(path, text);
    keep_config_room(text);
    return written;
  };
  auto writing = platform::Runtime::global().run_blocking(std::move(work));
  co_return co_await std::move(writing);
}

platform::Task<Result<>> install_config(
    fs::path temporary, fs::path config_path,
    std::function<Result<rest_api_common::RestContext>()> new_client, std::string target) {
  auto validating = validate_clash_config(temporary);
  auto valid = co_await std::move(validating);
  if (!valid) co_return fail("Valid clash config failed. " + valid.error());

  auto work = [temporary, config_path] { return rename_file(temporary, config_path); };
  auto renaming = platform::Runtime::global().run_blocking(std::move(work));
  auto renamed = co_await std::move(renaming);
  if (!renamed) {
    co_return fail(fmt::format("Rename clash config from `{}` to `{}` failed. {}",
                               temporary.string(), config_path.string(), renamed.error()));
  }

  auto log = platform::log::get(target);
  auto path_text = utils::path::path_to_str(config_path);
  if (!path_text) {
    log->error("{}", path_text.error());
    co_return Result<>{};
  }
  auto context = new_client();
  if (!context) {
    log->error("{}", context.error());
    co_return Result<>{};
  }
  auto reloading = rest_api::put_configs(std::move(*context), std::move(*path_text));
  if (auto reloaded = co_await std::move(reloading); !reloaded) log->error("{}", reloaded.error());
  co_return Result<>{};
}

}  // namespace app::clash::config::manager
