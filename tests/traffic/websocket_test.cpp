/*
 * Tests the generic WebSocket client against WsServer on a port the system picks. connect takes
 * ConnectArgs: the URL, a handler for each message, a handler for the end text, an attempt counter
 * and a connection slot held by their owner, a reconnect limit and a delay. The tests check the
 * order of message kinds, the handshake headers and the failure texts. They also check the 1 MiB
 * message bound and the UTF-8 check on text. Finally, they check that connect or reconnect_later
 * does nothing once its slot or counter is released, and that a second connect on the same slot
 * stops the old reader.
 */
#include "utils/websocket/websocket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/beast/websocket/error.hpp>
#include <condition_variable>
#include <mutex>

#include "ws_server.hpp"

namespace {

namespace websocket = app::utils::websocket;
using Kind = websocket::Message::Kind;
using test::WsServer;
using testing::ElementsAre;
using testing::StartsWith;
using testing::UnorderedElementsAre;

// What one owner sees: the messages and end texts, from the reader's task.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<Kind, std::string>> messages;
  std::vector<std::string> ends;

  // Runs the predicate under the mutex and gives up after 60 s, returning false.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), done);
  }
};

// An owner of one connection: holds the strong references.
struct Owner {
  // The handlers hold only `seen`, so what they record survives the owner.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<websocket::AttemptCounter> attempts =
      std::make_shared<websocket::AttemptCounter>(0);
  // The test that releases `slot` after building args expects connect to do nothing, so the args
  // alone do not keep the slot alive.
  std::shared_ptr<websocket::ConnectionSlot> slot = std::make_shared<websocket::ConnectionSlot>();

  // Each call makes new args from the same counter and slot, so two connects from one owner share
  // them.
  websocket::ConnectArgs args(const std::string& url) {
    return websocket::ConnectArgs{
        .url = url,
        .on_message =
            [seen = seen](const websocket::Message& m) {
              {
                // Handlers run on the reader's task, so they record under the lock and notify
                // after releasing it.
                std::lock_guard lock(seen->mutex);
                seen->messages.emplace_back(m.kind, m.data);
              }
              seen->cv.notify_all();
            },
        .on_end =
            [seen = seen](const websocket::ConnectionContext&, const std::string& text) {
              {
                std::lock_guard lock(seen->mutex);
                seen->ends.push_back(text);
              }
              seen->cv.notify_all();
            },
        .attempts = attempts,
        .slot = slot,
        .max_reconnects = 4,
        .delay_ms = 10,
    };
  }
};

// The token "abc" appears unchanged in the end texts, since the client itself removes nothing.
std::string url_of(const WsServer& server) {
  return "ws://127.0.0.1:" + std::to_string(server.port()) + "/traffic?token=abc";
}

TEST(WebSocketClient, EveryKindOfMessageGoesToTheHandlerInOrder) {
  // Port 0 lets the system choose a free port; server.port() reports it.
  WsServer server(0, WsServer::Mode::Serve);
  Owner owner;
  websocket::connect(owner.args(url_of(server)));
  ASSERT_TRUE(server.wait_open(1));
  server.send_text("one");
  server.send_binary(std::string("\x00\x01", 2));
  server.send_ping("p");
  server.send_pong("q");
  // The close comes last: the client hands on a Close message with empty data, which makes the
  // fifth message.
  server.close_all();
  ASSERT_TRUE(owner.seen->wait([&] { return owner.seen->messages.size() >= 5; }));
  ASSERT_TRUE(server.wait_open(0));
  std::lock_guard lock(owner.seen->mutex);
  EXPECT_THAT(owner.seen->messages, ElementsAre(std::pair{Kind::Text, std::string("one")},
                                                std::pair{Kind::Binary, std::string("\x00\x01", 2)},
                                                std::pair{Kind::Ping, std::string("p")},
                                                std::pair{Kind::Pong, std::string("q")},
                                                std::pair{Kind::Close, std::string()}));
  // A closing handshake ends the connection without calling the end handler.
  EXPECT_TRUE(owner.seen->ends.empty()) << "a closing handshake is no failure";
}

TEST(WebSocketClient, TheHandshakeIsThePlainOpeningHandshake) {
  WsServer server(0, WsServer::Mode::Serve);
  Owner owner;
  websocket::connect(
      owner.args("ws://127.0.0.1:" + std::to_string(server.port()) + "/traffic?token=a%2Fb"));
  ASSERT_TRUE(server.wait_open(1));
  // The target is sent as given, with "%2F" left encoded.
  EXPECT_THAT(server.targets(), ElementsAre("/traffic?token=a%2Fb"));
  // Exactly the five headers of the opening handshake, in lowercase as the server records them.
  ASSERT_EQ(server.header_names().size(), 1u);
  EXPECT_THAT(server.header_names()[0],
              UnorderedElementsAre("host", "upgrade", "connection", "sec-websocket-key",
                                   "sec-websocket-version"));
}

TEST(WebSocketClient, FailuresReachTheEndHandlerWithTheirTexts) {
  struct Case {
    std::string url;
    std::string prefix;
  };
  WsServer dropping(0, WsServer::Mode::DropAfterRequest);
  const std::vector<Case> cases = {
      {"http://127.0.0.1:1/traffic", "Parse url error. url: http://127.0.0.1:1/traffic, err: "},
      {"wss://127.0.0.1:1/traffic", "Parse url error. url: wss://127.0.0.1:1/traffic, err: "},
      {"not a url", "Parse url error. url: not a url, err: "},
      {url_of(dropping), "Connect websocket error. url: " + url_of(dropping) + ", err: "},
  };
  for (const auto& c : cases) {
    Owner owner;
    websocket::connect(owner.args(c.url));
    ASSERT_TRUE(owner.seen->wait([&] { return !owner.seen->ends.empty(); })) << c.url;
    std::lock_guard lock(owner.seen->mutex);
    ASSERT_EQ(owner.seen->ends.size(), 1u);
    EXPECT_THAT(owner.seen->ends[0], StartsWith(c.prefix));
    // Only the prefix is fixed; the error's own text must follow it.
    EXPECT_GT(owner.seen->ends[0].size(), c.prefix.size()) << "the error's own text follows";
  }
}

TEST(WebSocketClient, AMessageBeyondTheBoundFailsTheRead) {
  WsServer server(0, WsServer::Mode::Serve);
  Owner owner;
  websocket::connect(owner.args(url_of(server)));
  ASSERT_TRUE(server.wait_open(1));
  // Exactly 1024 * 1024 bytes is the largest message that is delivered; one byte more fails the
  // read with message_too_big.
  const std::string largest(1024 * 1024, 'a');
  server.send_text(largest);
  server.send_text(largest + "b");
  ASSERT_TRUE(owner.seen->wait([&] { return !owner.seen->ends.empty(); }));
  std::lock_guard lock(owner.seen->mutex);
  EXPECT_THAT(owner.seen->messages, ElementsAre(std::pair{Kind::Text, largest}));
  const auto too_big =
      boost::beast::websocket::make_error_code(boost::beast::websocket::error::message_too_big);
  EXPECT_THAT(owner.seen->ends, ElementsAre("Read from websocket error. url: " + url_of(server) +
                                            ", err: " + too_big.message()));
}

TEST(WebSocketClient, TextThatIsNotUtf8FailsTheRead) {
  const auto bad =
      boost::beast::websocket::make_error_code(boost::beast::websocket::error::bad_frame_payload);
  // Raw frames of the server: opcode and length bytes, then the payload.
  for (const std::string& frames : {
           std::string("\x81\x02\xc3\x28", 4),                  // one frame
           std::string("\x01\x01\xe2\x00\x01\x82\x80\x00", 8),  // ends after "\xe2\x82"
           std::string("\x01\x02\xe2\x82\x80\x00", 6),          // the same, in one fragment
       }) {
    // Prints the frame bytes with any failure, so the failing input is named.
    SCOPED_TRACE(testing::PrintToString(frames));
    WsServer server(0, WsServer::Mode::Serve);
    Owner owner;
    websocket::connect(owner.args(url_of(server)));
    ASSERT_TRUE(server.wait_open(1));
    server.send_text("before");
    // Written straight to the socket, without framing by the server's stream.
    server.send_raw(frames);
    ASSERT_TRUE(owner.seen->wait([&] { return !owner.seen->ends.empty(); }));
    std::lock_guard lock(owner.seen->mutex);
    // The valid message before the bad frames is still delivered, and the failure gives one end
    // text.
    EXPECT_THAT(owner.seen->messages, ElementsAre(std::pair{Kind::Text, std::string("before")}));
    EXPECT_THAT(owner.seen->ends, ElementsAre("Read from websocket error. url: " + url_of(server) +
                                              ", err: " + bad.message()));
  }
}

TEST(WebSocketClient, WithoutItsSlotConnectDoesNothing) {
  WsServer server(0, WsServer::Mode::Serve);
  Owner owner;
  auto args = owner.args(url_of(server));
  // Releases the slot while the args built from it remain.
  owner.slot.reset();
  websocket::connect(args);
  // The witness's connection shows that the server accepts, so a count of 1 means the first
  // connect made none.
  Owner witness;  // a later connection on the same server
  websocket::connect(witness.args(url_of(server)));
  ASSERT_TRUE(server.wait_open(1));
  EXPECT_EQ(server.accepted(), 1u);
}

TEST(WebSocketClient, AReconnectWithoutItsCounterDoesNothing) {
  WsServer server(0, WsServer::Mode::Serve);
  Owner owner;
  auto args = owner.args(url_of(server));
  // With the counter released, reconnect_later returns without connecting; block_on waits for it,
  // so the count can be checked right away.
  owner.attempts.reset();
  platform::Runtime::global().block_on(websocket::reconnect_later(args));
  EXPECT_EQ(server.accepted(), 0u);

  Owner live;
  // With a live counter, the same call connects after its delay.
  platform::Runtime::global().block_on(websocket::reconnect_later(live.args(url_of(server))));
  ASSERT_TRUE(server.wait_open(1));
  EXPECT_EQ(server.accepted(), 1u);
}

TEST(WebSocketClient, ANewConnectReplacesTheTokenAndTheOldReaderStops) {
  WsServer server(0, WsServer::Mode::Serve);
  Owner owner;
  websocket::connect(owner.args(url_of(server)));
  ASSERT_TRUE(server.wait_open(1));
  // The second connect uses the same slot and takes it over; both connections are open for now.
  websocket::connect(owner.args(url_of(server)));
  ASSERT_TRUE(server.wait_open(2));
  server.send_text("x");
  // The old reader drops "x" and its connection without a closing handshake.
  ASSERT_TRUE(server.wait_open(1));
  // Only the new reader hands "x" on, and neither reader calls the end handler.
  ASSERT_TRUE(owner.seen->wait([&] { return !owner.seen->messages.empty(); }));
  server.send_text("y");
  ASSERT_TRUE(owner.seen->wait([&] { return owner.seen->messages.size() >= 2; }));
  std::lock_guard lock(owner.seen->mutex);
  EXPECT_THAT(owner.seen->messages, ElementsAre(std::pair{Kind::Text, std::string("x")},
                                                std::pair{Kind::Text, std::string("y")}));
  EXPECT_TRUE(owner.seen->ends.empty());
}

}  // namespace
