#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "utils/json/events.hpp"

namespace app::utils::json {

// A cursor over the events of one JSON text, with the value readers that the
// record rules are built from and the failure texts they give. Every failure
// text ends with the position in the input, as " at line L column C".
class Reader {
 public:
  explicit Reader(std::string_view input);

  Result<const Event*> next();
  Result<const Event*> peek();
  std::string_view text(const Event& event) const { return events_.text(event); }

  // Succeeds when the whole input was one value and it has been read.
  Result<void> finish();

  Result<void> skip();

  // How many items of `item_size` bytes a reader may reserve for the array
  // that `begin` opens: its number of items when the events know it, but
  // never more memory than a few times the input's size, however many
  // small items a text holds.
  std::size_t reservable_items(const Event& begin, std::size_t item_size) const;
  Result<nlohmann::json> any();

  Result<bool> boolean();
  Result<std::string> string();
  Result<std::int64_t> signed_integer(std::int64_t min, std::int64_t max,
                                      std::string_view expected);
  Result<std::uint64_t> unsigned_integer(std::uint64_t max, std::string_view expected);
  Result<double> f64();
  Result<float> f32();

  // Failure texts, each at the position where `event` ended.
  Error fail_at(const Event& event, std::string_view message) const;
  Error invalid_type(const Event& event, std::string_view expected) const;
  Error invalid_value(const Event& event, std::string_view expected) const;
  Error invalid_length(const Event& event, std::size_t length, std::string_view expected) const;
  Error missing_field(const Event& event, std::string_view key) const;
  Error duplicate_field(const Event& event, std::string_view key) const;

  // What the event holds, as failure texts name it: "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"a\"", "map", "sequence".
  std::string unexpected(const Event& event) const;

 private:
  Error input_failure() const;
  // Where an event ended, read again with positions when they were left out.
  std::size_t end_of(const Event& event) const;

  Events events_;
  mutable std::optional<Events> positioned_;
  std::size_t index_ = 0;
};

}  // namespace app::utils::json
