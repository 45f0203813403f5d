// Runs page code in the running application's page over the DevTools port
// and prints its value as one line of JSON.
//   node page_eval.mjs <folder of cdp.mjs> <devtools port> <async function body>
import path from 'node:path';
import {pathToFileURL} from 'node:url';

const [dir, port, body] = process.argv.slice(2);
const {connectPage} = await import(pathToFileURL(path.join(dir, 'cdp.mjs')).href);
const page = await connectPage(Number(port));
try {
  await page.ready();
  console.log(JSON.stringify((await page.run(body)) ?? null));
} finally {
  await page.close();
}
