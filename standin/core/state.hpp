#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "standin/core/config.hpp"
#include "standin/core/faults.hpp"

namespace standin::core {

// Bytes through the mixed port since start: up is client to server.
struct TrafficTotals {
  std::uint64_t up = 0;
  std::uint64_t down = 0;
};

enum class SelectError { not_found, not_a_group, not_a_member };

// What the controller and the mixed port share. Only the io_context thread
// touches it, so it holds no lock.
class CoreState {
 public:
  CoreState(Config config, std::filesystem::path home_dir, std::filesystem::path config_file,
            Faults faults);

  const Config& config() const { return config_; }
  const std::filesystem::path& home_dir() const { return home_dir_; }
  const std::filesystem::path& config_file() const { return config_file_; }

  // A group keeps its selection while it still holds that member.
  void replace(Config config, std::filesystem::path config_file);

  std::optional<SelectError> select(std::string_view group, std::string_view member);
  // The current member of a group: the selected one, else the first.
  const std::string& current(const GroupEntry& group) const;

  TrafficTotals& traffic() { return traffic_; }
  const Faults& faults() const { return faults_; }

  // The status that the next REST call must fail with, while the switch has
  // calls left.
  std::optional<unsigned> take_rest_fault();

 private:
  Config config_;
  std::filesystem::path home_dir_;
  std::filesystem::path config_file_;
  Faults faults_;
  int rest_faults_left_ = 0;
  std::map<std::string, std::string, std::less<>> selected_;
  TrafficTotals traffic_;
};

}  // namespace standin::core
