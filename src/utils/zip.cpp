#include "utils/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <random>
#include <system_error>
#include <utility>

#include "utils/page_file.hpp"

namespace app::utils::zip {

namespace {

// Deflate's own default; libzip's "default" would be the slowest level.
constexpr zip_uint32_t kDeflateLevel = 6;

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

// Zero, or the system's error number.
int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    auto n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Where the archive goes: a link at the path is followed, so the file it
// names is replaced rather than the link. Something there that is not a
// regular file (a directory, a FIFO, a device) is never replaced.
Result<fs::path> final_target(const fs::path& path) {
  if (path.empty()) return fail(system_text(ENOENT));
  if (!path.has_filename()) return fail(system_text(EISDIR));
  std::error_code ec;
  const auto link = fs::symlink_status(path, ec);
  if (ec || !fs::is_symlink(link)) {
    if (!ec && fs::exists(link) && !fs::is_regular_file(link)) {
      if (fs::is_directory(link)) return fail(system_text(EISDIR));
      return fail(path.string() + " is not a file");
    }
    return path;
  }
  auto real = fs::weakly_canonical(path, ec);
  if (ec) return fail(ec.message());
  return final_target(real);
}

// A new hidden file beside the target, with the target's mode when there is
// one, 0666 less the umask otherwise.
Result<std::pair<platform::Fd, fs::path>> create_sibling(const fs::path& target) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0;
  for (int attempt = 0;; ++attempt) {
    const auto name =
        "." + target.filename().string() + "." + std::to_string(engine() % 1000000) + ".part";
    auto sibling = target.parent_path() / name;
    platform::Fd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid() && errno == EEXIST && attempt < 100) continue;
    if (!fd.valid()) return fail(system_text(errno));
    if (replaces) (void)::fchmod(fd.get(), existing.st_mode & 07777);
    return std::pair{std::move(fd), std::move(sibling)};
  }
}

}  // namespace

DosTime dos_time_utc(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) return {};
  const int year = utc.tm_year + 1900;
  if (year < 1980 || year > 2107) return {};
  DosTime out;
  out.date = static_cast<uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  // A leap second (60) still fits the five bits of the halved seconds.
  out.time = static_cast<uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return out;
}

// The archive's sibling file as libzip's output, written through our own
// descriptor; libzip's own temporary file is never used.
struct ZipWriter::State {
  platform::Fd fd;
  fs::path target;
  fs::path sibling;  // removed unless renamed onto the target
  zip_t* archive = nullptr;
  zip_error_t error{};
  // The entries' bytes, alive until the archive is written; a deque never
  // moves what it holds.
  std::deque<std::string> contents;

  ~State() {
    if (archive != nullptr) zip_discard(archive);
    zip_error_fini(&error);
    fd.reset();
    if (!sibling.empty()) ::unlink(sibling.c_str());
  }

  zip_int64_t failed(int zip_code, int system_code) {
    zip_error_set(&error, zip_code, system_code);
    return -1;
  }

  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      // Read side: a new archive, empty until it is written.
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_READ:
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = 0;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      // Write side: straight into the sibling, which a failure removes.
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_COMMIT_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
        return 0;
      case ZIP_SOURCE_WRITE: {
        const int error_number = write_all(fd.get(), static_cast<const char*>(data), len);
        if (error_number != 0) return failed(ZIP_ER_WRITE, error_number);
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error);
        if (args == nullptr) return -1;
        if (::lseek(fd.get(), args->offset, args->whence) < 0) return failed(ZIP_ER_SEEK, errno);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE: {
        auto at = ::lseek(fd.get(), 0, SEEK_CUR);
        if (at < 0) return failed(ZIP_ER_TELL, errno);
        return at;
      }
      default:
        return failed(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<State*>(self)->command(data, len, cmd);
  }

  std::string archive_error() const { return zip_strerror(archive); }

  // Adds the source as an entry with the options; the source is freed on
  // failure.
  Result<> add_entry(std::string_view name, zip_source_t* source, const FileOptions& options) {
    const std::string entry(name);
    const zip_int64_t index = zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(archive_error());
    }
    const auto at = static_cast<zip_uint64_t>(index);
    const zip_uint32_t attributes = (S_IFREG | (options.unix_permissions & 07777)) << 16;
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) < 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, attributes) < 0 ||
        zip_file_set_dostime(archive, at, options.modified.time, options.modified.date, 0) < 0) {
      return fail(archive_error());
    }
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const fs::path& path) {
  auto state = std::make_unique<State>();
  zip_error_init(&state->error);
  auto target = final_target(path);
  if (!target) return fail(std::move(target.error()));
  state->target = std::move(*target);
  auto sibling = create_sibling(state->target);
  if (!sibling) return fail(std::move(sibling.error()));
  state->fd = std::move(sibling->first);
  state->sibling = std::move(sibling->second);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* output = zip_source_function_create(&State::callback, state.get(), &error);
  if (output == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  state->archive = zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (state->archive == nullptr) {
    zip_source_free(output);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_error_fini(&error);
  return ZipWriter(std::move(state));
}

Result<> ZipWriter::add_bytes(std::string_view name, std::string bytes,
                              const FileOptions& options) {
  auto& s = *state_;
  if (s.archive == nullptr) return fail("the archive is finished");
  const auto& held = s.contents.emplace_back(std::move(bytes));
  zip_source_t* source = zip_source_buffer(s.archive, held.data(), held.size(), 0);
  if (source == nullptr) return fail(s.archive_error());
  return s.add_entry(name, source, options);
}

Result<> ZipWriter::add_descriptor(std::string_view name, platform::Fd fd,
                                   const FileOptions& options) {
  auto& s = *state_;
  if (s.archive == nullptr) return fail("the archive is finished");
  FILE* file = ::fdopen(fd.get(), "rb");
  if (file == nullptr) return fail(system_text(errno));
  fd.release();  // the stream owns it now
  // From the start to whatever end the file has when it is read.
  zip_source_t* source = zip_source_filep(s.archive, file, 0, -1);
  if (source == nullptr) {
    ::fclose(file);
    return fail(s.archive_error());
  }
  return s.add_entry(name, source, options);
}

Result<> ZipWriter::finish() {
  auto& s = *state_;
  if (s.archive == nullptr) return fail("the archive is finished");
  if (zip_close(s.archive) < 0) {
    std::string text = s.archive_error();
    zip_discard(s.archive);
    s.archive = nullptr;
    return fail(std::move(text));
  }
  s.archive = nullptr;
  s.contents.clear();
  if (const int code = s.fd.close(); code != 0) return fail(system_text(code));
  if (::rename(s.sibling.c_str(), s.target.c_str()) < 0) return fail(system_text(errno));
  s.sibling.clear();
  return {};
}

Result<std::string> read_whole(const fs::path& path) {
  const platform::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(system_text(errno));
  const int fd = file.get();
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char chunk[64 * 1024];
  for (;;) {
    // Straight into the string once its room is reserved.
    const size_t room = out.capacity() - out.size();
    ssize_t n;
    if (room >= sizeof chunk) {
      const size_t had = out.size();
      out.resize(out.capacity());
      n = ::read(fd, out.data() + had, room);
      out.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    } else {
      n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) out.append(chunk, static_cast<size_t>(n));
    }
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_text(errno));
  }
  return out;
}

Result<> add_file(ZipWriter& archive, const fs::path& source, std::string_view name,
                  const FileOptions& options) {
  // A FIFO put in the file's place fails instead of hanging.
  auto opened = page_file::open_regular(source.string());
  if (!opened) {
    (void)archive.add_bytes(name, {}, options);
    return fail(std::move(opened.error()));
  }
  return archive.add_descriptor(name, std::move(*opened), options);
}

}  // namespace app::utils::zip
