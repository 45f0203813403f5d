// Building and installing the tray menu for 1,000 servers in three labels,
// with the page's 1,000 delay replies answered, in the real Qt tray; against
// the floor of the same QMenu built directly with Qt. Then the cost of one
// traffic-line redraw against a bare QAction::setText. Prints medians and ratios.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle.hpp"
#include "core/hybrid/js_call.hpp"
#include "core/hybrid/wrapper.hpp"
#include "core/tray/menu.hpp"
#include "core/tray/proxy_menu.hpp"
#include "core/tray/title.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/qt/main_thread.hpp"
#include "platform/qt/qt_tray.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNodes = 1000;
// Enough rounds for steady medians on a loaded machine.
constexpr int kRounds = 201;

// The headless shell with the real Qt tray, and the page's delay calls kept
// to be answered. Everything runs on this one thread, the Qt main thread.
class TrayShell : public platform::headless::HeadlessShell {
 public:
  TrayShell() : HeadlessShell({}, {}) {
    main_ = std::make_shared<platform::qt::MainThread>();
    tray_ = std::make_unique<platform::qt::Tray>(QString(), nullptr);
  }
  app::Result<> emit_all(const std::string&, const std::string& payload) override {
    take_id(payload);
    return {};
  }
  app::Result<> emit_all_each(const std::string&,
                              std::span<const std::string_view> payloads) override {
    for (auto payload : payloads) take_id(payload);
    return {};
  }
  app::Result<> tray_set_menu(std::vector<platform::MenuEntry> menu) override {
    tray_->set_menu(std::move(menu));
    return {};
  }
  std::shared_ptr<platform::TrayItem> tray_item(const std::string& id) override {
    if (tray_->find(id) == nullptr) return nullptr;
    return std::make_shared<platform::qt::QtTrayItem>(id, QPointer(tray_.get()), main_);
  }
  // As the Qt shell does them on its main thread.
  app::Result<bool> tray_set_item_title(const std::string& id, std::string_view title) override {
    return main_->run([&]() -> app::Result<bool> { return tray_->set_title(id, title); });
  }
  app::Result<bool> tray_set_item_selected(const std::string& id, bool selected) override {
    return main_->run([&]() -> app::Result<bool> { return tray_->set_selected(id, selected); });
  }
  bool on_main_thread() const override { return true; }

  std::vector<std::uint64_t> take_calls() { return std::exchange(calls_, {}); }

 private:
  // {"callbackId":N,...}: the id is all the page's answer needs.
  void take_id(std::string_view payload) {
    std::uint64_t id = 0;
    std::from_chars(payload.data() + 14, payload.data() + payload.size(), id);
    calls_.push_back(id);
  }

  std::shared_ptr<platform::qt::MainThread> main_;
  std::unique_ptr<platform::qt::Tray> tray_;
  std::vector<std::uint64_t> calls_;
};

std::vector<app::core::hybrid::Label> labels() {
  std::vector<app::core::hybrid::Label> out;
  const char* codes[] = {"none", "stream", "game"};
  int n = 0;
  for (int l = 0; l < 3; ++l) {
    app::core::hybrid::Label label{codes[l], codes[l], std::nullopt, std::nullopt, {}};
    label.filters.push_back({l, "filter", {}});
    const int count = l == 0 ? 334 : 333;
    for (int i = 0; i < count; ++i, ++n) {
      app::core::hybrid::Node node;
      node.display_name = "Server " + std::to_string(n);
      node.proxy_name = "server_" + std::to_string(n);
      node.node_class = static_cast<app::core::hybrid::NodeClass>(n % 3);
      node.status = static_cast<app::core::hybrid::NodeStatus>(n % 3);
      label.filters.back().nodes.push_back(std::move(node));
    }
    out.push_back(std::move(label));
  }
  return out;
}

// Replies the bridge's share ran, so none is optimised away.
std::size_t bridge_replies = 0;

void benchmark_sink(const app::core::hybrid::MethodOutcome& outcome) {
  if (outcome) ++bridge_replies;
}

// The previous build's release, which runs once the event loop is back.
Clock::duration flush_deletes() {
  const auto start = Clock::now();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return Clock::now() - start;
}

// The build with its page calls alone, before the replies.
std::vector<Clock::duration> build_part;

double median_ms(std::vector<Clock::duration> d) {
  std::sort(d.begin(), d.end());
  return std::chrono::duration<double, std::milli>(d[d.size() / 2]).count();
}

// The tray's road: model, install, one page call per node, and every reply.
Clock::duration tray_round(TrayShell& shell, const std::vector<app::core::hybrid::Label>& servers) {
  const auto start = Clock::now();
  app::core::tray::build_tray_menu(servers);
  build_part.push_back(Clock::now() - start);
  std::int64_t delay = 1;
  for (auto id : shell.take_calls()) {
    app::core::hybrid::DataWrapper reply;
    reply.callback_id = id;
    reply.data = nlohmann::json(static_cast<double>(delay++ % 900));
    app::core::hybrid::complete_js_call(std::move(reply));
  }
  return Clock::now() - start;
}

void add_items(QMenu* menu, const app::core::tray::TrayServerGroup& group, int& delay) {
  for (const auto& item : group.items) {
    // The node, its delay and its mark, as the title needs them.
    const app::core::tray::TrayServerItem copy{item.node, delay++ % 900, false, {}};
    QAction* action =
        menu->addAction(QString::fromStdString(app::core::tray::server_item_title(copy)));
    platform::qt::set_item_selected(action, false);
  }
}

// The floor: the finished menu built directly, titles already final.
Clock::duration floor_round(QSystemTrayIcon& icon, QMenu*& previous,
                            const std::vector<app::core::tray::TrayServerGroup>& groups) {
  const auto start = Clock::now();
  auto* menu = new QMenu();
  for (const char* title :
       {"Dashboard", "-", "Tap to connect", "-", "Smart Mode", "Global Mode", "-"}) {
    if (title[0] == '-') {
      menu->addSeparator();
    } else {
      platform::qt::set_item_selected(menu->addAction(title), false);
    }
  }
  QMenu* servers = menu->addMenu("Servers");
  servers->addAction("Auto Match");
  int delay = 1;
  for (const auto& group : groups)
    add_items(servers->addMenu(QString::fromStdString(group.title)), group, delay);
  menu->addAction("Delay Check");
  menu->addSeparator();
  menu->addAction("TUN Mode");
  menu->addSeparator();
  menu->addAction("Upload: 0B/s Download: 0B/s");
  menu->addSeparator();
  menu->addAction("Quit")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  icon.setContextMenu(menu);
  if (previous) previous->deleteLater();
  previous = menu;
  return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  TrayShell shell;
  app::Handle::store(platform::AppHandle(&shell));
  const auto servers = labels();
  const auto groups = app::core::tray::server_groups(servers, "");

  QSystemTrayIcon icon;
  QMenu* previous = nullptr;
  std::vector<Clock::duration> tray, floor, tray_release, floor_release;
  // "tray" or "floor", with a count of rounds: that side alone, for a profiler.
  if (argc >= 2) {
    const std::string side = argv[1];
    const int rounds = argc >= 3 ? std::atoi(argv[2]) : 300;
    std::vector<Clock::duration> alone;
    for (int i = 0; i < rounds; ++i) {
      alone.push_back(side == "tray" ? tray_round(shell, servers)
                                     : floor_round(icon, previous, groups));
      flush_deletes();
    }
    if (rounds > 0) std::printf("%s alone: %.2f ms\n", side.c_str(), median_ms(alone));
    return 0;
  }
  // Interleaved, so both see the same machine.
  for (int i = 0; i < kRounds + 2; ++i) {
    auto t = tray_round(shell, servers);
    auto tr = flush_deletes();
    auto f = floor_round(icon, previous, groups);
    auto fr = flush_deletes();
    if (i < 2) build_part.clear();
    if (i >= 2) {
      tray.push_back(t);
      floor.push_back(f);
      tray_release.push_back(tr);
      floor_release.push_back(fr);
    }
  }
  // The bridge's share: the same 1,000 page calls and replies without a tray.
  std::vector<Clock::duration> bridge;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    for (const auto& group : groups) {
      for (const auto& item : group.items) {
        app::core::hybrid::call_js_method(
            "app::core::getNodeDelay", app::core::hybrid::HybridValue::string(item.node.proxy_name),
            [](app::core::hybrid::MethodOutcome outcome) { benchmark_sink(outcome); });
      }
    }
    for (auto id : shell.take_calls()) {
      app::core::hybrid::DataWrapper reply;
      reply.callback_id = id;
      reply.data = nlohmann::json(42.0);
      app::core::hybrid::complete_js_call(std::move(reply));
    }
    bridge.push_back(Clock::now() - start);
  }
  if (bridge_replies != static_cast<std::size_t>(kRounds) * kNodes) std::printf("replies lost\n");
  // The model alone and the model's install alone.
  std::vector<Clock::duration> model, install;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    auto built = app::core::tray::server_groups(servers, "");
    auto entries = app::core::tray::menu_model(app::core::tray::server_entries(built, ""), {});
    model.push_back(Clock::now() - start);
    start = Clock::now();
    (void)shell.tray_set_menu(std::move(entries));
    install.push_back(Clock::now() - start);
    flush_deletes();
  }
  std::printf("  model %.2f ms, install %.2f ms\n", median_ms(model), median_ms(install));
  const double t = median_ms(tray), f = median_ms(floor);
  std::printf(
      "menu of %d servers in 3 labels, %d delay replies: tray %.2f ms, QMenu floor %.2f ms, "
      "ratio %.2f (goal: at most 1.5)\n",
      kNodes, kNodes, t, f, t / f);
  // Each tray round beside the floor round run right after it, so a slow
  // stretch of the machine weighs on both sides of the same ratio.
  std::vector<double> pairs;
  for (std::size_t i = 0; i < tray.size(); ++i) {
    pairs.push_back(std::chrono::duration<double>(tray[i]).count() /
                    std::chrono::duration<double>(floor[i]).count());
  }
  std::sort(pairs.begin(), pairs.end());
  std::printf("  median of the %zu per-round ratios: %.2f\n", pairs.size(),
              pairs[pairs.size() / 2]);
  std::printf("  of which the build with its %d page calls: %.2f ms\n", kNodes,
              median_ms(build_part));
  // Not in the rounds: the release of the build before, on the event loop.
  std::printf("  release of the previous menu afterwards: tray %.2f ms, QMenu floor %.2f ms\n",
              median_ms(tray_release), median_ms(floor_release));
  std::printf(
      "  the bridge's share, %d page calls and replies alone: %.2f ms; "
      "tray without it %.2f ms, ratio %.2f\n",
      kNodes, median_ms(bridge), t - median_ms(bridge), (t - median_ms(bridge)) / f);

  // One traffic-line redraw, against setText on the same kind of action.
  constexpr int kRedraws = 20000;
  QAction* bare = previous->addAction("Upload: 0B/s Download: 0B/s");
  auto start = Clock::now();
  for (int i = 0; i < kRedraws; ++i) {
    app::core::tray::update_traffic({static_cast<std::uint64_t>(i) * 1536, 1048576});
  }
  const double redraw =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRedraws;
  start = Clock::now();
  for (int i = 0; i < kRedraws; ++i) {
    bare->setText(QString::fromStdString(
        app::core::tray::traffic_line({static_cast<std::uint64_t>(i) * 1536, 1048576})));
  }
  const double bare_redraw =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRedraws;
  std::printf(
      "traffic-line redraw: tray %.2f us, bare setText with the same text %.2f us, ratio %.2f\n",
      redraw, bare_redraw, redraw / bare_redraw);
  return 0;
}
