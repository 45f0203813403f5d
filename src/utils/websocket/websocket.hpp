#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/lock.hpp"
#include "platform/runtime.hpp"

// A small WebSocket client: opens a "ws" URL, hands every message to a
// handler and every failure to an end handler, and stops as soon as its
// owner drops the connection's liveness token. It holds weak references
// only, so the owner's strong ones decide what runs.
namespace app::utils::websocket {

struct Message {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string data;  // the payload; a close frame's reason
};

// Alive while its connection is wanted.
struct LivenessToken {};

// Failed connections since the owner made the counter.
using AttemptCounter = std::atomic<std::uint32_t>;

// The current connection's token; replaced by every connect.
struct ConnectionSlot {
  platform::Cell<std::shared_ptr<LivenessToken>> token{"websocket connection slot"};
};

struct ConnectionContext;

using MessageHandler = std::function<void(const Message&)>;
// A failure of the connection, with its text.
using EndHandler = std::function<void(const ConnectionContext&, const std::string&)>;

// What connect, and every reconnect after it, is given.
struct ConnectArgs {
  std::string url;
  MessageHandler on_message;
  EndHandler on_end;
  std::weak_ptr<AttemptCounter> attempts;
  std::weak_ptr<ConnectionSlot> slot;
  std::uint32_t max_reconnects = 0;
  std::uint64_t delay_ms = 0;
};

// What one reader carries and hands to the end handler.
struct ConnectionContext {
  ConnectArgs args;
  std::weak_ptr<LivenessToken> token;
};

// Nothing when the slot is gone; otherwise a new token in the slot (the
// previous reader stops at its next message) and a reader task for it.
void connect(ConnectArgs args);

// The reader: handshake, then every message to the handler while the token
// lives. Parse, connect and read failures go to the end handler; a closing
// handshake ends it quietly.
platform::Task<> run_connection(ConnectionContext context);

// Waits the delay, then connects again while the attempt counter lives.
platform::Task<> reconnect_later(ConnectArgs args);

}  // namespace app::utils::websocket
