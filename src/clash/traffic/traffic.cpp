/*
 * Drives the main core's traffic stream through one process-wide state holding the latest sample,
 * the listeners, the settings and the connection handles. Starting the core opens a WebSocket to
 * traffic_url, whose text messages go through on_text into publish. When the stream ends,
 * on_stream_end counts the attempt and reconnects until max_reconnects is passed, then logs and
 * publishes a zero sample. Stopping or restarting the core replaces the handles, which drops the
 * earlier connection.
 */
#include "clash/traffic/traffic.hpp"

#include <memory>

#include "enhance/port/clash_info.hpp"
#include "platform/listeners.hpp"
#include "platform/log.hpp"
#include "utils/percent.hpp"

namespace app::clash::traffic {

namespace websocket = utils::websocket;

namespace {

constexpr const char* kTarget = "app::clash::traffic";

// Present while the main core runs; the only lasting strong references, so
// dropping them ends everything of the connection.
struct Handles {
  std::shared_ptr<websocket::AttemptCounter> attempts;
  std::shared_ptr<websocket::ConnectionSlot> slot;
};

struct TrafficState {
  platform::ListenerList<Traffic> listeners{"traffic listeners", kTarget};
  platform::Cell<Traffic> latest{"latest traffic"};
  platform::Cell<Handles> handles{"traffic connection"};
  platform::Cell<StreamSettings> settings{"traffic stream settings"};
};

TrafficState& state() {
  // The state is allocated once and never destroyed, so no static destructor runs on it at exit.
  static auto* s = new TrafficState;
  return *s;
}

void erase_all(std::string& text, const std::string& part) {
  // An empty part is skipped because find would match it at every position without end.
  if (part.empty()) return;
  // Each search resumes at the cut, where the text that followed the erased match now starts.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
}

// The raw value of the URL's first "token" query, if any.
std::string token_value(const std::string& url) {
  const auto query = url.find('?');
  if (query == std::string::npos) return {};
  const auto end = url.find('#', query);
  const std::string params =
      url.substr(query + 1, end == std::string::npos ? end : end - query - 1);
  std::size_t begin = 0;
  // The `<=` also visits an empty last pair after a trailing '&'; begin passes the size once the
  // last pair is done.
  while (begin <= params.size()) {
    auto amp = params.find('&', begin);
    if (amp == std::string::npos) amp = params.size();
    const std::string pair = params.substr(begin, amp - begin);
    // The value stays as it appears in the URL, percent-encoding included, and that form is what
    // gets erased.
    if (pair.starts_with("token=")) return pair.substr(6);
    begin = amp + 1;
  }
  return {};
}

}  // namespace

std::string traffic_url(const std::string& controller, const std::string& secret) {
  return "ws://" + controller + "/traffic?token=" + utils::percent::encode_unreserved(secret);
}

std::string without_token(const std::string& text, const std::string& url) {
  std::string out = text;
  erase_all(out, token_value(url));
  return out;
}

void on_core_running_changed(bool running) {
  auto handles = state().handles.lock(kTarget);
  if (!handles) return;
  if (!running) {
    **handles = Handles{};
    return;
  }
  const auto& info = *enhance::port::CLASH_INFO;
  // Settings are read once per start, so a later set_stream_settings takes effect from the next
  // start.
  const StreamSettings settings = stream_settings();
  // A fresh counter from zero gives each start its full number of reconnects.
  Handles fresh{std::make_shared<websocket::AttemptCounter>(0),
                std::make_shared<websocket::ConnectionSlot>()};
  websocket::connect(websocket::ConnectArgs{
      .url = traffic_url(info.controller, info.secret),
      .on_message = on_text,
      .on_end = on_stream_end,
      .attempts = fresh.attempts,
      .slot = fresh.slot,
      .max_reconnects = settings.max_reconnects,
      .delay_ms = settings.reconnect_delay_ms,
  });
  // The older handles go here, which ends an older connection.
  **handles = std::move(fresh);
}

void publish(std::uint64_t up, std::uint64_t down) {
  const Traffic sample{up, down};
  (void)state().latest.with(kTarget, [&](Traffic& latest) { latest = sample; });
  state().listeners.notify(sample);
}

void add_listener(std::function<void(const Traffic&)> listener) {
  (void)state().listeners.add(std::move(listener));
}

Traffic latest() {
  // When the cell gives no value, a zero sample stands in.
  return state().latest.with(kTarget, [](Traffic& t) { return t; }).value_or(Traffic{});
}

void on_text(const websocket::Message& message) {
  if (message.kind != websocket::Message::Kind::Text) return;
  auto sample = parse_traffic(message.data);
  if (!sample) {
    platform::log::get(kTarget)->error("Receive unknown text msg. {}", sample.error());
    return;
  }
  publish(sample->up, sample->down);
}

void on_stream_end(const websocket::ConnectionContext& context, const std::string& message) {
  // An expired token stops the handling here: no reconnect, no log, no zero sample.
  if (context.token.expired()) return;
  auto attempts = context.args.attempts.lock();
  // The counter is held weakly, so once the handles are dropped or replaced the old connection's
  // end stops here.
  if (!attempts) return;
  const auto count = ++*attempts;
  // Example: with max_reconnects 4, ends one to four each schedule a reconnect and the fifth logs
  // and publishes {0, 0}.
  if (count <= context.args.max_reconnects) {
    platform::Runtime::global().spawn(websocket::reconnect_later(context.args));
    return;
  }
  // The URL in the text carries the controller secret.
  platform::log::get(kTarget)->error("{}", without_token(message, context.args.url));
  // The zero sample tells listeners and latest() that traffic has stopped.
  publish(0, 0);
}

void set_stream_settings(StreamSettings settings) {
  (void)state().settings.with(kTarget, [&](StreamSettings& s) { s = settings; });
}

StreamSettings stream_settings() {
  // Without a readable cell the defaults of 4 reconnects and 2500 ms apply.
  return state()
      .settings.with(kTarget, [](StreamSettings& s) { return s; })
      .value_or(StreamSettings{});
}

}  // namespace app::clash::traffic
