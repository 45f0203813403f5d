// Page → native → page round trips per second in the real web view, for an
// immediate method through the bridge and for the floor: the same wrapper
// text sent to native code and straight back as an event by the same
// transport, with no bridge logic. Prints both rates and their cost ratio.
//   node roundtrip.mjs <page_roundtrip_host> <folder of the DevTools client> [trips] [rounds]
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

const [host, clientDir, tripsText = '2000', roundsText = '5'] = process.argv.slice(2);
const trips = Number(tripsText);
const rounds = Number(roundsText);
const {connectPage} = await import(pathToFileURL(path.join(clientDir, 'cdp.mjs')).href);

const freePort = () => new Promise((resolve, reject) => {
  const server = net.createServer();
  server.listen(0, '127.0.0.1', () => {
    const {port} = server.address();
    server.close(() => resolve(port));
  });
  server.on('error', reject);
});

const home = mkdtempSync(path.join(os.tmpdir(), 'vorabay-roundtrip-'));
const port = await freePort();
const child = spawn(host, [], {
  env: {...process.env, HOME: home, QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`},
  stdio: ['ignore', 'ignore', 'inherit'],
});

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Payload sizes in bytes with the trips of one round; the 64-byte case keeps
// the older figure comparable.
const sizes = [[64, trips], [1000, trips], [100000, Math.max(20, trips / 10)],
               [1000000, Math.max(6, trips / 100)], [10000000, Math.max(3, trips / 1000)]];

try {
  const page = await connectPage(port);
  await page.ready();
  await page.run(`
    window.benchSetUp = async (size) => {
      const payload = 'v'.repeat(size);
      window.benchBridge = async (n) => {
        const t0 = performance.now();
        for (let i = 0; i < n; i++) {
          const back = await window.vorabayPage.callNative('native::bench::echo', payload);
          if (back !== payload) throw new Error('echo answered ' + back.length + ' bytes');
        }
        return performance.now() - t0;
      };
      const wrapper = JSON.stringify({callbackId: 1, name: 'native::bench::echo', param: payload});
      const one = () => new Promise((resolve, reject) => {
        window.benchWaiting = resolve;
        window.vorabayShell.invoke('bench_floor', {wrapper}).catch(reject);
      });
      window.benchFloor = async (n) => {
        const t0 = performance.now();
        for (let i = 0; i < n; i++) {
          const back = await one();
          if (back !== wrapper) throw new Error('floor answered ' + back.length + ' bytes');
        }
        return performance.now() - t0;
      };
      return true;
    };
    await window.vorabayShell.listen('bench_floor', (text) => {
      const w = window.benchWaiting;
      window.benchWaiting = null;
      w(text);
    });
    return true;`);
  console.log(`rounds ${rounds} (medians); payload: a text of that many bytes`);
  console.log('| payload | trips | bridge us/trip | floor us/trip | bridge/floor |');
  console.log('|---|---|---|---|---|');
  for (const [size, n] of sizes) {
    await page.run(`return window.benchSetUp(${size});`);
    // Warm-up, then alternating rounds.
    const warm = Math.max(2, Math.floor(n / 5));
    await page.run(`await window.benchBridge(${warm}); await window.benchFloor(${warm}); return true;`,
                   {timeoutMs: 600000});
    const bridge = [];
    const floor = [];
    for (let r = 0; r < rounds; r++) {
      floor.push(await page.run(`return window.benchFloor(${n});`, {timeoutMs: 600000}));
      bridge.push(await page.run(`return window.benchBridge(${n});`, {timeoutMs: 600000}));
    }
    const bridgeMs = median(bridge);
    const floorMs = median(floor);
    console.log(`| ${size} | ${n} | ${(bridgeMs * 1000 / n).toFixed(1)} | ` +
                `${(floorMs * 1000 / n).toFixed(1)} | ${(bridgeMs / floorMs).toFixed(3)} |`);
  }
  console.log('goal: bridge/floor <= 1.1 for 1 MB and 10 MB');
  await page.close();
} finally {
  child.kill('SIGKILL');
  rmSync(home, {recursive: true, force: true});
}
