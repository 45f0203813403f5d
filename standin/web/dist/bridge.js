// The page's side of the native bridge.
//
// Calls to native methods go out as "js_interface" wrappers numbered from 1;
// their outcomes come back as "js_callback" (and "js_progress") events matched
// by callbackId. Calls from native code arrive as "native_interface" and are
// answered with "native_callback".

const shell = window.vorabayShell;

const calls = new Map();
const pageMethods = new Map();
let nextCallbackId = 1;

// The last answers given to native calls, newest last; kept short.
const answeredLimit = 200;
const answered = [];

// A failed native call: the message is the native side's own text.
export class NativeError extends Error {
  constructor(text) {
    super(text);
    this.name = 'NativeError';
  }

  toString() {
    return this.message;
  }
}

function textOf(reason) {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function parsePayload(payload) {
  try {
    const value = typeof payload === 'string' ? JSON.parse(payload) : payload;
    if (value !== null && typeof value === 'object' && Number.isSafeInteger(value.callbackId)) {
      return value;
    }
  } catch (e) {
    // falls through
  }
  console.error('bridge: unreadable event payload', payload);
  return null;
}

// A text answer as the native side writes it: {"callbackId":<id>,"data":"<text>"},
// compact and in that order. When the text holds no quote and no escape it
// is the answer's data as it stands, and is taken as a slice of the payload
// instead of being read again through JSON.parse: answers may carry
// megabytes. The native writer escapes every control character, so what
// JSON.parse would refuse in such a text never comes from it. Anything else
// is left to parsePayload.
const textAnswerHead = '{"callbackId":';
const textAnswerData = ',"data":"';
const textAnswerEnd = '"}';

function plainTextAnswer(payload) {
  if (typeof payload !== 'string' || !payload.startsWith(textAnswerHead) ||
      !payload.endsWith(textAnswerEnd)) {
    return null;
  }
  const comma = payload.indexOf(',', textAnswerHead.length);
  if (comma < 0 || !payload.startsWith(textAnswerData, comma)) return null;
  const digits = payload.slice(textAnswerHead.length, comma);
  if (!/^(?:0|[1-9][0-9]{0,15})$/.test(digits)) return null;
  const callbackId = Number(digits);
  if (!Number.isSafeInteger(callbackId)) return null;
  const start = comma + textAnswerData.length;
  const end = payload.length - textAnswerEnd.length;
  if (end < start || payload.indexOf('"', start) !== end || payload.indexOf('\\', start) >= 0) {
    return null;
  }
  return {callbackId, data: payload.slice(start, end)};
}

function onCallback(payload) {
  const message = plainTextAnswer(payload) ?? parsePayload(payload);
  if (message === null) return;
  const call = calls.get(message.callbackId);
  if (call === undefined) return;
  calls.delete(message.callbackId);
  if (typeof message.error === 'string') {
    call.reject(new NativeError(message.error));
  } else {
    call.resolve(message.data === null ? undefined : message.data);
  }
}

function onProgress(payload) {
  const message = parsePayload(payload);
  if (message === null) return;
  const call = calls.get(message.callbackId);
  if (call === undefined || call.onProgress === undefined) return;
  try {
    call.onProgress(message.progress === null ? undefined : message.progress);
  } catch (e) {
    console.error('bridge: progress handler failed', e);
  }
}

// Only the kinds that cross the bridge: a number, a boolean or a string.
function isBridgeValue(value) {
  return typeof value === 'number' || typeof value === 'boolean' || typeof value === 'string';
}

function remember(entry) {
  answered.push(entry);
  if (answered.length > answeredLimit) answered.splice(0, answered.length - answeredLimit);
}

async function answerNative(callbackId, name, outcome) {
  const wrapper = {callbackId};
  if ('error' in outcome) {
    wrapper.error = outcome.error;
  } else if (outcome.data !== undefined && outcome.data !== null) {
    wrapper.data = outcome.data;
  }
  const entry = {callbackId, name, ...outcome, accepted: null};
  remember(entry);
  try {
    await shell.invoke('native_callback', {wrapper: JSON.stringify(wrapper)});
    entry.accepted = true;
  } catch (e) {
    entry.accepted = textOf(e);
    console.error('bridge: native_callback refused', e);
  }
}

async function onNativeCall(payload) {
  const message = parsePayload(payload);
  if (message === null) return;
  const {callbackId, name} = message;
  const method = pageMethods.get(name);
  if (method === undefined) {
    await answerNative(callbackId, name, {error: 'Method not found'});
    return;
  }
  let outcome;
  try {
    const param = message.param === null ? undefined : message.param;
    const data = await method(param);
    if (data === undefined || data === null || isBridgeValue(data)) {
      outcome = {data: data === null ? undefined : data};
    } else {
      outcome = {error: 'page method ' + name + ' returned a value that cannot cross the bridge'};
    }
  } catch (e) {
    outcome = {error: textOf(e)};
  }
  await answerNative(callbackId, name, outcome);
}

let listening = null;
let listeningDone = false;

function listenAll() {
  if (listening === null) {
    if (!shell) {
      listening = Promise.reject(new NativeError('no shell bridge in this page'));
    } else {
      listening = Promise.all([
        shell.listen('js_callback', onCallback),
        shell.listen('js_progress', onProgress),
        shell.listen('native_interface', onNativeCall),
      ]).then((stops) => {
        listeningDone = true;
        return stops;
      });
    }
  }
  return listening;
}

// Whether JSON.stringify gives the text back as it stands between its
// quotes: no quote, backslash or control character, and no surrogate, which
// it would escape when it stands alone. Searching for one character at a time
// is far quicker than one search for them all.
const controlCharacter = /[\u0000-\u001f]/;
const surrogate = /[\ud800-\udfff]/;

function isPlainText(text) {
  return text.indexOf('"') < 0 && text.indexOf('\\') < 0 && !controlCharacter.test(text) &&
         !surrogate.test(text);
}

// The "js_interface" wrapper, the same text as JSON.stringify({callbackId,
// name, param}) with `param` left out when there is none. A plain text
// parameter is placed between its quotes as it stands: calls may carry
// megabytes, and the shell's invoke copies the wrapper once more anyway.
export function callWrapperText(callbackId, name, param) {
  if (typeof name === 'string' && typeof param === 'string' && isPlainText(param)) {
    return '{"callbackId":' + callbackId + ',"name":' + JSON.stringify(name) + ',"param":"' +
           param + '"}';
  }
  const wrapper = {callbackId, name};
  if (param !== undefined && param !== null) wrapper.param = param;
  return JSON.stringify(wrapper);
}

// Calls the native method `name`; resolves with its data (undefined when it
// gave none) or rejects with a NativeError carrying its error text.
// `onProgress` receives each progress value of the call.
export async function callNative(name, param, {onProgress} = {}) {
  if (!listeningDone) await listenAll();
  const callbackId = nextCallbackId++;
  const wrapper = callWrapperText(callbackId, name, param);
  return new Promise((resolve, reject) => {
    calls.set(callbackId, {resolve, reject, onProgress});
    shell.invoke('js_interface', {wrapper}).catch((e) => {
      if (calls.delete(callbackId)) reject(new NativeError(textOf(e)));
    });
  });
}

// Registers the page method that answers native calls of `name`; it takes
// the call's value (undefined for none) and may return a promise.
export function registerPageMethod(name, method) {
  pageMethods.set(name, method);
  listenAll().catch(() => {});
}

// What the page answered to recent native calls, for whoever inspects it.
export function answeredNativeCalls() {
  return answered.map((entry) => ({...entry}));
}

export function pendingCalls() {
  return calls.size;
}

export const ready = () => listenAll();
