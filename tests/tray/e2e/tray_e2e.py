#!/usr/bin/python3
"""The tray of the real application as a desktop panel sees it.

Runs inside run_session.sh (own network namespace, D-Bus session and X
display). Starts xfce4-panel with only its system tray (the status-notifier
watcher and host), then the application with the stand-in page and core.
Clicks the icon in the panel as a user does, proves with the bus's own record
of the panel's calls that the panel opened the application's menu, and keeps
screenshots of what it drew; then reads and clicks the exported menu over
D-Bus as the panel does.
"""

import argparse
import collections
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import dbus

WATCHER = "org.kde.StatusNotifierWatcher"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

TEXTS = {
    "en": {
        "top": ["Dashboard", "-", "Tap to connect", "-", "Smart Mode", "Global Mode", "-",
                ">Servers", "Delay Check", "-", "TUN Mode", "-",
                "Upload: 0B/s Download: 0B/s", "-", "Quit"],
        "connected": "Tap to disconnect",
        "servers": ["Auto Match", ">All Servers", ">Streaming", ">Gaming"],
    },
    "zh-TW": {
        "top": ["打開面板", "-", "一鍵連接", "-", "智慧模式", "全局模式", "-", ">選擇線路",
                "延遲測試", "-", "Tun模式", "-", "上傳0B/s 下載0B/s", "-", "退出"],
        "connected": "斷開連接",
        "servers": ["自動匹配", ">所有線路", ">Streaming", ">Gaming"],
    },
}

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def eventually(pred, limit, step=0.2):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


class Panel:
    def __init__(self, source, home):
        conf = os.path.join(home, ".config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(conf, exist_ok=True)
        shutil.copy(os.path.join(source, "tests", "tray", "e2e", "xfce4-panel.xml"), conf)
        self.log = open(os.path.join(home, "panel.log"), "wb")
        self.proc = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Menu:
    """One application's exported menu, read and clicked as a panel does."""

    def __init__(self, bus, service, item_path):
        self.bus = bus
        self.service = service
        self.item = bus.get_object(service, item_path, introspect=False)

    def menu_path(self):
        return str(self.item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=PROPS))

    def _iface(self):
        path = self.menu_path()
        if path in ("", "/", "/NO_DBUSMENU"):
            return None
        return dbus.Interface(self.bus.get_object(self.service, path, introspect=False),
                              MENU_IFACE)

    def layout(self):
        iface = self._iface()
        if iface is None:
            return {"id": 0, "children": []}
        _, root = iface.GetLayout(0, -1, dbus.Array([], signature="s"), timeout=10)
        return self._node(root)

    def _node(self, raw):
        ident, props, children = raw
        node = {"id": int(ident), "children": [self._node(c) for c in children]}
        for key, value in props.items():
            node[str(key)] = value
        return node

    def click(self, path):
        """path: the nodes from the root's child down to the item."""
        iface = self._iface()
        iface.AboutToShow(dbus.Int32(0), timeout=10)
        for node in path[:-1]:
            iface.AboutToShow(dbus.Int32(node["id"]), timeout=10)
        iface.Event(dbus.Int32(path[-1]["id"]), "clicked", dbus.Int32(0, variant_level=1),
                    dbus.UInt32(0), timeout=10)


def label(node):
    if str(node.get("type", "")) == "separator":
        return "-"
    text = str(node.get("label", ""))
    return (">" + text) if node["children"] else text


def labels(node):
    return [label(c) for c in node["children"] if node.get("visible", True)]


def find(node, pred, trail=()):
    for child in node["children"]:
        here = trail + (child,)
        if pred(child):
            return here
        found = find(child, pred, here)
        if found:
            return found
    return None


def by_label(text):
    return lambda n: str(n.get("label", "")) == text


def marked(node):
    return int(node.get("toggle-state", 0)) == 1


def shown(label_text):
    """A dbusmenu label as a client draws it: "__" is one "_", "_x" marks x."""
    out, i = [], 0
    while i < len(label_text):
        c = label_text[i]
        if c == "_" and i + 1 < len(label_text):
            i += 1
            c = label_text[i]
        out.append(c)
        i += 1
    return "".join(out)


def family(pid):
    """pid and every process below it."""
    children = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children[parent].append(int(entry))
    out, todo = set(), [pid]
    while todo:
        p = todo.pop()
        out.add(p)
        todo.extend(children[p])
    return out


def connections_of(bus, pids):
    """The bus names whose connection belongs to one of pids."""
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           introspect=False), "org.freedesktop.DBus")
    names = set()
    for name in daemon.ListNames():
        name = str(name)
        if not name.startswith(":"):
            continue
        try:
            if int(daemon.GetConnectionUnixProcessID(name)) in pids:
                names.add(name)
        except dbus.DBusException:
            pass
    return names


class BusRecord:
    """The bus's own record of the calls to one application's menu and of its
    answers (dbus-monitor), as the messages went, whoever sent them."""

    def __init__(self, home, service):
        self.path = os.path.join(home, "dbus-monitor.log")
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--session",
             f"type='method_call',interface='{MENU_IFACE}',destination='{service}'",
             f"type='method_return',sender='{service}'"],
            stdout=self.out, stderr=subprocess.STDOUT)
        time.sleep(0.5)

    def messages(self):
        """[(kind, sender, destination, path, member, body text)] so far."""
        with open(self.path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        out = []
        head = None
        body = []
        for line in text.splitlines() + ["end"]:
            if line.startswith((" ", "\t")):
                body.append(line.strip())
                continue
            if head:
                out.append(head + ("\n".join(body),))
            head, body = None, []
            m = re.match(r"^method (call|return) .*?sender=(\S+) -> destination=(\S+)"
                         r"(?: serial=\S+)?(?: reply_serial=\S+)?(?: path=([^;]+);"
                         r" interface=[^;]+; member=(\S+))?", line)
            if m:
                head = (m.group(1), m.group(2), m.group(3), m.group(4), m.group(5))
        return out

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def panel_window():
    """The panel's bar: (window, x, y, width, height)."""
    r = subprocess.run(["xdotool", "search", "--classname", "xfce4-panel"],
                       capture_output=True, text=True)
    best = None
    for wid in r.stdout.split():
        g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                           capture_output=True, text=True).stdout
        geo = dict(line.split("=", 1) for line in g.split() if "=" in line)
        try:
            x, y, w, h = (int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            continue
        if w > 100 and 10 < h < 100 and (best is None or w > best[3]):
            best = (wid, x, y, w, h)
    return best


def xdo(*args):
    subprocess.run(["xdotool", *args], check=False)


def screenshot(args, name):
    os.makedirs(args.artefacts, exist_ok=True)
    path = os.path.join(args.artefacts, name)
    r = subprocess.run([args.screenshot, path], capture_output=True, timeout=60)
    return path if r.returncode == 0 and os.path.exists(path) else None


def ids_in(body):
    return [int(n) for n in re.findall(r"int32 (-?\d+)", body)]


def asks_to_show(call, ident):
    """A panel's call that readies the menu `ident` to be drawn: AboutToShow
    of it, or AboutToShowGroup (the batched form) naming it."""
    _kind, _sender, _dest, _path, member, body = call
    if member == "AboutToShow":
        return ids_in(body)[:1] == [ident]
    return member == "AboutToShowGroup" and ident in ids_in(body)


def panel_calls(record, panel_names, menu_path, start):
    names = panel_names()
    return [m for m in record.messages()[start:] if m[0] == "call" and m[1] in names and
            m[3] == menu_path]


def open_from_panel(record, panel_names, menu_path, start, first=True):
    """Right-clicks the panel's icons in turn until the panel asks the
    application's menu for its layout (the first time) or to get its root
    ready to show (later: the panel keeps the layout and follows its updates,
    and readies the root with AboutToShowGroup); gives the panel's calls."""
    panel = eventually(panel_window, 10)
    if panel is None:
        return []
    wid, x, y, _, h = panel
    # With no window manager a shown window may lie over the panel: raise the
    # panel, as a window manager keeps a panel above the windows.
    xdo("windowraise", wid)
    for step in range(0, 8):
        xdo("mousemove", str(x + h // 2 + step * h), str(y + h // 2))
        time.sleep(0.2)
        xdo("click", "3")

        def asked():
            calls = panel_calls(record, panel_names, menu_path, start)
            if first:
                opened = any(m[4] == "GetLayout" for m in calls)
            else:
                opened = any(asks_to_show(m, 0) for m in calls)
            return calls if opened else None

        calls = eventually(asked, 3)
        if calls:
            return calls
        xdo("key", "Escape")
    return []


def app_menu(bus, pid, limit):
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher", introspect=False)
    dbus_daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 introspect=False)

    def lookup():
        items = watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPS)
        for entry in items:
            entry = str(entry)
            service, _, path = entry.partition("/")
            path = "/" + path if path else "/StatusNotifierItem"
            try:
                owner = dbus_daemon.GetConnectionUnixProcessID(
                    service, dbus_interface="org.freedesktop.DBus")
            except dbus.DBusException:
                continue
            if int(owner) != pid:
                continue
            return Menu(bus, service, path)
        return None

    return eventually(lookup, limit, 0.3)


def host_registered(bus):
    try:
        watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher", introspect=False)
        return bool(watcher.Get(WATCHER, "IsStatusNotifierHostRegistered",
                                dbus_interface=PROPS))
    except dbus.DBusException:
        return False


def read_core_config(path):
    values = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r'^(mixed-port|external-controller|secret):\s*"?([^"\n]*)"?', line)
                if m:
                    values[m.group(1)] = m.group(2).strip("'")
    except OSError:
        return None
    return values if len(values) == 3 else None


def listening(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", int(port))) == 0


class Payload(http.server.BaseHTTPRequestHandler):
    body = b"x" * 256 * 1024

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


def node_listeners(source):
    """Every fixture server's port accepts connections, so the delay test measures them."""
    with open(os.path.join(source, "standin", "web", "dist", "data", "servers.json")) as f:
        nodes = json.load(f)["nodes"]
    socks = []
    for n in nodes:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", n["proxy"]["port"]))
        s.listen(64)
        socks.append(s)
    return socks


def start_app(args, home):
    env = {k: v for k, v in os.environ.items()
           if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "HOME", "PATH")}
    env.update({
        "HOME": home,
        "PATH": os.path.join(args.source, "tests", "fakes", "bin") + ":" + os.environ["PATH"],
        "VORABAY_FAKE_STATE": os.path.join(home, "fake-state"),
        "LANG": args.lang,
        "QTWEBENGINE_DISABLE_SANDBOX": "1",
        "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{args.devtools_port}",
        "ASAN_OPTIONS": "detect_leaks=0:new_delete_type_mismatch=0",
    })
    os.makedirs(env["VORABAY_FAKE_STATE"], exist_ok=True)
    data = os.path.join(home, ".local", "share", args.bundle_id)
    os.makedirs(data, exist_ok=True)
    # A silent start keeps the window hidden: the tray's "open_window" brings it.
    with open(os.path.join(data, "setting.yaml"), "w") as f:
        f.write("system_proxy_bypass: ''\nenable_auto_launch: false\n"
                "enable_silent_start: true\nwindow_position:\n  x: null\n  y: null\n")
    out = open(os.path.join(home, "app.log"), "wb")
    return subprocess.Popen([args.app], env=env, stdout=out, stderr=subprocess.STDOUT), data


def visible_windows():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Vorabay"],
                       capture_output=True, text=True)
    return r.stdout.split()


def run(args):
    texts = TEXTS[args.expect]
    home = os.environ["HOME"]
    bus = dbus.SessionBus()
    panel = Panel(args.source, home)
    app = None
    record = None
    try:
        # Qt picks D-Bus or XEmbed once: the host must be there before the application.
        if not check(eventually(lambda: host_registered(bus), 30), "the panel hosts the tray"):
            return
        app_home = os.path.join(home, "app")
        app, data = start_app(args, app_home)
        menu = app_menu(bus, app.pid, 120)
        if not check(menu is not None, "the application's tray item is registered"):
            return
        # The panel reads it once, now: it must name the menu the builds fill.
        menu_path = menu.menu_path()
        check(menu_path not in ("", "/", "/NO_DBUSMENU"),
              f"the item names a menu when it registers: {menu_path}")
        record = BusRecord(home, menu.service)
        # Read again at every use: a plugin may run in a process of its own.
        def panel_names():
            return connections_of(bus, family(panel.proc.pid))

        check(bool(panel_names()), f"the panel's bus connections: {sorted(panel_names())}")
        root = eventually(lambda: (lambda l: l if len(l["children"]) > 3 else None)(menu.layout()),
                          120)
        if not check(root is not None, "the page's server list built the menu"):
            return
        from_panel(args, menu, record, panel_names, menu_path, texts)
        check(labels(root) == texts["top"], f"the menu top to bottom: {labels(root)}")
        quit_item = root["children"][-1]
        shortcut = [[str(k) for k in keys] for keys in quit_item.get("shortcut", [])]
        check(shortcut == [["Control", "Q"]], f"the Quit shortcut: {shortcut}")
        servers = root["children"][7]
        check(labels(servers) == texts["servers"], f"the server list: {labels(servers)}")
        # The marks follow the build, from the page's state: read them as they come.
        check(eventually(lambda: marked(menu.layout()["children"][7]["children"][0]), 30),
              "the automatic server is marked")
        check(eventually(lambda: (lambda r: marked(r["children"][4]) and
                                  not marked(r["children"][5]))(menu.layout()), 30),
              "the rule mode is marked")
        if args.expect != "en":
            second_build(args, menu, record, panel_names, menu_path)
            return finish(menu, app, data, app_home, menu.layout())

        # Connect: the page connects through the core methods.
        root = menu.layout()
        menu.click((root["children"][2],))
        connected = eventually(lambda: labels(menu.layout())[2] == texts["connected"], 60)
        check(connected, "proxy_state connects: the title reads " + labels(menu.layout())[2])
        config = eventually(lambda: read_core_config(os.path.join(data, "clash", "config.yaml")), 30)
        check(config is not None and eventually(lambda: listening(config["mixed-port"]), 30),
              "the main core runs with its mixed port")

        # The delay test through the page (the core knows the servers once connected):
        # every column filled from the page's replies.
        listeners = node_listeners(args.source)
        root = menu.layout()
        menu.click((root["children"][8],))

        def all_delays():
            r = menu.layout()
            group = r["children"][7]["children"][1]
            titles = [str(c.get("label", "")) for c in group["children"]]
            return titles if titles and all(re.match(r"^ *\d+ms *\t", t) for t in titles) else None

        titles = eventually(all_delays, 60)
        check(titles is not None, f"every server shows its delay: {titles or labels(menu.layout()['children'][7]['children'][1])}")
        for s in listeners:
            s.close()

        # A server item makes it the active one on the page and in the core.
        root = menu.layout()
        trail = find(root["children"][7]["children"][2], lambda n: "Aster Bay 02" in str(n.get("label", "")))
        check(trail is not None, "the streaming label lists Aster Bay 02")
        if trail:
            menu.click((root["children"][7], root["children"][7]["children"][2]) + trail)

            def selected():
                r = menu.layout()
                s = r["children"][7]
                item = find(s["children"][2], lambda n: "Aster Bay 02" in str(n.get("label", "")))
                return item and marked(item[-1]) and not marked(s["children"][0])

            check(eventually(selected, 30), "the clicked server is marked, the automatic one not")
            # The main core logs each switch of its proxy group; the application keeps its lines.
            def core_switched():
                log_dir = os.path.join(data, "log")
                for name in os.listdir(log_dir) if os.path.isdir(log_dir) else []:
                    with open(os.path.join(log_dir, name), encoding="utf-8", errors="replace") as f:
                        if "[clash]: " in (text := f.read()) and \
                                "proxy group PROXY now uses Aster Bay 02_1" in text:
                            return True
                return False

            check(eventually(core_switched, 30), "the core's proxy group uses the clicked server")

        # Traffic through the mixed port moves the traffic line.
        if config:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Payload)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            url = f"http://127.0.0.1:{server.server_address[1]}/payload"
            opener = urllib.request.build_opener(
                urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{config['mixed-port']}"}))
            idle = texts["top"][12]

            def traffic_moves():
                try:
                    opener.open(url, timeout=5).read()
                except OSError:
                    pass
                line = labels(menu.layout())[12]
                return line if line != idle and line.startswith("Upload: ") else None

            line = eventually(traffic_moves, 30, 0.1)
            check(line is not None, f"the traffic line follows the bytes: {line}")
            server.shutdown()

        # The global mode.
        root = menu.layout()
        menu.click((root["children"][5],))
        check(eventually(lambda: (lambda r: marked(r["children"][5]) and not marked(r["children"][4]))(menu.layout()), 30),
              "mode_global marks the global mode")

        # The hidden window comes back.
        check(not visible_windows(), "the window starts hidden")
        root = menu.layout()
        menu.click((root["children"][0],))
        check(eventually(visible_windows, 30), "open_window shows the window")
        second_build(args, menu, record, panel_names, menu_path)
        finish(menu, app, data, app_home, menu.layout())
        app = None
    finally:
        if app is not None and app.poll() is None:
            app.kill()
            app.wait()
        panel.stop()
        if record is not None:
            record.stop()
        if failures:
            for name in ("app/app.log", "panel.log"):
                path = os.path.join(home, name)
                if os.path.exists(path):
                    print(f"--- {name} (tail)")
                    with open(path, "rb") as f:
                        print(f.read()[-4000:].decode("utf-8", "replace"))


def from_panel(args, menu, record, panel_names, menu_path, texts):
    """A user's right click on the icon: the panel itself asks the
    application's menu for its entries, and draws them."""
    calls = open_from_panel(record, panel_names, menu_path, 0)
    check(bool(calls), "a right click in the panel makes the panel ask the application's menu: "
          + ", ".join(sorted({f"{m[1]} {m[4]}" for m in calls})))
    time.sleep(1)
    shot = screenshot(args, "menu.png")
    check(shot is not None, f"the panel's menu kept as {shot}")
    xdo("key", "Escape")
    time.sleep(0.3)
    check(labels(menu.layout()) == texts["top"], "the menu the panel opened is the page's")


# A second server list, with the marks of both menus in its names.
NEW_LIST = r"""
  const view = window.vorabayPage.serverView();
  const nodes = view.labels.flatMap((l) => l.filters.flatMap((f) => f.nodes));
  const node = (i, name) => ({...nodes[i], displayName: name, proxyName: 'new_' + i,
                              nodeClass: 0, status: 2, delay: null});
  const labels = [
    {code: 'rd', name: 'R&D_Labels',
     filters: [{id: 1, name: 'f', nodes: [node(0, 'Tom & Jerry_1'), node(1, '__x')]}]},
    {code: 'ab', name: 'A&&B__C',
     filters: [{id: 2, name: 'f', nodes: [node(2, 'R&D_1'), node(3, 'x&&y__z')]}]},
  ];
  await window.vorabayPage.callNative('native::event::server::changed',
                                      JSON.stringify({...view, labels}));
  return labels.length;
"""
NEW_GROUPS = ["R&D_Labels", "A&&B__C"]
NEW_NAMES = [["Tom & Jerry_1", "__x"], ["R&D_1", "x&&y__z"]]


def page_eval(args, body):
    r = subprocess.run([args.node, os.path.join(args.source, "tests", "tray", "e2e",
                                                "page_eval.mjs"),
                        args.node_dir, str(args.devtools_port), body],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        print(r.stdout + r.stderr, flush=True)
        return None
    return json.loads(r.stdout.strip().splitlines()[-1])


def second_build(args, menu, record, panel_names, menu_path):
    """The page sends a new server list: the panel shows it, not the old one."""
    sent = len(record.messages())
    if not check(page_eval(args, NEW_LIST) == 2, "the page sends a new server list"):
        return

    def groups():
        servers = menu.layout()["children"][7]
        return servers if [shown(t) for t in labels(servers)][1:] == \
            [">" + g for g in NEW_GROUPS] else None

    servers = eventually(groups, 30)
    check(servers is not None, "the new list is built: "
          + str([shown(t) for t in labels(menu.layout()["children"][7])]))
    if servers is None:
        return
    names = [[shown(str(c.get("label", ""))).split("\t", 1)[-1] for c in group["children"]]
             for group in servers["children"][1:]]
    check(names == NEW_NAMES, f"server names reach a menu client unchanged: {names}")
    start = len(record.messages())
    calls = open_from_panel(record, panel_names, menu_path, start, first=False)
    check(bool(calls), "a second right click opens the panel's menu again: "
          + ", ".join(sorted({f"{m[1]} {m[4]}" for m in calls})))
    if not calls:
        return
    # Down to "Servers", into it, down to the first label, into it: the
    # panel readies each submenu it draws, by the ids of the new build.
    new_label = servers["children"][1]["id"]
    for key in ["Down"] * 5 + ["Right", "Down", "Right"]:
        xdo("key", key)
        time.sleep(0.3)

    def opened_new_label():
        calls = panel_calls(record, panel_names, menu_path, start)
        return calls if any(asks_to_show(m, new_label) for m in calls) else None

    calls = eventually(opened_new_label, 10)
    check(calls is not None, f"the panel draws the new label {NEW_GROUPS[0]} (id {new_label}): "
          + ", ".join(f"{m[4]}({' '.join(map(str, ids_in(m[5])))})"
                      for m in calls or panel_calls(record, panel_names, menu_path, start)))

    def panel_read_new():
        names = panel_names()
        return any(kind == "return" and dest in names and "Jerry__1" in body
                   for kind, _sender, dest, _path, _member, body in record.messages()[sent:])

    check(eventually(panel_read_new, 10),
          "the panel reads the new names from the application's menu")
    time.sleep(1)
    shot = screenshot(args, "new-list.png")
    check(shot is not None, f"the panel's menu with the new list kept as {shot}")
    xdo("key", "Escape")
    xdo("key", "Escape")
    xdo("key", "Escape")


def finish(menu, app, data, home, root):
    menu.click((root["children"][-1],))
    try:
        code = app.wait(60)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, f"quit ends the application with status 0 (got {code})")
    enabled = os.path.join(home, "fake-state", "proxy", "Wi-Fi", "webproxy.enabled")
    if os.path.exists(enabled):
        with open(enabled) as f:
            check(f.read().strip() == "No", "the system proxy is cleared")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--app", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--bundle-id", default="net.vorabay.desktop")
    p.add_argument("--lang", default="en_US.UTF-8")
    p.add_argument("--expect", default="en", choices=sorted(TEXTS))
    p.add_argument("--screenshot", required=True, help="the screen grabber")
    p.add_argument("--artefacts", required=True, help="where the screenshots are kept")
    p.add_argument("--node", required=True)
    p.add_argument("--node-dir", required=True, help="the folder of cdp.mjs")
    args = p.parse_args()
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        args.devtools_port = s.getsockname()[1]
    run(args)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("all checks passed", flush=True)


if __name__ == "__main__":
    main()
