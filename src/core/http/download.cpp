/*
 * Downloads a URL into a uniquely named temporary file beside the target path, checks its SHA-256,
 * renames it over the target and returns the digest. File work runs through run_blocking, while
 * GetTransfer first delivers the response head and then writes the body straight into the file. A
 * bad status or a failed creation aborts the transfer, and every failure after the file is created
 * removes it. The temporary name joins the stem, a millisecond time, a random number and a
 * process-wide sequence, so two downloads of one path in the same millisecond still differ.
 */
#include "core/http/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/http/get_transfer.hpp"
#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "utils/crypto.hpp"

namespace app::core::http {

namespace {

namespace fs = std::filesystem;

// Starting at 1, fetch_add hands out 1, 2, 3 and so on in call order across threads.
std::atomic<std::uint64_t> download_sequence{1};

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock before 1970 names the file as at 1970.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

unsigned draw_random() {
  thread_local std::mt19937 engine{std::random_device{}()};
  // Drawn from 0 to 9999 inclusive, one engine per thread.
  return std::uniform_int_distribution<unsigned>(0, 9999)(engine);
}

// Strips trailing separators and "." components.
std::string_view trimmed(std::string_view path) {
  // Examples: "a/b//" gives "a/b", "a/." gives "a", "." gives "" and "/." gives "/"; a lone "/" is
  // kept by the size check.
  for (;;) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      if (path.empty()) return path;
    } else {
      return path;
    }
  }
}

// A temporary file that is already gone is a failed removal too.
void remove_logged(const fs::path& tmp) {
  if (::unlink(tmp.c_str()) != 0) {
    platform::log::get(kTarget)->error("{}", std::system_category().message(errno));
  }
}

// GCC 12 destroys temporaries of a co_await expression twice: every awaited
// task is made in a statement of its own.
platform::Task<void> remove_tmp(fs::path tmp) {
  // The removal runs on a blocking worker with its own copy of the path.
  auto removing = platform::Runtime::global().run_blocking([tmp] { remove_logged(tmp); });
  co_await std::move(removing);
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Steps 9 and 10: the parent directory, then the empty temporary file.
Result<platform::Fd> create_tmp(const fs::path& parent, const fs::path& tmp,
                                const std::string& tmp_text) {
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("Failed to create parent dir '" + tmp_text + "'");
  }
  // O_TRUNC empties a file of that name, 0666 is narrowed by the umask, and O_CLOEXEC keeps the
  // descriptor out of child processes.
  platform::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail("Failed to create tmp file '" + tmp_text + "'");
  return fd;
}

}  // namespace

std::optional<std::string> path_file_name(std::string_view path) {
  path = trimmed(path);
  // An empty path and the root have no file name.
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Example: "a/.." gives no file name.
  if (name == ".." || name.empty()) return std::nullopt;
  return std::string(name);
}

std::string path_parent(std::string_view path) {
  path = trimmed(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  // Examples: "/etc/x" gives "/etc", "/x" keeps the root "/", and "x" gives "".
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string file_stem(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A name whose only dot leads, such as ".env", is its own stem; "a.tar.gz" gives "a.tar".
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

std::string temporary_name(std::string_view stem, std::uint64_t millis, unsigned random,
                           std::uint64_t sequence) {
  // Example: stem "config", 1000 ms, random 42, sequence 7 gives "config-1000-42-7.tmp".
  return std::string(stem) + "-" + std::to_string(millis) + "-" + std::to_string(random) + "-" +
         std::to_string(sequence) + ".tmp";
}

std::uint64_t next_download_sequence() {
  return download_sequence.fetch_add(1);
}

platform::Task<Result<std::string>> download_file(DownloadParams params, Progress progress,
                                                  std::optional<TemporaryNameParts> parts) {
  auto& runtime = platform::Runtime::global();
  const auto quoted = [](const std::string& text) { return "'" + text + "'"; };

  const auto name = path_file_name(params.path);
  if (!name) co_return fail("Can not get file name from " + quoted(params.path));
  const std::string stem = file_stem(*name);
  if (stem.empty()) co_return fail("Can not get file stem from " + quoted(params.path));
  // Given parts fix the time and random parts; the sequence is still drawn on every call.
  if (!parts) parts = TemporaryNameParts{now_millis(), draw_random()};
  const std::string tmp_name =
      temporary_name(stem, parts->millis, parts->random, next_download_sequence());
  const fs::path parent = path_parent(params.path);
  const fs::path tmp = parent / tmp_name;
  const std::string tmp_text = tmp.string();

  auto looking = runtime.run_blocking([tmp] {
    std::error_code ec;
    (void)fs::symlink_status(tmp, ec);
    // symlink_status does not follow links, so a dangling link of that name counts as existing;
    // any error, including not found, counts as absent.
    return !ec;
  });
  const bool exists = co_await std::move(looking);
  if (exists) co_return fail("Tmp file already exist: " + quoted(tmp_text));

  auto transfer = std::make_shared<GetTransfer>(params.url, progress);
  transfer->start();
  auto heading = transfer->head();
  auto head = co_await std::move(heading);
  if (!head) co_return fail("Failed to GET from " + quoted(params.url));
  // Only 2xx answers go on; a 304, for example, aborts the transfer.
  if (head->status < 200 || head->status > 299) {
    transfer->abort();
    co_return fail("Request Failed with status: " + quoted(std::to_string(head->status)));
  }
  const auto total = head->total;
  // Progress starts at 0 of the head's total before any byte is written.
  report_download_progress(progress, 0, total);

  // The parent directory is made only after a 2xx head, so a refused request leaves no directory
  // behind.
  auto creating =
      runtime.run_blocking([parent, tmp, tmp_text] { return create_tmp(parent, tmp, tmp_text); });
  auto created = co_await std::move(creating);
  if (!created) {
    transfer->abort();
    co_return fail(std::move(created.error()));
  }
  platform::Fd file = std::move(*created);
  // The transfer writes into the descriptor that `file` still owns; it is closed only after the
  // body completes.
  transfer->write_body_to(file.get(), total);
  auto receiving = transfer->body();
  auto body = co_await std::move(receiving);
  // The close runs even after a failed body, and a failed close fails the download too.
  auto closing =
      runtime.run_blocking([file = std::move(file)]() mutable { return file.close() == 0; });
  const bool closed = co_await std::move(closing);
  if (!body || !closed) {
    auto removing = remove_tmp(tmp);
    co_await std::move(removing);
    // A body that succeeded means the close failed, hence the write error; otherwise the body's
    // own error is returned.
    co_return fail(body ? std::string("Error while writing to file") : std::move(body.error()));
  }

  auto digesting = runtime.run_blocking([tmp] { return utils::crypto::file_sha256(tmp); });
  auto digest = co_await std::move(digesting);
  if (!digest) {
    auto removing = remove_tmp(tmp);
    co_await std::move(removing);
    co_return fail("Error while calculate tmp file sha256 " + quoted(tmp_text));
  }
  // The expected digest is lowercased first, so uppercase hex matches; with no expected digest any
  // file passes.
  if (params.sha256 && lower(*params.sha256) != *digest) {
    auto removing = remove_tmp(tmp);
    co_await std::move(removing);
    co_return fail("verify_file_failed");
  }
  auto renaming = runtime.run_blocking([tmp, target = fs::path(params.path)] {
    std::error_code ec;
    // The rename replaces an existing target file of that name.
    fs::rename(tmp, target, ec);
    // On a failed rename the temporary file is removed in the same blocking step.
    if (ec) remove_logged(tmp);
    return !ec;
  });
  const bool renamed = co_await std::move(renaming);
  if (!renamed) {
    co_return fail("Error while rename tmp file " + quoted(tmp_text) + " to " +
                   quoted(params.path));
  }
  co_return std::move(*digest);
}

}  // namespace app::core::http
