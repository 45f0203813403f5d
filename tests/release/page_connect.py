#!/usr/bin/python3
"""Presses the connect button of the running application's page, as a user
does, over the web engine's DevTools port, and waits for the page to show
the connection made. Prints what the page shows as one JSON line; exits
non-zero with the reason when the page never came up or did not connect.

    page_connect.py <devtools port> <seconds>
"""
import json
import sys
import time
import urllib.request

import websocket


class Failure(Exception):
    pass


def page_target(port):
    """The DevTools address of the page of the embedded origin, or None."""
    url = f"http://127.0.0.1:{port}/json/list"
    with urllib.request.urlopen(url, timeout=15) as answer:
        targets = json.load(answer)
    for target in targets:
        if target.get("type") == "page" and target.get("url", "").startswith("vorabay://"):
            return target["webSocketDebuggerUrl"]
    return None


class Page:
    def __init__(self, address):
        self.ws = websocket.create_connection(address, timeout=30, suppress_origin=True)
        self.last_id = 0

    def call(self, method, **params):
        self.last_id += 1
        self.ws.send(json.dumps({"id": self.last_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") != self.last_id:
                continue  # an event
            if "error" in message:
                raise Failure(f"{method}: {message['error']}")
            return message["result"]

    def run(self, body):
        """The value of an async function body run in the page."""
        result = self.call("Runtime.evaluate", expression=f"(async () => {{\n{body}\n}})()",
                           awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise Failure("page code threw: " +
                          details.get("exception", {}).get("description", details.get("text", "")))
        return result["result"].get("value")

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)


def wait(what, limit, probe, interval=0.1):
    end = time.monotonic() + limit
    last = None
    while time.monotonic() < end:
        try:
            last = probe()
            if last:
                return last
        except (OSError, websocket.WebSocketException) as e:
            last = e
        time.sleep(interval)
    raise Failure(f"{what}: not within {limit} s (last: {last})")


SHOWN = """
  const s = window.vorabayPage.state();
  return {started: s.started, busy: s.busy, message: s.message,
          label: document.querySelector('#connect-label').textContent,
          pressed: document.querySelector('#connect').getAttribute('aria-pressed')};"""


def main():
    port, limit = int(sys.argv[1]), float(sys.argv[2])
    started = time.monotonic()
    address = wait("the page on the DevTools port", limit, lambda: page_target(port))
    page = Page(address)
    left = lambda: max(1.0, limit - (time.monotonic() - started))
    wait("the page's start", left(),
         lambda: page.run("return typeof window.vorabayPageReady === 'object';"))
    page.run("await window.vorabayPageReady; return true;")
    wait("the page idle", left(), lambda: not page.run("return window.vorabayPage.state().busy;"))
    before = page.run(SHOWN)
    if before["started"]:
        raise Failure(f"the page shows a connection before the click: {before}")
    where = page.run("""
      const button = document.querySelector('#connect');
      button.scrollIntoView({block: 'center'});
      const r = button.getBoundingClientRect();
      return {x: r.left + r.width / 2, y: r.top + r.height / 2};""")
    page.click(where["x"], where["y"])

    def settled():
        shown = page.run(SHOWN)
        if shown["busy"]:
            return None
        if not shown["started"] and shown["message"].startswith("Connect failed"):
            raise Failure(f"the page did not connect: {shown}")
        return shown if shown["started"] else None

    shown = wait("the page connected", left(), settled)
    if shown["label"] != "Connected" or shown["pressed"] != "true":
        raise Failure(f"connected, but the page shows {shown}")
    print(json.dumps(shown))


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"page_connect: {e}", file=sys.stderr)
        sys.exit(1)
