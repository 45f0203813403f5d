// The stand-in web application: a small proxy client over the native bridge.
//
// Its state (connection, mode, servers, active server, TUN flag, node delays)
// lives here; every change is reported to the native side with the matching
// "native::event::…" call, and the 13 page methods answer the native side.

import {answeredNativeCalls, callNative, pendingCalls, registerPageMethod} from './bridge.js';

const AUTO_SERVER = 'PROXY-url-test';
const PROXY_GROUP = 'PROXY';
const MODES = ['rule', 'global', 'direct'];
const CLASS_BADGES = ['', 'VIP', 'SVIP'];
const STATUS_LOCKED = 0;
const STATUS_AVAILABLE = 2;

const native = {
  appCreated: 'native::event::app::created',
  modeChanged: 'native::event::clash::modeChanged',
  serversChanged: 'native::event::server::changed',
  activeChanged: 'native::event::server::activeChanged',
  startedChanged: 'native::event::clash::startedChanged',
  enableTunChanged: 'native::event::clash::enableTunChanged',
  nodeDelayChanged: 'native::event::core::nodeDelayChanged',
  nodeDelayReset: 'native::event::core::nodeDelayReset',
  updateConfig: 'native::clash::config::updateConfig',
  start: 'native::clash::core::start',
  stop: 'native::clash::core::stop',
  changeProxy: 'native::clash::feat::changeProxy',
  delayTest: 'native::core::net::delayTest',
};

const state = {
  started: false,
  // A connect or disconnect is under way.
  busy: false,
  mode: 'rule',
  enableTun: false,
  // The fixture as loaded: options, delay-test settings, nodes and labels.
  fixture: null,
  // proxyName → {node, proxyName}, in fixture order.
  servers: new Map(),
  active: AUTO_SERVER,
  // proxyName → delay in ms, or null when the last test failed.
  delays: new Map(),
  testing: false,
  label: null,
  message: {text: '', kind: 'info'},
  activity: [],
};

// The core's name for a node: its name and class.
function proxyNameOf(node) {
  return `${node.name}_${node.node_class}`;
}

function textOf(reason) {
  return reason instanceof Error ? reason.message : String(reason);
}

function note(text, kind = 'info') {
  state.message = {text, kind};
  state.activity.unshift({text, kind, at: new Date().toLocaleTimeString()});
  state.activity.length = Math.min(state.activity.length, 8);
  render();
}

// Reports a state change; a refusal is shown, the page's state stays.
function report(name, value) {
  return callNative(name, value).catch((e) => note(`${name}: ${textOf(e)}`, 'error'));
}

// The server list as the page shows it (hybrid::Servers).
function serverView() {
  const byId = new Map(state.fixture.nodes.map((node) => [node.id, node]));
  return {
    labels: state.fixture.labels.map((label) => {
      const out = {code: label.code, name: label.name};
      if (label.icon) out.icon = label.icon;
      if (label.iconUrl) out.iconUrl = label.iconUrl;
      out.filters = label.filters.map((filter) => ({
        id: filter.id,
        name: filter.name,
        nodes: filter.nodes.map((id) => byId.get(id)).filter(Boolean).map(nodeView),
      }));
      return out;
    }),
  };
}

function nodeView(node) {
  const proxyName = proxyNameOf(node);
  const delay = state.delays.get(proxyName);
  const view = {};
  if (node.icon) view.icon = node.icon;
  if (node.nationName) view.nationName = node.nationName;
  view.displayName = node.name;
  view.proxyName = proxyName;
  view.nodeClass = node.node_class;
  view.status = node.status;
  view.delay = typeof delay === 'number' ? [delay] : null;
  return view;
}

// The options and servers handed over for the core configuration.
function configParams() {
  const options = state.fixture.options;
  const params = {
    route: options.route,
    enhancedMode: options.enhancedMode,
    enableTun: state.enableTun,
    servers: {
      nodes: state.fixture.nodes.map((node) => ({
        id: node.id,
        available: node.status === STATUS_AVAILABLE,
        node_class: node.node_class,
        name: node.name,
        nation: node.nation ?? null,
        ...node.proxy,
      })),
    },
    apiServers: options.apiServers,
  };
  if (options.testConfig) params.testConfig = options.testConfig;
  if (options.rulePath) params.rulePath = options.rulePath;
  return params;
}

function setStarted(started) {
  if (state.started === started) return;
  state.started = started;
  render();
  report(native.startedChanged, started);
}

async function connect() {
  if (state.busy || state.started) return;
  state.busy = true;
  note('Connecting…');
  try {
    await callNative(native.updateConfig, JSON.stringify(configParams()));
    await callNative(native.start);
    setStarted(true);
    note('Connected');
  } catch (e) {
    note(`Connect failed: ${textOf(e)}`, 'error');
  } finally {
    state.busy = false;
    render();
  }
}

async function disconnect() {
  if (state.busy || !state.started) return;
  state.busy = true;
  note('Disconnecting…');
  try {
    await callNative(native.stop);
    setStarted(false);
    note('Disconnected');
  } catch (e) {
    note(`Disconnect failed: ${textOf(e)}`, 'error');
  } finally {
    state.busy = false;
    render();
  }
}

function setMode(mode) {
  if (!MODES.includes(mode)) throw new Error(`unknown mode: ${mode}`);
  if (state.mode === mode) return;
  state.mode = mode;
  render();
  report(native.modeChanged, mode);
}

function setEnableTun(flag) {
  if (typeof flag !== 'boolean') throw new Error('TUN mode takes true or false');
  if (state.enableTun === flag) return;
  state.enableTun = flag;
  render();
  report(native.enableTunChanged, flag);
  // A running core takes the new setting with a fresh configuration.
  if (state.started) {
    callNative(native.updateConfig, JSON.stringify(configParams())).catch((e) =>
      note(`TUN mode: ${textOf(e)}`, 'error'));
  }
}

async function applyActiveServer() {
  if (state.active === null) return;
  try {
    await callNative(native.changeProxy, JSON.stringify({group: PROXY_GROUP, name: state.active}));
  } catch (e) {
    note(`Server switch failed: ${textOf(e)}`, 'error');
  }
}

// Makes proxyName the active server; a locked or unavailable one is refused.
function selectServer(proxyName) {
  if (proxyName !== AUTO_SERVER) {
    const server = state.servers.get(proxyName);
    if (server === undefined) throw new Error(`unknown server: ${proxyName}`);
    if (server.node.status === STATUS_LOCKED) throw new Error(`${server.node.name} is locked`);
    if (server.node.status !== STATUS_AVAILABLE) {
      throw new Error(`${server.node.name} is unavailable`);
    }
  }
  if (state.active === proxyName) return;
  state.active = proxyName;
  render();
  report(native.activeChanged, JSON.stringify({proxyName}));
  if (state.started) applyActiveServer();
}

function trySelect(proxyName) {
  try {
    selectServer(proxyName);
  } catch (e) {
    note(textOf(e), 'error');
  }
}

async function testDelays() {
  if (state.testing) return;
  state.testing = true;
  state.delays.clear();
  render();
  // Not every native side knows this notice; its answer does not matter.
  callNative(native.nodeDelayReset).catch(() => {});
  const {url, timeout} = state.fixture.delayTest;
  const failures = [];
  await Promise.all([...state.servers.keys()].map(async (proxyName) => {
    let delay = null;
    try {
      const value = await callNative(native.delayTest, JSON.stringify({name: proxyName, url, timeout}));
      if (typeof value === 'number' && Number.isFinite(value)) delay = Math.round(value);
    } catch (e) {
      failures.push(textOf(e));
    }
    state.delays.set(proxyName, delay);
    render();
    await report(native.nodeDelayChanged, JSON.stringify({proxyName, delay}));
  }));
  state.testing = false;
  // The list carries each node's delay: the native side gets it anew.
  report(native.serversChanged, JSON.stringify(serverView()));
  if (failures.length > 0) {
    note(`Delay test: ${failures.length} of ${state.servers.size} failed: ${failures[0]}`, 'error');
  } else {
    note('Delay test done');
  }
}

function expectString(value, what) {
  if (typeof value !== 'string') throw new Error(`${what} must be a string`);
  return value;
}

function registerPageMethods() {
  registerPageMethod('app::clash::state::isClashStarted', () => state.started);
  registerPageMethod('app::clash::feat::getMode', () => state.mode);
  registerPageMethod('app::server::getServers', () => JSON.stringify(serverView()));
  registerPageMethod('app::server::getActiveServer', () =>
    state.active === null ? undefined : JSON.stringify({proxyName: state.active}));
  registerPageMethod('app::clash::getEnableTun', () => state.enableTun);
  registerPageMethod('app::core::getNodeDelay', (proxyName) => {
    const delay = state.delays.get(expectString(proxyName, 'the proxy name'));
    return typeof delay === 'number' ? delay : undefined;
  });
  registerPageMethod('app::event::clash::startRunning', () => {
    // A core that has just (re)started selects its default server.
    note('Core running');
    applyActiveServer();
  });
  registerPageMethod('app::clash::feat::setMode', (mode) => setMode(expectString(mode, 'the mode')));
  registerPageMethod('app::server::activeServer', (text) => {
    const selection = JSON.parse(expectString(text, 'the selection'));
    if (selection.isAutoSelect === true) {
      selectServer(AUTO_SERVER);
    } else if (selection.node && typeof selection.node.proxyName === 'string') {
      selectServer(selection.node.proxyName);
    } else {
      throw new Error('the selection names no server');
    }
  });
  registerPageMethod('app::clash::setEnableTun', (flag) => setEnableTun(flag));
  registerPageMethod('app::core::delayTestAll', () => {
    testDelays();
  });
  registerPageMethod('app::clash::state::startClash', () => {
    connect();
  });
  registerPageMethod('app::clash::state::stopClash', () => {
    disconnect();
  });
}

// ---- view ----

const $ = (id) => document.getElementById(id);

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) {
    if (child !== null && child !== undefined) node.append(child);
  }
  return node;
}

function delayText(proxyName) {
  if (!state.delays.has(proxyName)) return state.testing ? '…' : '';
  const delay = state.delays.get(proxyName);
  return delay === null ? 'failed' : `${delay} ms`;
}

function delayClass(proxyName) {
  const delay = state.delays.get(proxyName);
  if (delay === undefined) return 'delay';
  if (delay === null) return 'delay bad';
  return delay < 200 ? 'delay good' : delay < 500 ? 'delay fair' : 'delay slow';
}

function serverRow(view) {
  const locked = view.status === STATUS_LOCKED;
  const unavailable = view.status !== STATUS_AVAILABLE && !locked;
  const classes = ['server'];
  if (state.active === view.proxyName) classes.push('active');
  if (locked) classes.push('locked');
  if (unavailable) classes.push('unavailable');
  return el('li', {},
    el('button', {class: classes.join(' '), dataset: {proxyName: view.proxyName},
                  onclick: () => trySelect(view.proxyName)},
      view.icon ? el('img', {class: 'flag', src: view.icon, alt: ''}) : el('span', {class: 'flag none'}),
      el('span', {class: 'name'}, view.displayName,
        CLASS_BADGES[view.nodeClass] ? el('span', {class: 'badge'}, CLASS_BADGES[view.nodeClass]) : null,
        locked ? el('span', {class: 'lock'}, 'locked') : null),
      el('span', {class: 'nation'}, view.nationName ?? ''),
      el('span', {class: delayClass(view.proxyName)}, unavailable ? 'offline' : delayText(view.proxyName))));
}

function renderServers() {
  const view = serverView();
  if (state.label === null && view.labels.length > 0) state.label = view.labels[0].code;
  const tabs = $('labels');
  tabs.replaceChildren(...view.labels.map((label) =>
    el('button', {class: label.code === state.label ? 'tab current' : 'tab', role: 'tab',
                  onclick: () => { state.label = label.code; render(); }},
      label.icon ? el('img', {class: 'tab-icon', src: label.icon, alt: ''}) : null, label.name)));

  const auto = el('li', {},
    el('button', {class: state.active === AUTO_SERVER ? 'server auto active' : 'server auto',
                  dataset: {proxyName: AUTO_SERVER}, onclick: () => trySelect(AUTO_SERVER)},
      el('span', {class: 'flag auto-mark'}, '⚡'),
      el('span', {class: 'name'}, 'Automatic'),
      el('span', {class: 'nation'}, 'fastest server'),
      el('span', {class: 'delay'}, '')));
  const current = view.labels.find((label) => label.code === state.label);
  const groups = current ? current.filters.map((filter) =>
    el('section', {class: 'filter'},
      el('h3', {}, filter.name),
      el('ul', {}, ...filter.nodes.map(serverRow)))) : [];
  $('server-list').replaceChildren(el('ul', {class: 'auto-list'}, auto), ...groups);
}

function render() {
  if (state.fixture === null) return;
  const toggle = $('connect');
  toggle.setAttribute('aria-pressed', String(state.started));
  toggle.classList.toggle('on', state.started);
  toggle.disabled = state.busy;
  $('connect-label').textContent = state.busy ? (state.started ? 'Disconnecting…' : 'Connecting…')
                                              : (state.started ? 'Connected' : 'Disconnected');
  $('connect-hint').textContent = state.started ? 'Tap to disconnect' : 'Tap to connect';
  for (const button of document.querySelectorAll('[data-mode]')) {
    button.classList.toggle('current', button.dataset.mode === state.mode);
    button.setAttribute('aria-checked', String(button.dataset.mode === state.mode));
  }
  $('tun').checked = state.enableTun;
  $('delay-test').disabled = state.testing;
  $('delay-test').textContent = state.testing ? 'Testing…' : 'Test delays';
  renderServers();
  const message = $('message');
  message.textContent = state.message.text;
  message.className = `message ${state.message.kind}`;
  $('activity').replaceChildren(...state.activity.map((entry) =>
    el('li', {class: entry.kind}, el('time', {}, entry.at), ' ', entry.text)));
}

function wireControls() {
  $('connect').addEventListener('click', () => (state.started ? disconnect() : connect()));
  for (const button of document.querySelectorAll('[data-mode]')) {
    button.addEventListener('click', () => setMode(button.dataset.mode));
  }
  $('tun').addEventListener('change', (event) => setEnableTun(event.target.checked));
  $('delay-test').addEventListener('click', () => testDelays());
}

async function loadFixture() {
  const response = await fetch('data/servers.json');
  if (!response.ok) throw new Error(`the server list did not load (${response.status})`);
  const fixture = await response.json();
  state.fixture = fixture;
  state.servers = new Map(fixture.nodes.map((node) => [proxyNameOf(node), {node}]));
}

// What tests and curious people may look at or drive.
function snapshot() {
  return {
    started: state.started,
    busy: state.busy,
    mode: state.mode,
    enableTun: state.enableTun,
    active: state.active,
    testing: state.testing,
    delays: Object.fromEntries(state.delays),
    message: state.message.text,
    servers: [...state.servers.keys()],
    pendingCalls: pendingCalls(),
  };
}

async function main() {
  registerPageMethods();
  wireControls();
  window.vorabayPage = {
    state: snapshot,
    answeredNativeCalls,
    callNative,
    connect,
    disconnect,
    setMode,
    setEnableTun,
    selectServer,
    testDelays,
    configParams,
    serverView,
  };
  try {
    await loadFixture();
  } catch (e) {
    $('message').textContent = textOf(e);
    $('message').className = 'message error';
    throw e;
  }
  document.body.classList.add('loaded');
  render();
  await report(native.serversChanged, JSON.stringify(serverView()));
  // The native side now asks for the page's state and follows its events.
  await report(native.appCreated);
}

window.vorabayPageReady = main();
