// The page side of the shell: window.vorabayShell.invoke and listen, carried
// over the web channel. Wrapped by the shell in a function that returns early
// for pages outside the application's origin.
const pending = new Map();
const listeners = new Map();
const queue = [];
// Call ids carry a per-document token, so an answer meant for a document
// that has since reloaded can never settle a call of the new one.
const documentToken = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
let nextCall = 1;
let nextListener = 1;
let bridge = null;

function settle(id, ok, value) {
  const call = pending.get(id);
  if (call === undefined) return;
  pending.delete(id);
  if (!ok) {
    call.reject(value);
    return;
  }
  try {
    call.resolve(value === '' ? null : JSON.parse(value));
  } catch (e) {
    call.reject(String(e));
  }
}

function deliver(name, payload, target) {
  // An event addressed to another document answers calls this one never made.
  if (target && target !== documentToken) return;
  const handlers = listeners.get(name);
  if (handlers === undefined) return;
  for (const handler of Array.from(handlers.values())) {
    try {
      handler(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

function connect() {
  // The transport appears with the document; wait for it when it is late.
  if (typeof qt === 'undefined' || !qt.webChannelTransport) {
    setTimeout(connect, 5);
    return;
  }
  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.vorabayBridge;
    bridge.answered.connect(settle);
    bridge.emitted.connect(deliver);
    for (const send of queue.splice(0)) send();
  });
}

function invoke(command, args) {
  return new Promise((resolve, reject) => {
    if (typeof command !== 'string') {
      reject('invoke: the command must be a string');
      return;
    }
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      reject(String(e));
      return;
    }
    const id = documentToken + ':' + nextCall++;
    pending.set(id, {resolve, reject});
    const send = () => bridge.invoke(id, command, text);
    if (bridge === null) queue.push(send); else send();
  });
}

// fetch() of the engine does not take custom schemes: the page's own assets
// go through XMLHttpRequest, which does.
const nativeFetch = window.fetch.bind(window);

function fetchAsset(url, method) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(method, url);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => {
      const type = xhr.getResponseHeader('content-type');
      resolve(new Response(xhr.response, {status: xhr.status || 200,
                                          headers: type ? {'content-type': type} : {}}));
    };
    xhr.onerror = () => reject(new TypeError('Failed to fetch'));
    xhr.send();
  });
}

window.fetch = function fetch(input, init) {
  let url;
  try {
    url = new URL(input instanceof Request ? input.url : String(input), location.href);
  } catch (e) {
    return nativeFetch(input, init);
  }
  if (url.protocol !== location.protocol || url.host !== location.host) return nativeFetch(input, init);
  const method = (init && init.method) || (input instanceof Request ? input.method : 'GET');
  return fetchAsset(url.href, method);
};

function listen(event, handler) {
  if (typeof handler !== 'function') return Promise.reject('listen: the handler must be a function');
  const name = String(event);
  const id = nextListener++;
  if (!listeners.has(name)) listeners.set(name, new Map());
  listeners.get(name).set(id, handler);
  const unlisten = () => {
    const handlers = listeners.get(name);
    if (handlers !== undefined) handlers.delete(id);
  };
  return Promise.resolve(unlisten);
}

Object.defineProperty(window, 'vorabayShell', {
  value: Object.freeze({invoke, listen}),
  writable: false,
  configurable: false,
  enumerable: false,
});
connect();
