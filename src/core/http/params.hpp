#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "core/hybrid/hybrid_value.hpp"
#include "platform/result.hpp"
#include "utils/record.hpp"

// The records of the three transfer methods and the progress they report.
namespace app::core::http {

struct DownloadParams {
  std::string url;
  std::string path;
  std::optional<std::string> sha256;
};

struct UploadOSSParams {
  std::string path;
  std::string url;
  std::string token;
  std::string key;
};

struct UploadServerParams {
  std::string url;
  std::string path;
  std::string file_name;
  std::string content_type;
};

// The object-storage endpoint's reply.
struct UploadOSSBean {
  std::string hash;
  std::string key;
};

// Where a transfer's progress records go: the bridge's progress callback, or
// a stand-in of a test.
using Progress = std::function<void(std::optional<hybrid::HybridValue>)>;

// {"loaded":n,"total":n|null}, compact, as a String value.
void report_download_progress(const Progress& callback, std::uint64_t loaded,
                              std::optional<std::uint64_t> total);
// {"loaded":n,"total":n}.
void report_transfer_progress(const Progress& callback, std::uint64_t loaded, std::uint64_t total);

// Every text of the record goes to a system or library call that stops at a
// NUL byte: one that holds any fails with "<key> holds a NUL byte".
Result<> check_texts(const DownloadParams& params);
Result<> check_texts(const UploadOSSParams& params);
Result<> check_texts(const UploadServerParams& params);

// "<code> <reason phrase>", with "<unknown status code>" for a code without one.
std::string status_text(long code);

// `url`, "/" unless `url` already ends in one, and the file name with every
// byte but A-Z a-z 0-9 "-._~" as "%XX".
std::string upload_address(const std::string& url, const std::string& file_name);

}  // namespace app::core::http

namespace app::utils::record {

template <>
struct Record<core::http::DownloadParams> {
  using T = core::http::DownloadParams;
  static constexpr std::string_view name = "DownloadParams";
  static constexpr auto members =
      std::tuple{member("url", &T::url), member("path", &T::path), member("sha256", &T::sha256)};
};

template <>
struct Record<core::http::UploadOSSParams> {
  using T = core::http::UploadOSSParams;
  static constexpr std::string_view name = "UploadOSSParams";
  static constexpr auto members = std::tuple{member("path", &T::path), member("url", &T::url),
                                             member("token", &T::token), member("key", &T::key)};
};

template <>
struct Record<core::http::UploadServerParams> {
  using T = core::http::UploadServerParams;
  static constexpr std::string_view name = "UploadServerParams";
  static constexpr auto members =
      std::tuple{member("url", &T::url), member("path", &T::path),
                 member("fileName", &T::file_name), member("contentType", &T::content_type)};
};

template <>
struct Record<core::http::UploadOSSBean> {
  using T = core::http::UploadOSSBean;
  static constexpr std::string_view name = "UploadOSSBean";
  static constexpr auto members = std::tuple{member("hash", &T::hash), member("key", &T::key)};
};

}  // namespace app::utils::record
