/*
 * Copies the cores' bundled resources into their working directories. copy_core_resources checks
 * the bundle folder, then calls copy_resources once per core directory. copy_resources decides for
 * each name whether to copy. copy_entry overwrites a single file, or replaces a whole directory
 * through copy_tree. Copy failures are logged rather than returned, so set-up goes on with
 * whatever was copied.
 */
#include "clash/resource/resource.hpp"

#include <system_error>

#include "clash/core_program.hpp"
#include "platform/log.hpp"

namespace app::clash::resource {

namespace {

platform::log::Logger logger() {
  return platform::log::get("app::clash::resource");
}

// A tree copy that never overwrites: a file already there ends it with an error.
std::error_code copy_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return ec;
  fs::recursive_directory_iterator it(source, ec), end;
  // The loop stops at the first error from the iterator, a type check or a copy, and that error is
  // returned.
  for (; !ec && it != end; it.increment(ec)) {
    // Each entry keeps its place under target: source/a/b.txt goes to target/a/b.txt.
    const auto to = target / it->path().lexically_relative(source);
    if (it->is_directory(ec)) {
      fs::create_directories(to, ec);
    } else if (!ec) {
      fs::copy_file(it->path(), to, fs::copy_options::none, ec);
    }
  }
  return ec;
}

// Later means newer; equal times are not newer.
bool source_is_newer(const fs::path& source, const fs::path& target, const std::string& name) {
  std::error_code source_ec;
  std::error_code target_ec;
  const auto source_time = fs::last_write_time(source, source_ec);
  const auto target_time = fs::last_write_time(target, target_ec);
  // An unreadable time on either side counts as newer, so the copy is redone rather than skipped.
  if (source_ec || target_ec) {
    logger()->info("failed to get modified '{}'", name);
    return true;
  }
  return source_time > target_time;
}

}  // namespace

void copy_entry(const fs::path& source, const fs::path& target, const std::string& name,
                bool is_dir) {
  std::error_code ec;
  if (!is_dir) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      logger()->error("failed to copy resources '{}', {}", name, ec.message());
    } else {
      logger()->info("resources copied '{}'", name);
    }
    return;
  }
  // A failed removal is reported by the copy, which then meets what is left.
  if (fs::exists(target, ec)) fs::remove_all(target, ec);
  // Since the old tree was removed first and copy_tree never overwrites, any file still left from
  // a failed removal stops the copy with an error.
  if (auto failed = copy_tree(source, target)) {
    logger()->error("failed to copy resources dir '{}', {}", name, failed.message());
  } else {
    logger()->info("resources dir copied '{}'", name);
  }
}

Result<> copy_resources(const fs::path& source, std::span<const std::string> names,
                        const fs::path& target) {
  for (const auto& name : names) {
    const auto from = source / name;
    const auto to = target / name;
    std::error_code ec;
    const auto status = fs::status(from, ec);
    // A missing entry gives status no error code, so no_such_file_or_directory is set, and its
    // message is returned with the path appended.
    if (ec || !fs::exists(status)) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return fail(ec.message() + ": " + from.string());
    }
    std::error_code exists_ec;
    // The error from checking the target is ignored: a target that cannot be checked reads as
    // missing and is copied.
    if (!fs::exists(to, exists_ec) || source_is_newer(from, to, name)) {
      copy_entry(from, to, name, fs::is_directory(status));
    } else {
      logger()->info("skipping resource copy '{}'", name);
    }
  }
  return {};
}

Result<> copy_core_resources(const Path& path) {
  const auto source = path.assets_dir / "clash";
  std::error_code ec;
  if (!fs::exists(fs::status(source, ec))) {
    auto text = utils::path::path_to_str(source);
    if (!text) return Error(text.error());
    return fail("Clash resource not exist: " + *text);
  }
  const std::string db(core_program::kCountryDb);
  const std::string ui(core_program::kUiDir);
  const std::string main_names[] = {db, ui};
  // A failure for the main directory returns before the extra directory is touched.
  if (auto r = copy_resources(source, main_names, path.clash_dir); !r) return r;
  // The extra core receives only the country database, not the dashboard.
  const std::string extra_names[] = {db};
  return copy_resources(source, extra_names, path.clash_extra_dir);
}

}  // namespace app::clash::resource
