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

const [host, clientDir, tripsText = '2000', roundsText = '7'] = process.argv.slice(2);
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

try {
  const page = await connectPage(port);
  await page.ready();
  await page.run(`
    const payload = 'v'.repeat(64);
    window.benchBridge = async (n) => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) {
        const back = await window.vorabayPage.callNative('native::bench::echo', payload);
        if (back !== payload) throw new Error('echo answered ' + back);
      }
      return performance.now() - t0;
    };
    let waiting = null;
    await window.vorabayShell.listen('bench_floor', (text) => { const w = waiting; waiting = null; w(text); });
    const wrapper = JSON.stringify({callbackId: 1, name: 'native::bench::echo', param: payload});
    const one = () => new Promise((resolve, reject) => {
      waiting = resolve;
      window.vorabayShell.invoke('bench_floor', {wrapper}).catch(reject);
    });
    window.benchFloor = async (n) => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) {
        const back = await one();
        if (back !== wrapper) throw new Error('floor answered ' + back);
      }
      return performance.now() - t0;
    };
    return true;`);
  // Warm-up, then alternating rounds.
  await page.run('await window.benchBridge(300); await window.benchFloor(300); return true;');
  const bridge = [];
  const floor = [];
  for (let r = 0; r < rounds; r++) {
    floor.push(await page.run(`return window.benchFloor(${trips});`, {timeoutMs: 300000}));
    bridge.push(await page.run(`return window.benchBridge(${trips});`, {timeoutMs: 300000}));
  }
  const bridgeMs = median(bridge);
  const floorMs = median(floor);
  const rate = (ms) => (trips / (ms / 1000)).toFixed(0);
  console.log(`trips per round ${trips}, rounds ${rounds} (medians)`);
  console.log(`bridge (native::bench::echo, immediate): ${rate(bridgeMs)} round trips/s, ` +
              `${(bridgeMs * 1000 / trips).toFixed(1)} us each`);
  console.log(`floor (same wrapper echoed by the transport): ${rate(floorMs)} round trips/s, ` +
              `${(floorMs * 1000 / trips).toFixed(1)} us each`);
  console.log(`cost ratio bridge/floor: ${(bridgeMs / floorMs).toFixed(3)} (goal <= 1.2)`);
  await page.close();
} finally {
  child.kill('SIGKILL');
  rmSync(home, {recursive: true, force: true});
}
