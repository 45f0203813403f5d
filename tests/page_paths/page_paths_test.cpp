// Paths the page names reach the file system whole or not at all: a NUL byte
// is refused before anything is touched, and a file read for a job that
// wants a file never blocks on a FIFO, never streams a device, and never
// holds more than the job's bound.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge_harness.hpp"
#include "clash/config/manager/rule_file.hpp"
#include "hybrid/registry.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class PagePaths : public test::Bridge {
 protected:
  void SetUp() override {
    test::Bridge::SetUp();
    app::hybrid::register_bridge_names();
    char pattern[] = "/tmp/page-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    test::Bridge::TearDown();
  }

  // Sends the call and waits for its "js_callback"; progress events between
  // are skipped.
  json call(const std::string& name, const json& param) {
    const int id = ++next_id_;
    json wrapper = {{"callbackId", id}, {"name", name}, {"param", param}};
    EXPECT_TRUE(js_interface(wrapper.dump()));
    const std::string head = "js_callback ";
    for (std::size_t want = 1;; ++want) {
      const auto seen = wait_for_events(want);
      if (seen.size() < want) return json("no answer");
      for (const auto& e : seen) {
        if (!e.starts_with(head)) continue;
        auto payload = json::parse(e.substr(head.size()));
        if (payload["callbackId"] == id) return payload;
      }
    }
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  int next_id_ = 0;
};

// The file named before the NUL exists and holds something: whatever the
// call would have done to it, it must be left as it was.
TEST_F(PagePaths, NulBytesAreRefusedWhereverThePageNamesAPath) {
  const auto victim = dir_ / "victim";
  std::ofstream(victim) << "keep me";
  const std::string cut = victim.string() + std::string(1, '\0');
  const auto record = [](json fields) { return fields.dump(); };
  const std::string url = "http://127.0.0.1:9/x";
  struct Case {
    std::string name;
    json param;
    std::string error;
  } cases[] = {
      {"native::core::log::zipLogs", cut + ".zip", "path holds a NUL byte"},
      {"native::clash::config::isRuleValid", cut + "rules.yaml", "path holds a NUL byte"},
      {"native::clash::config::updateConfig",
       record({{"route", 0},
               {"enableTun", false},
               {"enhancedMode", ""},
               {"apiServers", json::array()},
               {"rulePath", cut}}),
       "rulePath holds a NUL byte"},
      {"native::core::http::download", record({{"url", url}, {"path", cut + "y.bin"}}),
       "path holds a NUL byte"},
      {"native::core::http::download",
       record({{"url", url + std::string(1, '\0') + "z"}, {"path", (dir_ / "d.bin").string()}}),
       "url holds a NUL byte"},
      {"native::core::http::uploadOSS",
       record({{"path", cut + "src"}, {"url", url}, {"token", "t"}, {"key", "k"}}),
       "path holds a NUL byte"},
      {"native::core::http::uploadOSS",
       record({{"path", victim.string()},
               {"url", url},
               {"token", "t"},
               {"key", "k" + std::string(1, '\0')}}),
       "key holds a NUL byte"},
      {"native::core::http::uploadServer",
       record({{"url", url}, {"path", cut + "src"}, {"fileName", "f"}, {"contentType", "c"}}),
       "path holds a NUL byte"},
      {"native::core::http::uploadServer",
       record({{"url", url},
               {"path", victim.string()},
               {"fileName", "f" + std::string(1, '\0') + "g"},
               {"contentType", "c"}}),
       "fileName holds a NUL byte"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.name, c.param);
    EXPECT_EQ(answer.value("error", ""), c.error) << c.name << " " << answer.dump();
  }
  EXPECT_EQ(read(victim), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "nothing was created beside the victim";
  for (const auto& e : events()) EXPECT_THAT(e, ::testing::Not(StartsWith("js_progress")));
}

// More FIFOs than the blocking threads: each is answered at once, and calls
// after them still run.
TEST_F(PagePaths, RuleFileThatIsNoRegularFileIsRefusedWithoutBlocking) {
  std::vector<std::string> fifos;
  for (int i = 0; i < 12; ++i) {
    fifos.push_back((dir_ / ("fifo" + std::to_string(i))).string());
    ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
  }
  for (const auto& fifo : fifos) {
    EXPECT_EQ(call("native::clash::config::isRuleValid", fifo).value("error", ""),
              fifo + " is not a file");
  }
  const std::string others[] = {"/dev/zero", "/dev/null", dir_.string()};
  for (const auto& path : others) {
    EXPECT_EQ(call("native::clash::config::isRuleValid", path).value("error", ""),
              path + " is not a file");
  }
  const auto source = R"({"url":"http://127.0.0.1:9/x","path":")" + fifos[0] +
                      R"(","fileName":"f","contentType":"c"})";
  EXPECT_EQ(call("native::core::http::uploadServer", source).value("error", ""),
            fifos[0] + " is not a file");

  const auto rules = dir_ / "rules.yaml";
  std::ofstream(rules) << "rules:\n- MATCH,DIRECT\n";
  const auto valid = call("native::clash::config::isRuleValid", rules.string());
  EXPECT_EQ(valid, json({{"callbackId", next_id_}, {"data", true}}));
}

TEST_F(PagePaths, RuleFileLargerThanItsBoundIsRefusedBeforeItIsRead) {
  const auto huge = dir_ / "huge.yaml";
  // Sparse: 3 GB that take no room.
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
    ::close(fd);
  }
  const auto bound = std::to_string(app::clash::config::manager::kRuleFileLimit);
  EXPECT_EQ(call("native::clash::config::isRuleValid", huge.string()).value("error", ""),
            huge.string() + " is larger than " + bound + " bytes");

  // Right at the bound it is read; its text decides.
  const auto full = dir_ / "full.yaml";
  {
    const std::string head = "rules:\n- MATCH,DIRECT\n#";
    std::ofstream out(full, std::ios::binary);
    out << head << std::string(app::clash::config::manager::kRuleFileLimit - head.size(), '#');
  }
  ASSERT_EQ(fs::file_size(full), app::clash::config::manager::kRuleFileLimit);
  EXPECT_EQ(call("native::clash::config::isRuleValid", full.string()).value("data", false), true);
}

}  // namespace
