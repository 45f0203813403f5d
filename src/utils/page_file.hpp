#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/result.hpp"

// Paths and files the page names: a system call takes a path up to its first
// NUL byte, and a FIFO or a device never ends, so both are refused up front.
namespace app::utils::page_file {

// Fails with "<what> holds a NUL byte" when `text` has one.
Result<> check_no_nul(std::string_view text, std::string_view what);

// How a system error reads: the system's text alone, or followed by
// " (os error N)" as the configuration files' readers give it.
enum class ErrorText { plain, with_code };

// Opens a regular file for reading. The open does not wait for a FIFO's
// writer; anything but a regular file fails with "<path> is not a file".
// The descriptor is blocking again and close-on-exec.
Result<platform::Fd> open_regular(const std::string& path, ErrorText form = ErrorText::plain);

// The whole regular file, at most `cap` bytes: a larger one (or one that
// grows past it while read) fails with "<path> is larger than <cap> bytes".
Result<std::string> read_regular(const std::string& path, std::size_t cap,
                                 ErrorText form = ErrorText::plain);

}  // namespace app::utils::page_file
