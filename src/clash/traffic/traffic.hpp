#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.hpp"
#include "utils/websocket/websocket.hpp"

// The main core's live traffic figures: the latest sample and the listeners
// of every sample, fed by the core's "/traffic" WebSocket while it runs.
namespace app::clash::traffic {

// One sample, in bytes per second.
struct Traffic {
  std::uint64_t up = 0;
  std::uint64_t down = 0;
  bool operator==(const Traffic&) const = default;
};

// How the stream retries; tests shorten the delay.
struct StreamSettings {
  std::uint32_t max_reconnects = 4;
  std::uint64_t reconnect_delay_ms = 2500;
  bool operator==(const StreamSettings&) const = default;
};

// Running-state listener of the main core: true opens a fresh connection
// (replacing any older one), false drops it. The latest sample stays.
void on_core_running_changed(bool running);

// Stores the sample as the latest one, then calls every listener with it.
void publish(std::uint64_t up, std::uint64_t down);
// Listeners are never removed.
void add_listener(std::function<void(const Traffic&)> listener);
Traffic latest();

// A text message {"up":N,"down":N} or [N,N] with unsigned integers.
Result<Traffic> parse_traffic(const std::string& text);

// The WebSocket's message handler: text samples are published, malformed
// ones logged; other messages are dropped.
void on_text(const utils::websocket::Message& message);
// The WebSocket's end handler: reconnects while attempts are left, then logs
// the failure (without the secret) and publishes {0, 0}.
void on_stream_end(const utils::websocket::ConnectionContext& context, const std::string& message);

// "ws://<controller>/traffic?token=<secret>", the secret percent-encoded.
std::string traffic_url(const std::string& controller, const std::string& secret);
// The text with the value of the URL's "token" query taken out.
std::string without_token(const std::string& text, const std::string& url);

// Test seam.
void set_stream_settings(StreamSettings settings);
StreamSettings stream_settings();

}  // namespace app::clash::traffic
