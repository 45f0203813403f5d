/*
 * Exposes log zipping to the page: the path is checked at once and a deferred task writes the
 * archive.
 */
#include "hybrid/log_methods.hpp"

#include <string>

#include "core/log_archive.hpp"

namespace app::hybrid {

namespace {

platform::Task<core::hybrid::MethodOutcome> zip_logs_task(std::string zip_path) {
  auto zipping = core::log::zip_logs(std::move(zip_path));
  auto zipped = co_await std::move(zipping);
  if (!zipped) co_return fail(std::move(zipped.error()));
  // Success answers no value; a zip failure becomes the call's failure text.
  co_return std::nullopt;
}

}  // namespace

Result<core::hybrid::MethodReturn> zip_logs_method(std::optional<core::hybrid::HybridValue> param,
                                                   core::hybrid::ProgressCallback) {
  auto path = core::hybrid::expect_path(std::move(param));
  if (!path) return fail(std::move(path.error()));
  return core::hybrid::MethodReturn::deferred(zip_logs_task(std::move(*path)));
}

}  // namespace app::hybrid
