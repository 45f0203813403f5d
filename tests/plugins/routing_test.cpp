// The one road of page commands that both shells take: by plug-in prefix,
// else to the application's handler; and the plug-ins' life around the loop.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/plugins/oauth_listener.hpp"
#include "platform/plugins/sql_access.hpp"
#include "plugin_shell.hpp"

namespace plugins_test {
namespace {

using nlohmann::json;

// Lines are appended from the shell's thread and read from the test thread; the mutex guards both
// sides. read returns a copy, so the caller's list never changes under it.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Logs start and stop to the shared journal and answers every command with its own name, the verb
// after the prefix and the args, so routing can be checked from the answer alone.
class RecordingPlugin : public platform::ShellPlugin {
 public:
  RecordingPlugin(std::string name, std::shared_ptr<Journal> journal)
      : name_(std::move(name)), journal_(std::move(journal)) {}
  std::string name() const override { return name_; }
  void start(platform::AppHandle app) override {
    // The suffix appears only when the shell passes an empty handle; the journals expected below
    // rule that out.
    journal_->add("start " + name_ + (app ? "" : " without shell"));
  }
  void invoke(const std::string& verb, const json& args, platform::InvokeAnswer answer) override {
    answer(json{{"plugin", name_}, {"verb", verb}, {"args", args}});
  }
  void stop() override { journal_->add("stop " + name_); }

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
};

TEST(PluginRouting, CommandsGoToThePluginOfTheirPrefixOrElseToTheApplication) {
  auto journal = std::make_shared<Journal>();
  PluginShell app({std::make_shared<RecordingPlugin>("alpha", journal),
                   std::make_shared<RecordingPlugin>("beta", journal)});
  struct Case {
    const char* command;
    json expected;
  };
  const json args = {{"k", "v"}};
  // Only the text before the first dot picks a plug-in, and it must equal a plug-in's name.
  // beta.x.y keeps x.y as the verb and alpha. gives an empty verb, while alphabet, alph, an empty
  // prefix and a name with no dot all go to the application.
  const Case cases[] = {
      {"alpha.ping", {{"plugin", "alpha"}, {"verb", "ping"}, {"args", args}}},
      {"beta.ping", {{"plugin", "beta"}, {"verb", "ping"}, {"args", args}}},
      {"beta.x.y", {{"plugin", "beta"}, {"verb", "x.y"}, {"args", args}}},
      {"alpha.", {{"plugin", "alpha"}, {"verb", ""}, {"args", args}}},
      {"js_interface", {{"app", "js_interface"}}},
      {"native_callback", {{"app", "native_callback"}}},
      {"gamma.ping", {{"app", "gamma.ping"}}},
      {"alphabet.ping", {{"app", "alphabet.ping"}}},
      {"alph.ping", {{"app", "alph.ping"}}},
      {".ping", {{"app", ".ping"}}},
      {"alpha", {{"app", "alpha"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = app.invoke(c.command, args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST(PluginRouting, ACommandNothingServesGetsAClearError) {
  auto journal = std::make_shared<Journal>();
  // This application handler answers not found, so a command that no plug-in claims ends in that
  // standard error.
  PluginShell app({std::make_shared<RecordingPlugin>("alpha", journal)},
                  [](const std::string& command, const json&, platform::InvokeAnswer answer) {
                    answer(platform::fail(platform::command_not_found(command)));
                  });
  EXPECT_EQ(app.invoke("nope.ping"),
            platform::Result<json>(platform::fail("command nope.ping not found")));
}

TEST(PluginRouting, UnknownCommandsOfTheRealPluginsAreRefusedByName) {
  PluginShell app({std::make_shared<platform::plugins::OAuthListener>(),
                   std::make_shared<platform::plugins::SqlAccess>()});
  // The real plug-ins reject verbs they lack, including an empty one, with the same error text.
  // sql.loadx shows that verbs are matched whole, not by prefix.
  for (const char* command : {"oauth.bogus", "oauth.", "sql.drop", "sql.loadx"}) {
    SCOPED_TRACE(command);
    auto answer = app.invoke(command);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("command ") + command + " not found");
  }
}

TEST(PluginRouting, PluginsStartInOrderBeforeSetUpAndStopInReverseWhenTheLoopEnds) {
  auto journal = std::make_shared<Journal>();
  {
    PluginShell app({std::make_shared<RecordingPlugin>("first", journal),
                     std::make_shared<RecordingPlugin>("second", journal)});
    // The constructor returns only after setup ran, so both plug-ins started, in list order,
    // before setup.
    EXPECT_EQ(journal->read(), (std::vector<std::string>{"start first", "start second"}));
    app.quit();
    // quit stops the plug-ins in reverse order before it returns.
    EXPECT_EQ(journal->read(), (std::vector<std::string>{"start first", "start second",
                                                         "stop second", "stop first"}));
  }
}

}  // namespace
}  // namespace plugins_test
