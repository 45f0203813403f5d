#include "hybrid/byte_list.hpp"

#include "utils/json/read.hpp"

namespace app::hybrid {

Result<Bytes> read_byte_list(std::string_view json) {
  return utils::json::read<Bytes>(json);
}

std::string byte_list_json(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

}  // namespace app::hybrid
