// Runs one check against the embedded page of a running application and
// prints what it saw as one line "RESULT <json>"; the test judges it.
//   node drive.mjs <devtools port> <check> <output folder> <home folder>
import {createHash} from 'node:crypto';
import {writeFileSync} from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import {connectPage} from './cdp.mjs';

const [portText, check, outDir, homeDir] = process.argv.slice(2);
const port = Number(portText);

// Page code: one call through the page's bridge module, as {data} or {error}.
const CALL = `
  const call = async (name, param) => {
    try {
      const data = await window.vorabayPage.callNative(name, param);
      return {name, data: data === undefined ? null : data, absent: data === undefined};
    } catch (e) {
      return {name, error: e.message};
    }
  };`;

// Page code: every bridge event from now on, in arrival order.
const RECORD = `
  const seen = [];
  const stops = [];
  for (const event of ['js_callback', 'js_progress', 'native_interface']) {
    stops.push(await window.vorabayShell.listen(event, (payload) => seen.push({event, payload})));
  }
  const stopRecording = () => stops.forEach((stop) => stop());
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));`;

// Page code: presses #connect and waits until the page has the wanted
// connection state (or gave up with a message).
const toggle = (wanted) => `
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const state = () => window.vorabayPage.state();
  const until = async (pred, ms) => {
    const end = Date.now() + ms;
    while (Date.now() < end) { if (pred()) return true; await settle(20); }
    return false;
  };
  await until(() => !state().busy, 60000);
  const before = state();
  if (before.started !== ${!wanted}) return {refused: 'already in that state', state: before};
  document.querySelector('#connect').click();
  await until(() => state().busy, 5000);
  const settled = await until(() => !state().busy, 100000);
  return {settled, started: state().started, message: state().message,
          pressed: document.querySelector('#connect').getAttribute('aria-pressed'),
          label: document.querySelector('#connect-label').textContent, state: state()};`;

const checks = {
  async page_call(page) {
    return page.run(`${CALL}
      return [
        await call('native::event::clash::modeChanged', 'global'),
        await call('native::event::clash::modeChanged', 'rule'),
        await call('native::event::clash::startedChanged', 'yes'),
        await call('native::event::clash::startedChanged'),
        await call('native::event::server::activeChanged'),
        await call('native::event::clash::modeChanged', 'Global'),
        await call('native::event::clash::modeChanged', 12),
        await call('Native::event::clash::modeChanged', 'rule'),
        await call('native::event::server::changed', JSON.stringify(window.vorabayPage.serverView())),
        await call('native::event::server::changed', '{"labels":[{"code":"none","name":"All","filters":[{"id":0,"name":"All","nodes":[{"displayName":"x","proxyName":"x_0","nodeClass":3,"status":2}]}]}]}'),
        await call('native::core::system::currentTimeMillis'),
      ];`).then((calls) => ({calls, now: Date.now()}));
  },

  async native_call(page) {
    return page.run(`${CALL}
      const before = window.vorabayPage.answeredNativeCalls().length;
      const created = await call('native::event::app::created');
      if (created.error !== undefined) return {created};
      const wanted = ['app::clash::state::isClashStarted', 'app::clash::feat::getMode',
                      'app::server::getServers', 'app::server::getActiveServer',
                      'app::clash::getEnableTun'];
      const until = Date.now() + 20000;
      let fresh = [];
      while (Date.now() < until) {
        fresh = window.vorabayPage.answeredNativeCalls().slice(before);
        const done = wanted.every((name) =>
          fresh.some((entry) => entry.name === name && entry.accepted !== null));
        if (done) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return {created, answered: fresh, state: window.vorabayPage.state(),
              servers: JSON.stringify(window.vorabayPage.serverView())};`);
  },

  async deferred_progress(page) {
    // A slow local download: its progress is reported while the body arrives.
    const chunk = Buffer.alloc(256 * 1024, 7);
    const chunks = 4;
    const body = Buffer.concat(Array(chunks).fill(chunk));
    const server = http.createServer(async (req, res) => {
      res.writeHead(200, {'content-type': 'application/octet-stream', 'content-length': body.length});
      for (let i = 0; i < chunks; i++) {
        res.write(chunk);
        await new Promise((resolve) => setTimeout(resolve, 60));
      }
      res.end();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}/e2e.bin`;
    const target = path.join(homeDir, 'downloads', 'e2e.bin');
    try {
      const out = await page.run(`${RECORD}
        const id = 800001;
        const wrapper = {callbackId: id, name: 'native::core::http::download',
                         param: JSON.stringify({url: ${JSON.stringify(url)}, path: ${JSON.stringify(target)}})};
        let invoke;
        try {
          invoke = {answer: await window.vorabayShell.invoke('js_interface', {wrapper: JSON.stringify(wrapper)})};
        } catch (e) {
          invoke = {rejected: String(e)};
        }
        const until = Date.now() + 30000;
        const mine = () => seen.filter((s) => s.event !== 'native_interface')
                               .map((s) => ({event: s.event, ...JSON.parse(s.payload)}))
                               .filter((m) => m.callbackId === id);
        while (Date.now() < until && !mine().some((m) => m.event === 'js_callback')) await settle(20);
        stopRecording();
        return {invoke, events: mine()};`);
      return {...out, sha256: createHash('sha256').update(body).digest('hex'), size: body.length};
    } finally {
      server.close();
    }
  },

  async reload_answer(page) {
    // A slow delay test asked by one document (the core's probe waits on a
    // local server); the page reloads before it ends, and the new document's
    // own call carries the same id.
    const server = http.createServer((req, res) => {
      setTimeout(() => {
        res.writeHead(204);
        res.end();
      }, 3000);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}/generate_204`;
    const id = 800101;
    try {
      const asked = await page.run(`
        const wrapper = {callbackId: ${id}, name: 'native::core::net::delayTest',
                         param: JSON.stringify({name: 'DIRECT', url: ${JSON.stringify(url)}, timeout: 8000})};
        await window.vorabayShell.invoke('js_interface', {wrapper: JSON.stringify(wrapper)});
        setTimeout(() => location.reload(), 200);
        return true;`);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await page.ready();
      const out = await page.run(`${RECORD}
        const wrapper = {callbackId: ${id}, name: 'native::core::system::currentTimeMillis'};
        await window.vorabayShell.invoke('js_interface', {wrapper: JSON.stringify(wrapper)});
        await settle(5000);
        stopRecording();
        return seen.filter((s) => s.event !== 'native_interface')
                   .map((s) => ({event: s.event, ...JSON.parse(s.payload)}))
                   .filter((m) => m.callbackId === ${id});`, {timeoutMs: 30000});
      return {asked, events: out};
    } finally {
      server.close();
    }
  },

  // Download and both uploads through the page's bridge module against a
  // local server; each call's progress values and its answer.
  async transfers(page) {
    const body = Buffer.alloc(300 * 1024 + 11);
    for (let i = 0; i < body.length; i++) body[i] = (i * 31 + 7) & 0xff;
    const received = [];
    const server = http.createServer((req, res) => {
      const parts = [];
      req.on('data', (c) => parts.push(c));
      req.on('end', () => {
        const got = Buffer.concat(parts);
        if (req.method === 'GET') {
          res.writeHead(200, {'content-length': body.length});
          res.end(body);
          return;
        }
        received.push({url: req.url, contentType: req.headers['content-type'] || '',
                       chunked: req.headers['transfer-encoding'] === 'chunked',
                       holdsFile: got.indexOf(body) >= 0,
                       sha256: createHash('sha256').update(got).digest('hex')});
        res.writeHead(req.url.startsWith('/oss') ? 500 : 200, {'content-type': 'application/json'});
        res.end(req.url.startsWith('/oss') ? '{"key":"kk","extra":1,"hash":"hh"}' : '');
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    const target = path.join(homeDir, 'transfers', 'file.bin');
    const calls = [
      ['native::core::http::download', {url: `${base}/file.bin`, path: target}],
      ['native::core::http::uploadOSS', {path: target, url: `${base}/oss`, token: 't', key: 'k'}],
      ['native::core::http::uploadServer',
       {url: `${base}/up/`, path: target, fileName: 'a b.bin', contentType: 'application/x-test'}],
    ];
    try {
      const out = await page.run(`
        const results = [];
        for (const [name, param] of ${JSON.stringify(calls)}) {
          const progress = [];
          try {
            const data = await window.vorabayPage.callNative(name, JSON.stringify(param),
                {onProgress: (p) => progress.push(JSON.parse(p))});
            results.push({name, data, progress});
          } catch (e) {
            results.push({name, error: e.message, progress});
          }
        }
        return {results};`, {timeoutMs: 60000});
      return {...out, received, size: body.length,
              sha256: createHash('sha256').update(body).digest('hex')};
    } finally {
      server.close();
    }
  },

  async garbage(page) {
    return page.run(`${RECORD}${CALL}
      const big = 'x'.repeat(1 << 20);
      const cases = [
        ['js_interface', {wrapper: '{'}],
        ['js_interface', {wrapper: '[900001, "native::event::clash::modeChanged"]'}],
        ['js_interface', {wrapper: '{"callbackId": -1, "name": "native::event::clash::modeChanged"}'}],
        ['js_interface', {wrapper: '{"callbackId": 1.5, "name": "native::event::clash::modeChanged"}'}],
        ['js_interface', {wrapper: '{"callbackId": 18446744073709551616, "name": "native::event::clash::modeChanged"}'}],
        ['js_interface', {wrapper: '{"callbackId": 900002, "name": "a", "name": "b"}'}],
        ['js_interface', {wrapper: '{"callbackId": 900003, "name": "native::event::clash::modeChanged"} tail'}],
        ['js_interface', {wrapper: '{"name": "native::event::clash::modeChanged"}'}],
        ['js_interface', {wrapper: '{"callbackId": "900004", "name": "native::event::clash::modeChanged"}'}],
        ['js_interface', {wrapper: '\\ud800'}],
        ['js_interface', {wrapper: big}],
        ['js_interface', {wrapper: 42}],
        ['js_interface', {wrapper: null}],
        ['js_interface', {}],
        ['native_callback', {wrapper: '{"data": 1}'}],
        ['native_callback', {wrapper: '[1, 2]'}],
        ['native_callback', {wrapper: 'null'}],
        ['js_interfacex', {wrapper: '{"callbackId": 900005, "name": "native::event::clash::modeChanged"}'}],
      ];
      const outcomes = [];
      for (const [command, args] of cases) {
        const shown = JSON.stringify(args).slice(0, 120);
        try {
          const answer = await window.vorabayShell.invoke(command, args);
          outcomes.push({command, args: shown, answered: true, answer});
        } catch (e) {
          outcomes.push({command, args: shown, answered: false, error: String(e).slice(0, 300)});
        }
      }
      // Readable wrappers whose call cannot go on are answered by an event.
      const answeredByEvent = [];
      for (const wrapper of [
        {callbackId: 900010, name: 'native::event::clash::modeChanged', param: [1]},
        {callbackId: 900011, name: 'native::event::clash::modeChanged', param: {mode: 'rule'}},
        {callbackId: 900012, name: 'native::no::such::method'},
        {callbackId: 900013, name: 'native::event::clash::modeChanged', param: 'rule', extra: true},
      ]) {
        answeredByEvent.push(await window.vorabayShell.invoke('js_interface', {wrapper: JSON.stringify(wrapper)})
          .then((answer) => ({answer}), (e) => ({rejected: String(e)})));
      }
      // An answer for a native call that nobody waits for changes nothing.
      const stray = await window.vorabayShell.invoke('native_callback',
          {wrapper: JSON.stringify({callbackId: 987654321, data: 1})}).then((a) => ({answer: a}), (e) => ({rejected: String(e)}));
      await settle(300);
      const after = await call('native::event::clash::modeChanged', 'rule');
      await settle(100);
      stopRecording();
      const events = seen.filter((s) => s.event === 'js_callback').map((s) => JSON.parse(s.payload))
                         .filter((m) => m.callbackId >= 900000 && m.callbackId < 1000000);
      return {outcomes, answeredByEvent, stray, events, after, state: window.vorabayPage.state()};`);
  },

  async ui(page) {
    return page.run(`
      const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      const until = async (pred, ms = 20000) => {
        const end = Date.now() + ms;
        while (Date.now() < end) { if (pred()) return true; await settle(20); }
        return false;
      };
      const state = () => window.vorabayPage.state();
      const click = (selector) => document.querySelector(selector).click();
      const facts = {};

      click('[data-mode="global"]');
      await until(() => state().mode === 'global');
      facts.modeGlobal = {mode: state().mode, checked: document.querySelector('[data-mode="global"]').getAttribute('aria-checked')};
      click('[data-mode="rule"]');
      await until(() => state().mode === 'rule');
      facts.modeRule = state().mode;

      click('[data-proxy-name="Aster Bay 01_0"]');
      await until(() => state().active === 'Aster Bay 01_0');
      facts.selected = {active: state().active,
                        marked: document.querySelector('.server.active')?.dataset.proxyName ?? null};
      click('[data-proxy-name="Corvel 02_2"]');
      await settle(50);
      facts.locked = {active: state().active, message: state().message};
      click('[data-proxy-name="PROXY-url-test"]');
      await until(() => state().active === 'PROXY-url-test');
      facts.auto = state().active;

      click('#tun');
      await until(() => state().enableTun === true);
      facts.tunOn = state().enableTun;
      click('#tun');
      await until(() => state().enableTun === false);
      facts.tunOff = state().enableTun;

      click('#delay-test');
      await until(() => state().testing);
      await until(() => !state().testing);
      facts.delays = {delays: state().delays, message: state().message,
                      shown: [...document.querySelectorAll('.server .delay')].map((e) => e.textContent)};

      click('#connect');
      await until(() => state().busy);
      await until(() => !state().busy, 30000);
      facts.connect = {started: state().started, message: state().message,
                       pressed: document.querySelector('#connect').getAttribute('aria-pressed'),
                       label: document.querySelector('#connect-label').textContent};
      if (state().started) {
        click('#connect');
        await until(() => state().busy);
        await until(() => !state().busy, 30000);
        facts.disconnect = {started: state().started, message: state().message};
      }
      // Reports sent without waiting settle too; none stays unanswered.
      await until(() => state().pendingCalls === 0, 15000);
      facts.state = state();
      facts.servers = document.querySelectorAll('.server').length;
      facts.tabs = [...document.querySelectorAll('.tab')].map((t) => t.textContent);
      return facts;`, {timeoutMs: 90000});
  },

  // Only with page_bridge_host, whose test methods call into the page.
  async host_native_call(page) {
    return page.run(`${CALL}
      const ask = async (name, param) => {
        const out = await call('native::test::callPage', JSON.stringify({name, param}));
        return out.error === undefined ? JSON.parse(out.data) : out;
      };
      return {
        started: await ask('app::clash::state::isClashStarted'),
        mode: await ask('app::clash::feat::getMode'),
        servers: await ask('app::server::getServers'),
        active: await ask('app::server::getActiveServer'),
        tun: await ask('app::clash::getEnableTun'),
        delay: await ask('app::core::getNodeDelay', 'Aster Bay 01_0'),
        delayOfNumber: await ask('app::core::getNodeDelay', 7),
        setMode: await ask('app::clash::feat::setMode', 'global'),
        modeAfter: await ask('app::clash::feat::getMode'),
        badMode: await ask('app::clash::feat::setMode', 'Bogus'),
        pick: await ask('app::server::activeServer', JSON.stringify({isAutoSelect: false,
          node: window.vorabayPage.serverView().labels[0].filters[0].nodes[2]})),
        activeAfter: await ask('app::server::getActiveServer'),
        unknown: await ask('app::no::such::method'),
        state: window.vorabayPage.state(),
        view: JSON.stringify(window.vorabayPage.serverView()),
      };`);
  },

  // Texts through an echo: each answer as the page's bridge gave it, beside
  // the answer's own payload read by JSON.parse.
  async host_text_answers(page) {
    return page.run(`${RECORD}${CALL}
      const values = ['', 'plain', 'with "quotes"', 'back\\\\slash', 'line\\nbreak\\ttab\\u0001end',
                      'é ünïcode 😀 \\u2028', '","data":"x', '"}', 'ends with a quote"', '\\\\',
                      '{"callbackId":1,"data":"x"}', 'v'.repeat(1000000) + '"', 'v'.repeat(1000000),
                      3.5, true];
      const answers = [];
      for (const value of values) {
        const before = seen.length;
        const out = await call('native::test::echo', value);
        const payload = seen.slice(before).find((s) => s.event === 'js_callback').payload;
        const parsed = JSON.parse(payload);
        answers.push({same: out.data === value, parsedSame: parsed.data === out.data,
                      kind: typeof out.data, length: String(out.data).length,
                      shown: String(value).slice(0, 40)});
      }
      stopRecording();
      return {answers, pendingCalls: window.vorabayPage.state().pendingCalls};`);
  },

  // The page's call wrappers beside JSON.stringify of the same call, for
  // texts that are placed as they stand and texts that need escapes.
  async wrapper_texts(page) {
    return page.run(`
      const {callWrapperText} = await import('./bridge.js');
      const params = [undefined, null, '', 'plain', 'with "quotes"', 'back\\\\slash', 'tab\\tend',
                      '\\u0000', '\\u001f', '\\u007f', 'é ünïcode 😀 \\u2028', '\\ud800 alone',
                      'alone \\udfff', '😀'.slice(0, 1), 'v'.repeat(100000), 'v'.repeat(100000) + '\\n',
                      3.5, 0, true, false];
      const names = ['native::test::echo', 'name with "quote"', '\\ud83d'];
      const differ = [];
      let compared = 0;
      for (const name of names) {
        for (const param of params) {
          const wrapper = {callbackId: 17, name};
          if (param !== undefined && param !== null) wrapper.param = param;
          compared++;
          if (callWrapperText(17, name, param) !== JSON.stringify(wrapper)) {
            // Escaped, as a lone surrogate cannot be carried back as it is.
            differ.push({name: JSON.stringify(name), param: JSON.stringify(param)?.slice(0, 40)});
          }
        }
      }
      return {compared, differ};`);
  },

  async host_progress(page) {
    return page.run(`${RECORD}${CALL}
      const steps = [];
      const data = await window.vorabayPage.callNative('native::test::progress', 5, {onProgress: (p) => steps.push(p)});
      const id = 810001;
      await window.vorabayShell.invoke('js_interface',
          {wrapper: JSON.stringify({callbackId: id, name: 'native::test::progress', param: 3})});
      const end = Date.now() + 20000;
      const mine = () => seen.filter((s) => s.event !== 'native_interface')
                             .map((s) => ({event: s.event, ...JSON.parse(s.payload)}))
                             .filter((m) => m.callbackId === id);
      while (Date.now() < end && !mine().some((m) => m.event === 'js_callback')) await settle(20);
      stopRecording();
      return {data, steps, events: mine()};`);
  },

  // Connect and disconnect with the page's toggle, as a user does.
  async connect(page) {
    return page.run(toggle(true), {timeoutMs: 120000});
  },

  async disconnect(page) {
    return page.run(toggle(false), {timeoutMs: 120000});
  },

  // A configuration update through the page's bridge whose node holds a
  // 30,000-digit password and an API server with an international name.
  async update_long_password(page) {
    return page.run(`${CALL}
      const node = {id: 1, available: true, node_class: 1, name: 'Long 01', type: 'ss',
                    server: 'long.example', port: 8388, cipher: 'aes-256-gcm',
                    password: '7'.repeat(30000)};
      const params = {route: 0, enhancedMode: 'fake-ip', enableTun: false,
                      servers: {nodes: [node]}, apiServers: ['https://例子.测试/']};
      const update = await call('native::clash::config::updateConfig', JSON.stringify(params));
      const valid = await call('native::clash::config::isConfigValid');
      return {update, valid, state: window.vorabayPage.state()};`, {timeoutMs: 120000});
  },

  // The diagnostics archive into the home folder, and the calls it refuses.
  async zip_logs(page) {
    const target = path.join(homeDir, 'diagnostics.zip');
    return page.run(`${CALL}
      return {
        zipped: await call('native::core::log::zipLogs', ${JSON.stringify(target)}),
        refused: [
          await call('native::core::log::zipLogs'),
          await call('native::core::log::zipLogs', 12),
          await call('native::core::log::zipLogs', ''),
          await call('native::core::log::zipLogs', ${JSON.stringify(homeDir)}),
        ],
        target: ${JSON.stringify(target)},
      };`, {timeoutMs: 60000});
  },

  // The exit method, called a moment after this check has returned: the
  // process ends and answers nothing.
  async clean_exit(page) {
    return page.run(`
      setTimeout(() => {
        window.vorabayPage.callNative('native::util::app::cleanAndExit').catch(() => {});
      }, 500);
      return {scheduled: true, state: window.vorabayPage.state()};`);
  },

  // How the page fits its window: with the delays shown, on every tab and
  // with every text of the connect control, nothing may reach past the
  // window's width or overflow its own box. A picture of the whole page is
  // kept in the output folder.
  async fit(page) {
    const facts = await page.run(`
      const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      const until = async (pred, ms = 30000) => {
        const end = Date.now() + ms;
        while (Date.now() < end) { if (pred()) return true; await settle(20); }
        return false;
      };
      const state = () => window.vorabayPage.state();
      const named = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
          (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/ +/).join('.') : '') +
          ' "' + e.textContent.trim().slice(0, 40) + '"';
      const problems = [];
      const measure = (where) => {
        const root = document.documentElement;
        const width = root.clientWidth;
        if (root.scrollWidth > width) {
          problems.push({where, what: 'the page scrolls sideways', scrollWidth: root.scrollWidth, clientWidth: width});
        }
        for (const e of document.body.querySelectorAll('*')) {
          const display = getComputedStyle(e).display;
          if (display === 'none' || display === 'inline' || display === 'contents') continue;
          if (e.scrollWidth > e.clientWidth) {
            problems.push({where, what: 'overflows its box', element: named(e),
                           scrollWidth: e.scrollWidth, clientWidth: e.clientWidth});
          }
          const r = e.getBoundingClientRect();
          if (r.width > 0 && (r.left < -0.5 || r.right > width + 0.5)) {
            problems.push({where, what: 'reaches past the window', element: named(e),
                           left: r.left, right: r.right, width});
          }
        }
      };
      document.querySelector('#delay-test').click();
      await until(() => state().testing, 5000);
      await until(() => !state().testing, 60000);
      const tabs = [...document.querySelectorAll('.tab')];
      for (let i = 0; i < tabs.length; i++) {
        document.querySelectorAll('.tab')[i].click();
        await settle(50);
        measure('tab ' + i);
      }
      document.querySelectorAll('.tab')[0].click();
      await settle(50);
      const label = document.querySelector('#connect-label');
      const hint = document.querySelector('#connect-hint');
      const shown = [label.textContent, hint.textContent];
      for (const [text, under] of [['Disconnected', 'Tap to connect'], ['Connecting…', 'Tap to connect'],
                                   ['Connected', 'Tap to disconnect'], ['Disconnecting…', 'Tap to disconnect']]) {
        label.textContent = text;
        hint.textContent = under;
        measure(text);
      }
      [label.textContent, hint.textContent] = shown;
      return {innerWidth, innerHeight, clientWidth: document.documentElement.clientWidth,
              scrollWidth: document.documentElement.scrollWidth,
              scrollHeight: document.documentElement.scrollHeight,
              delays: state().delays, tabs: tabs.length, problems};`, {timeoutMs: 90000});
    const {data} = await page.client.Page.captureScreenshot({
      format: 'png', captureBeyondViewport: true,
      clip: {x: 0, y: 0, width: facts.innerWidth, height: facts.scrollHeight, scale: 1}});
    const file = path.join(outDir, `page_fit_${facts.innerWidth}x${facts.innerHeight}.png`);
    writeFileSync(file, Buffer.from(data, 'base64'));
    return {...facts, file};
  },

  async screenshot(page) {
    const png = await page.screenshot();
    const file = path.join(outDir, 'page_e2e_window.png');
    writeFileSync(file, png);
    return {file, bytes: png.length};
  },
};

async function main() {
  const run = checks[check];
  if (run === undefined) throw new Error(`no check named ${check}`);
  const page = await connectPage(port);
  try {
    const ready = await page.ready();
    const result = await run(page);
    process.stdout.write('RESULT ' + JSON.stringify({ready, result}) + '\n');
  } finally {
    await page.close();
  }
}

main().then(() => process.exit(0), (e) => {
  process.stdout.write('RESULT ' + JSON.stringify({failure: String(e && e.stack || e)}) + '\n');
  process.exit(1);
});
