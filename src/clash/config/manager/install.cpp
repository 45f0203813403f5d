/*
 * Installs a configuration document in steps run as one blocking job: write it to a temporary
 * sibling, check that file, then rename it over the live path. install_config then turns the path
 * into text, builds a REST context and asks the core to reload. From the rename on, each failure
 * is logged under the given target and the task still returns success. place_config can also run
 * alone with any check function.
 */
#include "clash/config/manager/install.hpp"

#include <fmt/format.h>

#include <exception>

#include "clash/config/config.hpp"
#include "clash/config/manager/files.hpp"
#include "clash/config/manager/validate.hpp"
#include "clash/rest_api.hpp"
#include "platform/log.hpp"
#include "utils/path.hpp"

namespace app::clash::config::manager {

namespace {

Result<> place_blocking(const fs::path& temporary, const fs::path& config_path,
                        std::string_view document, ConfigCheck check) {
  // A failed write returns the I/O error as it is, and the check never runs.
  if (auto written = write_file(temporary, document); !written) return written;
  Result<> valid;
  // An exception from the check becomes an ordinary failure carrying its what() text, so the
  // rename is skipped in both cases.
  try {
    valid = check(temporary);
  } catch (const std::exception& e) {
    valid = fail(e.what());
  }
  if (!valid) return fail("Valid clash config failed. " + valid.error());
  if (auto renamed = rename_file(temporary, config_path); !renamed) {
    return fail(fmt::format("Rename clash config from `{}` to `{}` failed. {}", temporary.string(),
                            config_path.string(), renamed.error()));
  }
  return {};
}

}  // namespace

fs::path temporary_of(const fs::path& config_path) {
  fs::path temporary = config_path;
  utils::path::with_tmp_extension(temporary);
  return temporary;
}

platform::Task<Result<>> place_config(fs::path temporary, fs::path config_path,
                                      std::string document, ConfigCheck check) {
  auto work = [temporary = std::move(temporary), config_path = std::move(config_path),
               document = std::move(document), check]() mutable {
    auto placed = place_blocking(temporary, config_path, document, check);
    // Runs after placing whatever the result, still on the blocking thread.
    keep_config_room(document);
    return placed;
  };
  auto placing = platform::Runtime::global().run_blocking(std::move(work));
  co_return co_await std::move(placing);
}

platform::Task<Result<>> install_config(
    fs::path temporary, fs::path config_path, std::string document,
    std::function<Result<rest_api_common::RestContext>()> new_client, std::string target) {
  // config_path is copied rather than moved because the reload below still needs it.
  auto placing =
      place_config(std::move(temporary), config_path, std::move(document), check_config_blocking);
  if (auto placed = co_await std::move(placing); !placed) co_return placed;

  auto log = platform::log::get(target);
  auto path_text = utils::path::path_to_str(config_path);
  if (!path_text) {
    log->error("{}", path_text.error());
    // The new file is already in place, so this failure and the later reload failures all count as
    // success.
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
