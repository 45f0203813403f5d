// Page → native → page round trips per second in the real web view, for an
// immediate method through the bridge and for the floor: the same wrapper
// text sent to native code and straight back as an event by the same
// transport, with no bridge logic. Rounds go over every size in turn; within
// a round the two sides take turns in short blocks, in the order bridge,
// floor, floor, bridge, ... (the other way round every second round), so a
// loaded moment or a slow drift weighs on both sides of one round alike; the
// ratio printed is the median over the rounds of each round's own ratio.
// Beside the clock, the processor time of the host and its web engine
// processes over all rounds, which a loaded machine disturbs far less.
//   node roundtrip.mjs <page_roundtrip_host> <folder of the DevTools client> [trips] [rounds]
//                      [sizes, comma-separated: only those]
import {spawn} from 'node:child_process';
import {mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

const [host, clientDir, tripsText = '400', roundsText = '20', only = ''] = process.argv.slice(2);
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

// Processor time in clock ticks of a process and all its descendants.
const ticksPerSecond = 100;
const processorTicks = (root) => {
  const parent = new Map();
  const ticks = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch (e) {
      continue;
    }
    // The fields after the command, whose name may hold spaces.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parent.set(Number(entry), Number(fields[1]));
    ticks.set(Number(entry), Number(fields[11]) + Number(fields[12]));
  }
  let sum = 0;
  for (const [pid, used] of ticks) {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) {
      if (p === root) {
        sum += used;
        break;
      }
    }
  }
  return sum;
};

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Payload sizes in bytes with the trips of one block and the blocks of one
// side in one round; short rounds, many of them, so that the two sides of a
// round meet the same load.
const sizes = [[64, Math.max(1, Math.round(trips / 8)), 8],
               [1000, Math.max(1, Math.round(trips / 8)), 8],
               [100000, Math.max(1, Math.round(trips / 40)), 4],
               [1000000, Math.max(1, Math.round(trips / 200)), 4],
               [10000000, Math.max(1, Math.round(trips / 400)), 2]]
  .filter(([size]) => only === '' || only.split(',').map(Number).includes(size));

// The sides' turns in one round: the Thue-Morse order ABBA BAAB ..., which
// cancels a steady drift; every second round starts with the floor.
const turns = (blocks, round) => Array.from({length: 2 * blocks}, (_, i) => {
  let ones = round % 2;
  for (let k = i; k > 0; k >>= 1) ones += k & 1;
  return ones % 2 === 0 ? 'bridge' : 'floor';
});

try {
  const page = await connectPage(port);
  await page.ready();
  await page.run(`
    window.bench = new Map();
    window.benchSetUp = async (size) => {
      const payload = 'v'.repeat(size);
      const bridge = async (n) => {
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
      const floor = async (n) => {
        const t0 = performance.now();
        for (let i = 0; i < n; i++) {
          const back = await one();
          if (back !== wrapper) throw new Error('floor answered ' + back.length + ' bytes');
        }
        return performance.now() - t0;
      };
      window.bench.set(size, {bridge, floor});
      return true;
    };
    await window.vorabayShell.listen('bench_floor', (text) => {
      const w = window.benchWaiting;
      window.benchWaiting = null;
      w(text);
    });
    return true;`);
  const run = (side, size, n) =>
    page.run(`return window.bench.get(${size}).${side}(${n});`, {timeoutMs: 600000});
  const cpu = new Map(sizes.map(([size]) => [size, {bridge: 0, floor: 0}]));
  const measured = async (side, size, n) => {
    const before = processorTicks(child.pid);
    const took = await run(side, size, n);
    cpu.get(size)[side] += processorTicks(child.pid) - before;
    return took;
  };
  for (const [size, block, blocks] of sizes) {
    await page.run(`return window.benchSetUp(${size});`);
    const warm = Math.max(2, Math.ceil(block * blocks / 5));
    await run('bridge', size, warm);
    await run('floor', size, warm);
  }
  const times = new Map(sizes.map(([size]) => [size, {bridge: [], floor: [], ratio: []}]));
  for (let r = 0; r < rounds; r++) {
    for (const [size, block, blocks] of sizes) {
      const t = times.get(size);
      const took = {bridge: 0, floor: 0};
      for (const side of turns(blocks, r)) took[side] += await measured(side, size, block);
      t.bridge.push(took.bridge / (block * blocks));
      t.floor.push(took.floor / (block * blocks));
      t.ratio.push(took.bridge / took.floor);
    }
  }
  console.log(`rounds ${rounds}; payload: a text of that many bytes; clock times are medians ` +
              'per trip, processor times the totals of all rounds per trip');
  console.log('| payload | trips/round | bridge us/trip | floor us/trip | bridge/floor (median) | ' +
              'lowest-highest | bridge cpu us/trip | floor cpu us/trip | cpu bridge/floor |');
  console.log('|---|---|---|---|---|---|---|---|---|');
  for (const [size, block, blocks] of sizes) {
    const t = times.get(size);
    const c = cpu.get(size);
    const done = block * blocks;
    const low = Math.min(...t.ratio);
    const high = Math.max(...t.ratio);
    const perTrip = (ticks) => (ticks * 1e6 / ticksPerSecond / (done * rounds)).toFixed(1);
    console.log(`| ${size} | ${done} | ${(median(t.bridge) * 1000).toFixed(1)} | ` +
                `${(median(t.floor) * 1000).toFixed(1)} | ${median(t.ratio).toFixed(3)} | ` +
                `${low.toFixed(3)}-${high.toFixed(3)} | ${perTrip(c.bridge)} | ${perTrip(c.floor)} | ` +
                `${(c.bridge / c.floor).toFixed(3)} |`);
  }
  console.log('goal: bridge/floor <= 1.1 at every size');
  await page.close();
} finally {
  child.kill('SIGKILL');
  rmSync(home, {recursive: true, force: true});
}
