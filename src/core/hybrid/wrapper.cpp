/*
 * Thin entry points that read a whole page text as one CallWrapper or DataWrapper.
 */
#include "core/hybrid/wrapper.hpp"

#include "utils/json/read.hpp"

namespace app::core::hybrid {

Result<CallWrapper> read_call_wrapper(std::string_view text) {
  return utils::json::read<CallWrapper>(text);
}

Result<DataWrapper> read_data_wrapper(std::string_view text) {
  return utils::json::read<DataWrapper>(text);
}

}  // namespace app::core::hybrid
