/*
 * Parses the page's update-config JSON text into UpdateConfigParams through the shared JSON record
 * reader.
 */
#include "clash/config/params.hpp"

#include "utils/json/read.hpp"

namespace app::clash::config {

Result<UpdateConfigParams> read_update_config_params(std::string_view json) {
  return utils::json::read<UpdateConfigParams>(json);
}

}  // namespace app::clash::config
