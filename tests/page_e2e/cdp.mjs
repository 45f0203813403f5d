// The embedded page of a running application, reached over the web engine's
// DevTools port.
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const CDP = require('chrome-remote-interface');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits for the page target of the embedded origin and connects to it.
export async function connectPage(port, {timeoutMs = 90000} = {}) {
  const until = Date.now() + timeoutMs;
  let last = 'no answer';
  while (Date.now() < until) {
    try {
      const targets = await CDP.List({host: '127.0.0.1', port});
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('vorabay://'));
      if (page) {
        // The protocol description comes with the package; the engine's own
        // is not asked for.
        const client = await CDP({host: '127.0.0.1', port, target: page, local: true});
        return new Page(client);
      }
      last = 'targets: ' + targets.map((t) => t.url).join(', ');
    } catch (e) {
      last = String(e);
    }
    await sleep(100);
  }
  throw new Error(`no page of the application on port ${port} (${last})`);
}

export class Page {
  constructor(client) {
    this.client = client;
  }

  // Runs an async function body in the page and gives its value.
  async run(body, {timeoutMs = 60000} = {}) {
    const expression = `(async () => {\n${body}\n})()`;
    const evaluation = this.client.Runtime.evaluate({
      expression,
      awaitPromise: true,
      returnByValue: true,
      userGesture: true,
    });
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`page code ran past ${timeoutMs} ms`)), timeoutMs);
    });
    try {
      const {result, exceptionDetails} = await Promise.race([evaluation, timeout]);
      if (exceptionDetails) {
        const text = exceptionDetails.exception?.description ?? exceptionDetails.text;
        throw new Error(`page code threw: ${text}`);
      }
      return result.value;
    } finally {
      clearTimeout(timer);
    }
  }

  // Waits for the stand-in application to have loaded and said hello.
  async ready() {
    const until = Date.now() + 60000;
    while (Date.now() < until) {
      const up = await this.run('return typeof window.vorabayPageReady === "object";');
      if (up) break;
      await sleep(50);
    }
    return this.run('await window.vorabayPageReady; return window.vorabayPage.state();');
  }

  async screenshot() {
    const {data} = await this.client.Page.captureScreenshot({format: 'png'});
    return Buffer.from(data, 'base64');
  }

  close() {
    return this.client.close();
  }
}
