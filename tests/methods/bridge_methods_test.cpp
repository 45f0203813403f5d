// The device, string, log, app and secure methods as the page reaches them:
// through "js_interface" on a headless shell, answered by "js_callback".

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/handle.hpp"
#include "core/hybrid/invoke.hpp"
#include "hybrid/device_sources.hpp"
#include "hybrid/registry.hpp"
#include "main/app_main.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/log.hpp"
#include "utils/path.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Keeps log records in memory so tests can check level, logger name and text. base_sink calls
// sink_it_ while holding mutex_, and take() locks the same mutex, so records are never added while
// take() is swapping the list out.
class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Entry {
    spdlog::level::level_enum level;
    std::string target;
    std::string text;
  };
  std::vector<Entry> take() {
    std::lock_guard lock(mutex_);
    // Hands over everything collected so far and leaves the list empty for the next test.
    return std::exchange(entries_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    entries_.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                        std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<Entry> entries_;
};

// One shell per process, its loop on a thread that stands in for the main
// thread, with the directory set and the registry filled as set-up does.
struct Harness {
  fs::path root;
  std::unique_ptr<platform::headless::HeadlessShell> shell;
  std::thread main;
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();

  Harness() {
    // Named after the process id, so test processes running at the same time use separate
    // directories.
    root = fs::temp_directory_path() / ("methods-bridge-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // Resolved to the real path, so the paths in DirsInKeyOrder match what the shell reports even
    // if the temporary directory is reached through a link.
    root = fs::canonical(root);
    shell = std::make_unique<platform::headless::HeadlessShell>(
        app::shell_config(),
        platform::headless::Directories{root / "data", root / "cache", root / "Resources"});
    platform::log::sinks()->add_sink(sink);
    // OpenSSL sets itself up on the first thread that uses it; in the
    // application that is the process's main thread, so here too.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    std::promise<void> ready;
    platform::ShellHooks hooks;
    // Runs on the loop thread. It stores the handle and the resolved paths and registers the
    // bridge names before calls can be served, then releases the constructor.
    hooks.setup = [&ready](platform::AppHandle h) {
      app::Handle::store(h);
      auto path = app::Path::resolve(*h);
      if (path) app::Path::store(std::move(*path));
      app::hybrid::register_bridge_names();
      ready.set_value();
    };
    // Sends every page invocation to the bridge dispatcher under test.
    hooks.on_invoke = app::core::hybrid::handle_bridge_invoke;
    main = std::thread([this, hooks] { shell->run(hooks); });
    // Waiting here keeps ready alive until setup has used it, and ensures no test sends a call
    // before the registry is filled.
    ready.get_future().wait();
  }
  // Stops the loop and waits for its thread before deleting the directories it used; a failed
  // removal is ignored.
  ~Harness() {
    shell->quit(0);
    main.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// A function-local static: created on first use, shared by every test in the process, and
// destroyed at exit.
Harness& harness() {
  static Harness h;
  return h;
}

class BridgeMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)harness().sink->take();
    // Clears any device-source override so the system's sources are used unless a test sets its
    // own.
    app::hybrid::DeviceSources::set_for_tests(std::nullopt);
  }
  void TearDown() override { app::hybrid::DeviceSources::set_for_tests(std::nullopt); }

  // Calls the method and returns the payload of its "js_callback".
  json call(const std::string& name, std::optional<json> param = std::nullopt) {
    // A new id for each call, so each answer can be matched to its request.
    const std::uint64_t id = next_id_++;
    json wrapper = {{"callbackId", id}, {"name", name}};
    if (param) wrapper["param"] = *param;
    auto& shell = *harness().shell;
    // Events that already exist are skipped, so an older callback with a matching id cannot be
    // picked up.
    const auto before = shell.events().size();
    auto answer = shell.invoke("js_interface", {{"wrapper", wrapper.dump()}});
    // Gives up after ten seconds instead of hanging, and returns an empty value after recording
    // the failure.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << name;
      return {};
    }
    auto result = answer.get();
    // The invocation itself must succeed even when the method reports an error; method errors
    // arrive in the callback payload instead.
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
    const auto events = shell.events();
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].event != "js_callback") continue;
      auto payload = json::parse(events[i].payload);
      // Only a js_callback carrying this call's id is accepted; a payload without an id reads as
      // 0, and ids start at 1.
      if (payload.value("callbackId", std::uint64_t{0}) == id) return payload;
    }
    ADD_FAILURE() << "no js_callback for " << name;
    return {};
  }

  // Returns the payload's error text, or an empty string if the payload has none.
  std::string error_of(const std::string& name, std::optional<json> param = std::nullopt) {
    auto payload = call(name, std::move(param));
    EXPECT_TRUE(payload.contains("error")) << name << ": " << payload.dump();
    return payload.value("error", std::string());
  }

  // Returns the payload's data, or null JSON when the method returned no value.
  json data_of(const std::string& name, std::optional<json> param = std::nullopt) {
    auto payload = call(name, std::move(param));
    EXPECT_FALSE(payload.contains("error")) << name << ": " << payload.dump();
    return payload.contains("data") ? payload["data"] : json();
  }

 private:
  std::uint64_t next_id_ = 1;
};

// Methods that must reject any parameter that is not a string.
const std::vector<std::string> kStringMethods{
    "native::utils::log::info",
    "native::utils::log::warn",
    "native::utils::log::error",
    "native::utils::string::string2bytes",
    "native::utils::string::bytes2String",
    "native::secure::encryptBytes",
    "native::secure::decryptBytes",
    "native::secure::encryptGuestLoginBody",
};

// Methods that must succeed whatever parameter they are given, or none.
const std::vector<std::string> kIgnoringMethods{
    "native::path::dirs",
    "native::core::system::currentTimeMillis",
    "native::app::info::bundleIdentifier",
    "native::device::hardwareUUID",
    "native::device::osVersion",
    "native::device::osUsername",
};

TEST_F(BridgeMethods, StringParametersAreChecked) {
  for (const auto& name : kStringMethods) {
    EXPECT_EQ(error_of(name), "Wrong param type. Expect: String, get: None") << name;
    // The expected text writes the whole number 12 as 12.0.
    EXPECT_EQ(error_of(name, 12), "Wrong param type. Expect: String, get: Number(12.0)") << name;
    EXPECT_EQ(error_of(name, true), "Wrong param type. Expect: String, get: Boolean(true)") << name;
  }
}

TEST_F(BridgeMethods, OtherMethodsIgnoreTheirParameter) {
  for (const auto& name : kIgnoringMethods) {
    for (const auto& param : {std::optional<json>(), std::optional<json>(true),
                              std::optional<json>("x"), std::optional<json>(1.5)}) {
      const auto payload = call(name, param);
      EXPECT_FALSE(payload.contains("error")) << name << ": " << payload.dump();
    }
  }
}

TEST_F(BridgeMethods, BytesToStringTexts) {
  // 256 does not fit in a byte; the error must name the value and give a line and column position.
  const auto out_of_range = error_of("native::utils::string::bytes2String", "[104,256]");
  EXPECT_NE(out_of_range.find("256"), std::string::npos) << out_of_range;
  EXPECT_NE(out_of_range.find(" at line 1 column"), std::string::npos) << out_of_range;
  EXPECT_EQ(error_of("native::utils::string::bytes2String", "[255]"),
            "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(error_of("native::utils::string::bytes2String", "[226,130]"),
            "incomplete utf-8 byte sequence from index 0");
}

TEST_F(BridgeMethods, NonAsciiTextRoundTrips) {
  // Includes multi-byte UTF-8 sequences of several lengths, so the conversion is checked beyond
  // ASCII.
  const std::string text = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x8C\x8D";
  const auto bytes = data_of("native::utils::string::string2bytes", text);
  ASSERT_TRUE(bytes.is_string());
  EXPECT_EQ(bytes.get<std::string>(),
            "[71,114,195,188,195,159,101,32,226,130,172,32,240,159,140,141]");
  EXPECT_EQ(data_of("native::utils::string::bytes2String", bytes), text);
  // An empty string becomes the empty list "[]".
  EXPECT_EQ(data_of("native::utils::string::string2bytes", ""), "[]");
}

TEST_F(BridgeMethods, MultiLineLogMessageIsOneEntry) {
  const auto payload = call("native::utils::log::info", "first line\nsecond {} line\n");
  // A log call answers with the callback id alone.
  EXPECT_EQ(payload, json({{"callbackId", payload["callbackId"]}}));
  (void)call("native::utils::log::warn", "w");
  (void)call("native::utils::log::error", "e");
  // Flushed before take() so every record from the three calls has reached the sink.
  platform::log::flush();
  std::vector<MemorySink::Entry> mine;
  for (auto& e : harness().sink->take()) {
    if (e.target == "app::hybrid::hybrid") mine.push_back(e);
  }
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0].level, spdlog::level::info);
  // The text is logged as given: newlines and braces are left as they are, not split or treated as
  // placeholders.
  EXPECT_EQ(mine[0].text, "first line\nsecond {} line\n");
  EXPECT_EQ(mine[1].level, spdlog::level::warn);
  EXPECT_EQ(mine[2].level, spdlog::level::err);
}

TEST_F(BridgeMethods, DirsInKeyOrder) {
  const auto& r = harness().root;
  const std::string text = data_of("native::path::dirs").get<std::string>();
  // Compared as one exact string, so the key order matters as well as the values; temp, download
  // and install all sit under data/app.
  EXPECT_EQ(text, "{\"cacheDir\":\"" + (r / "cache").string() + "\",\"tempDir\":\"" +
                      (r / "data/app/temp").string() + "\",\"dataDir\":\"" + (r / "data").string() +
                      "\",\"assetsDir\":\"" + (r / "Resources/_up_/assets").string() +
                      "\",\"downloadDir\":\"" + (r / "data/app/download").string() +
                      "\",\"installDir\":\"" + (r / "data/app/install").string() + "\"}");
}

TEST_F(BridgeMethods, TimeAndBundleIdentifier) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto millis = data_of("native::core::system::currentTimeMillis");
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ASSERT_TRUE(millis.is_number());
  // JSON numbers come back as doubles, so the bounds are converted before comparing.
  EXPECT_GE(millis.get<double>(), static_cast<double>(before));
  EXPECT_LE(millis.get<double>(), static_cast<double>(after));
  EXPECT_EQ(data_of("native::app::info::bundleIdentifier"), app::shell_config().identifier);
}

TEST_F(BridgeMethods, DeviceFactsAreAbsentWithoutTheirSources) {
  app::hybrid::DeviceSources missing;
  missing.platform_uuid = [] { return std::nullopt; };
  // A kernel name without a release must still leave osVersion empty.
  missing.kernel_name = [] { return std::optional<std::string>("Linux"); };
  missing.kernel_release = [] { return std::nullopt; };
  missing.env_user = [] { return std::nullopt; };
  missing.user_accounts = [] { return std::vector<app::hybrid::UserAccount>{}; };
  app::hybrid::DeviceSources::set_for_tests(missing);
  for (const char* name : {"native::device::hardwareUUID", "native::device::osVersion",
                           "native::device::osUsername"}) {
    const auto payload = call(name);
    // No value: the payload holds the id alone.
    EXPECT_EQ(payload.size(), 1u) << name << ": " << payload.dump();
    EXPECT_TRUE(payload.contains("callbackId")) << name;
  }
}

TEST_F(BridgeMethods, DeviceFactsFromTheirSources) {
  app::hybrid::DeviceSources given;
  // The surrounding spaces and the newline are expected to be removed, and the case of the letters
  // kept.
  given.platform_uuid = [] { return std::optional<std::string>("  AbC-123\n"); };
  given.kernel_name = [] { return std::optional<std::string>("Linux"); };
  given.kernel_release = [] { return std::optional<std::string>("6.1.0"); };
  // An empty environment value falls through to the accounts, where the UID 0 entry is passed over
  // and UID 1000 is chosen.
  given.env_user = [] { return std::optional<std::string>(""); };
  given.user_accounts = [] {
    return std::vector<app::hybrid::UserAccount>{{"root", 0, "/bin/sh"}, {"ann", 1000, "/bin/sh"}};
  };
  app::hybrid::DeviceSources::set_for_tests(given);
  EXPECT_EQ(data_of("native::device::hardwareUUID"), "AbC-123");
  EXPECT_EQ(data_of("native::device::osVersion"), "Linux 6.1.0");
  EXPECT_EQ(data_of("native::device::osUsername"), "ann");
}

// Uses the real sources, so it expects to run on a Linux host.
TEST_F(BridgeMethods, SystemOsVersion) {
  const auto version = data_of("native::device::osVersion");
  ASSERT_TRUE(version.is_string()) << version.dump();
  EXPECT_TRUE(version.get<std::string>().starts_with("Linux ")) << version;
}

TEST_F(BridgeMethods, SecureRoundTripAndErrors) {
  const auto cipher = data_of("native::secure::encryptBytes", "[1,2,3,250]");
  ASSERT_TRUE(cipher.is_string());
  // Four plaintext bytes become one 16-byte block once padded.
  EXPECT_EQ(json::parse(cipher.get<std::string>()).size(), 16u);
  EXPECT_EQ(data_of("native::secure::decryptBytes", cipher), "[1,2,3,250]");
  EXPECT_EQ(error_of("native::secure::encryptBytes", "[]"), "Invalid input parameter");
  EXPECT_EQ(error_of("native::secure::decryptBytes", "[]"), "Invalid input parameter");
  // Three bytes are not a whole cipher block, so decryption fails.
  EXPECT_EQ(error_of("native::secure::decryptBytes", "[1,2,3]"), "Cryptographic operation failed");
  EXPECT_NE(error_of("native::secure::decryptBytes", "[256]").find("256"), std::string::npos);
}

TEST_F(BridgeMethods, GuestLoginBodyErrors) {
  // Every field is present, yet the request still fails validation.
  const json request = {{"url", "/g"},     {"method", "POST"}, {"crypto", true},
                        {"header", false}, {"apiV2", true},    {"native", true}};
  EXPECT_EQ(error_of("native::secure::encryptGuestLoginBody", request.dump()),
            "request validation failed");
  auto without = request;
  without.erase("native");
  // With a field removed, the error names the missing field instead.
  EXPECT_NE(error_of("native::secure::encryptGuestLoginBody", without.dump())
                .find("missing field `native`"),
            std::string::npos);
}

}  // namespace
