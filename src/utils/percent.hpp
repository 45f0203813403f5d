#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Percent-encoding of texts put into URLs and forms, byte by byte of their
// UTF-8 form, with upper-case hexadecimal digits.
namespace app::utils::percent {

// A-Z a-z 0-9 "-._~" kept, every other byte as "%XX": a path segment or a
// query value that may hold anything.
std::string encode_unreserved(std::string_view text);

// A text in a URL path as a URL reader writes it: controls, blanks, non-ASCII
// bytes and `"#<>?`{}` as "%XX", everything else (the slash too) unchanged.
std::string encode_path(std::string_view text);

// application/x-www-form-urlencoded pairs: A-Z a-z 0-9 "*-._" kept, a blank
// as "+", every other byte as "%XX".
std::string encode_form(const std::vector<std::pair<std::string, std::string>>& pairs);

// A URL as RFC 3986 reads it, from one that a URL reader wrote: blanks,
// controls, non-ASCII bytes and `"<>\\^`{|}` as "%XX", everything else ("%"
// too) unchanged.
std::string encode_rfc3986(std::string_view text);

// "%XX" (digits of either case) as its byte; a "%" without two digits after
// it stays. With plus_as_space (form data), a "+" is a blank.
std::string decode(std::string_view text, bool plus_as_space = false);

}  // namespace app::utils::percent
