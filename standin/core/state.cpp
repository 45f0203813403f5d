/*
 * Holds the core's configuration, its paths, the fault settings and the member chosen in each
 * selector group. select checks a choice and records it, and current reads it back, falling back
 * to the group's first member. replace swaps in a new configuration and keeps only the choices
 * that are still valid under it. take_rest_fault counts down the FAIL_REST budget.
 */
#include "standin/core/state.hpp"

#include <algorithm>

namespace standin::core {

CoreState::CoreState(Config config, std::filesystem::path home_dir,
                     std::filesystem::path config_file, Faults faults)
    : config_(std::move(config)),
      home_dir_(std::move(home_dir)),
      config_file_(std::move(config_file)),
      faults_(faults),
      rest_faults_left_(faults.fail_rest_count) {}

void CoreState::replace(Config config, std::filesystem::path config_file) {
  // A choice survives a reload only if the new configuration still has the group and the group
  // still lists that member. Otherwise the group falls back to its first member.
  std::map<std::string, std::string, std::less<>> kept;
  for (const auto& group : config.groups) {
    auto it = selected_.find(group.name);
    if (it != selected_.end() &&
        std::ranges::find(group.members, it->second) != group.members.end()) {
      kept.emplace(group.name, it->second);
    }
  }
  selected_ = std::move(kept);
  config_ = std::move(config);
  config_file_ = std::move(config_file);
}

std::optional<SelectError> CoreState::select(std::string_view group, std::string_view member) {
  const GroupEntry* entry = config_.find_group(group);
  if (entry == nullptr) {
    // DIRECT, REJECT and proxies are known names but not groups, so they get a different error
    // from an unknown name.
    const bool known = group == kDirect || group == kReject || config_.find_proxy(group);
    return known ? SelectError::not_a_group : SelectError::not_found;
  }
  if (std::ranges::find(entry->members, member) == entry->members.end()) {
    return SelectError::not_a_member;
  }
  // insert_or_assign overwrites any earlier choice for the same group.
  selected_.insert_or_assign(std::string(group), std::string(member));
  return std::nullopt;
}

const std::string& CoreState::current(const GroupEntry& group) const {
  auto it = selected_.find(group.name);
  // When nothing has been chosen, this relies on the group having at least one member.
  return it != selected_.end() ? it->second : group.members.front();
}

std::optional<unsigned> CoreState::take_rest_fault() {
  // Once the count reaches zero the switch is spent, and a count of 0 never yields a status.
  if (rest_faults_left_ <= 0) return std::nullopt;
  --rest_faults_left_;
  return faults_.fail_rest_status;
}

}  // namespace standin::core
