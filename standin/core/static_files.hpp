#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace standin::core {

// The files of "external-ui" under "/ui/": `segments` are the decoded path
// segments after "ui" (an empty last one for a trailing slash). A directory
// answers with its index.html. Nothing outside the directory is served.
boost::beast::http::response<boost::beast::http::string_body> serve_ui(
    const std::optional<std::filesystem::path>& root, const std::vector<std::string>& segments,
    const std::string& request_path, unsigned version);

}  // namespace standin::core
