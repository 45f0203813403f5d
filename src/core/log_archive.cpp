#include "core/log_archive.hpp"

#include <algorithm>

#include "core/log_listing.hpp"
#include "core/log_secret.hpp"
#include "core/log_system.hpp"
#include "utils/path.hpp"
#include "utils/zip.hpp"

namespace app::core::log {

namespace {

namespace zip = utils::zip;

// The newest log files by the date in their names, newest first; files of
// one date in the reverse of their listing order.
Result<std::vector<LogFileDate>> newest_logs(const fs::path& log_dir) {
  auto listing = list_directory(log_dir);
  if (!listing) return fail(std::move(listing.error()));
  auto files = collect_log_files(*listing);
  // Files of the folder itself: a link, whatever it points at, stays out.
  std::erase_if(files, [](const LogFileDate& file) {
    std::error_code ec;
    return !fs::is_regular_file(fs::symlink_status(file.path, ec));
  });
  std::stable_sort(files.begin(), files.end());
  std::reverse(files.begin(), files.end());
  if (files.size() > kArchivedLogs) files.resize(kArchivedLogs);
  return files;
}

// A configuration file goes in without its secret; a missing one is left out.
Result<> add_config(zip::ZipWriter& archive, const fs::path& source, std::string_view name,
                    const zip::FileOptions& options) {
  std::error_code ec;
  if (!fs::exists(source, ec)) return {};
  auto text = zip::read_whole(source);
  if (!text) return fail(std::move(text.error()));
  return archive.add_bytes(name, without_secret(*text), options);
}

Result<> add_log(zip::ZipWriter& archive, const fs::path& source, const zip::FileOptions& options) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(source, ec))) {
    return fail(source.string() + " is not a file");
  }
  if (!source.has_filename()) return fail(source.string() + "'s file_name incorrect");
  return zip::add_file(archive, source, source.filename().string(), options);
}

}  // namespace

ArchiveSources ArchiveSources::of_path_set() {
  const auto& path = Path::global();
  ArchiveSources sources;
  sources.log_dir = path.log_dir;
  sources.clash_config_path = path.clash_config_path;
  sources.clash_extra_config_path = path.clash_extra_config_path;
  return sources;
}

Result<> zip_logs_from(const ArchiveSources& sources, const fs::path& zip_path) {
  auto logs = newest_logs(sources.log_dir);
  if (!logs) return fail(std::move(logs.error()));
  if (logs->empty()) return fail("Log file not found.");

  auto archive = zip::ZipWriter::create(zip_path);
  if (!archive) return fail(std::move(archive.error()));
  // One time for every entry, read when the archive starts.
  const zip::FileOptions options{zip::dos_time_utc(sources.now()), 0644};

  auto step = archive->add_bytes("system.txt", system_description(sources.system_facts()), options);
  if (step) step = add_config(*archive, sources.clash_config_path, "config.yaml", options);
  if (step)
    step = add_config(*archive, sources.clash_extra_config_path, "extra_config.yaml", options);
  for (size_t i = 0; step && i < logs->size(); ++i)
    step = add_log(*archive, (*logs)[i].path, options);
  if (step) step = archive->finish();
  return step;
}

platform::Task<Result<>> zip_logs(std::string zip_path) {
  auto work = [path = std::move(zip_path)] {
    return zip_logs_from(ArchiveSources::of_path_set(), path);
  };
  auto zipping = platform::Runtime::global().run_blocking(std::move(work));
  co_return co_await std::move(zipping);
}

}  // namespace app::core::log
