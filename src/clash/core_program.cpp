/*
 * Builds the core's command lines from the flags in core_program.hpp: a run is "-d" dir "-f" file,
 * and a test run is the same with "-t" first.
 */
#include "clash/core_program.hpp"

namespace app::clash::core_program {

std::vector<std::string> run_args(const std::string& dir, const std::string& file) {
  return {std::string(kDirFlag), dir, std::string(kFileFlag), file};
}

std::vector<std::string> test_args(const std::string& dir, const std::string& file) {
  return {std::string(kTestFlag), std::string(kDirFlag), dir, std::string(kFileFlag), file};
}

}  // namespace app::clash::core_program
