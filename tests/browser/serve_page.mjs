// Drives the page of d10tool serve in headless Chromium: search, a tone's
// envelopes, listen, a bank of three reordered, downloaded and sent, the
// phone width and the dark scheme.
// Run: node serve_page.mjs ADDRESS DOWNLOAD_DIR SIM_LOG D10TOOL
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, unlinkSync } from "node:fs";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const [address, downloads, simLog, d10tool] = process.argv.slice(2);
const origin = new URL(address).origin;
let failures = 0;
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures++;
}
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
async function until(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--password-store=basic"],
});
try {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(address, { waitUntil: "networkidle0" });
  check(page.url() === origin + "/", `the token is dropped from the address (${page.url()})`);
  const cookies = await page.cookies();
  const token = cookies.find((c) => c.name.startsWith("d10token_"));
  check(token && token.httpOnly && token.sameSite === "Strict", "the token is an HttpOnly, SameSite=Strict cookie");
  check(await page.evaluate(() => document.cookie) === "", "the page's script cannot read the token");

  // A search as the owner types.
  await page.focus("#q");
  await page.keyboard.type("simtone");
  await until("the tones", async () => (await text(page, "#count")).startsWith("64 sounds"));
  check((await page.$$("#results tbody tr")).length === 50, "a page of 50 of the 64 tones");
  await page.click("#next");
  await until("the second page", async () => (await page.$$("#results tbody tr")).length === 14);
  check((await text(page, "#page-no")) === "page 2 of 2", "the second page holds the other 14");
  await page.click("#prev");
  await until("the first page again", async () => (await page.$$("#results tbody tr")).length === 50);

  // A tone opened from the keyboard: its parameters and envelopes.
  await page.focus("#results tbody tr");
  await page.keyboard.press("Enter");
  await until("the tone", async () => (await page.$$("#sound svg polyline")).length > 0);
  const title = await text(page, "#sound-title");
  check(/^SimTone \d\d \(tones\)$/.test(title), `the tone's title (${title})`);
  const polylines = await page.$$eval("#sound svg polyline", (ps) => ps.map((p) => p.getAttribute("points")));
  check(polylines.length > 0 && polylines.length % 4 === 0 && polylines.every((p) => p.split(" ").length >= 3),
    `four partials' envelopes on each screen, drawn through their corners (${polylines.length})`);
  check((await page.$$(".params div")).length > 50, "the tone's parameters with their labels");

  // Listen with the space bar: the edit area's data set, then the note.
  const before = readFileSync(simLog, "utf8").length;
  await page.focus("#results tbody tr");
  await page.keyboard.press("Space");
  await until("the listen's answer", async () => (await text(page, "#listen-status")).includes("note played"));
  const heard = readFileSync(simLog, "utf8").slice(before);
  check(heard.includes("F0 41 10 16 12 04 00 00"), "the simulated D-10 got the tone in its edit area");
  check(heard.includes(": 90 3C 3F"), "and then the note");

  // A bank of three: added from the keyboard, reordered with Alt+Down.
  const names = [];
  for (let i = 0; i < 3; i++) {
    const rows = await page.$$("#results tbody tr");
    names.push(await rows[i].$eval("td:nth-child(2)", (e) => e.textContent));
    await rows[i].focus();
    await page.keyboard.press("a");
  }
  check((await page.$$("#bank li")).length === 3, "three entries in the bank");
  await page.focus("#bank li");
  await page.keyboard.down("Alt");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.up("Alt");
  const order = await page.$$eval("#bank li span", (s) => s.map((e) => e.textContent));
  const wanted = [names[1], names[0], names[2]];
  check(JSON.stringify(order) === JSON.stringify(wanted), `Alt+Down moves the first entry down (${order})`);

  // Downloaded as .syx and read by d10tool list.
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await page.click("#download");
  const file = await until("the download", async () => {
    const f = readdirSync(downloads).find((n) => n.endsWith(".syx"));
    return f && existsSync(join(downloads, f)) ? join(downloads, f) : null;
  });
  const listed = execFileSync(d10tool, ["list", file], { encoding: "utf8" });
  const entries = listed.split("\n").filter((l) => l.startsWith("tones "));
  check(entries.length === 3 && wanted.every((n, i) => entries[i].endsWith(n)), `d10tool list reads the bank:\n${listed}`);

  // Sent with the verified restore.
  await page.click("#send");
  await until("the verify", async () => (await text(page, "#send-status")).startsWith("Sent"), 30000);
  check((await text(page, "#send-status")) === "Sent and verified.", "the bank is sent and verified");
  check((await text(page, "#send-lines")).includes("3 of 3 tones match"), "with the verify's lines");

  // A bank of patches carries the tones they play.
  while ((await page.$$("#bank li")).length) {
    await page.focus("#bank li");
    await page.keyboard.press("Delete");
  }
  await page.$eval("#q", (e) => { e.value = ""; });
  await page.focus("#q");
  await page.keyboard.type("carry patch");
  await until("the patch", async () => (await text(page, "#count")).startsWith("1 sound;"));
  await page.click("#results tbody tr");
  await until("what it plays", async () => (await text(page, "#sound")).includes("I17 'CarriedPad'"));
  await page.click("#add");
  check(!(await page.$eval("#with-tones-label", (e) => e.hidden)), "a bank of patches offers their tones");
  for (const f of readdirSync(downloads)) unlinkSync(join(downloads, f));
  await page.click("#download");
  const carried = await until("the carried bank", async () => {
    const f = readdirSync(downloads).find((n) => n === "bank-patches-with-tones.syx");
    return f ? join(downloads, f) : null;
  });
  await new Promise((r) => setTimeout(r, 300));
  const carriedList = execFileSync(d10tool, ["list", carried], { encoding: "utf8" });
  check(/tones 17 CarriedPad/.test(carriedList) && /patches \S+ Carry Patch/.test(carriedList),
    `the patch's bank holds its tone:\n${carriedList}`);
  await page.click("#send");
  await until("the carried bank's verify", async () => (await text(page, "#send-status")).startsWith("Sent"), 30000);
  const carriedLines = await text(page, "#send-lines");
  check(carriedLines.includes("1 of 1 tone matches") && carriedLines.includes("1 of 1 patch matches"),
    `the patch and its tone sent and verified (${carriedLines})`);

  // A favourite marked with the star, then only favourites shown.
  await page.click("#results tbody tr .star");
  await until("the star", async () => (await page.$eval("#results tbody tr .star", (e) => e.getAttribute("aria-pressed"))) === "true");
  await page.$eval("#q", (e) => { e.value = ""; });
  await page.click("#favourites");
  await until("the favourites", async () => (await text(page, "#count")).startsWith("1 sound;"));
  check((await page.$eval("#results tbody tr td:nth-child(2)", (e) => e.textContent)) === "Carry Patch", "favourites only");
  await page.click("#favourites");

  // A change from another page is refused.
  const notesBefore = readFileSync(simLog, "utf8").length;
  const other = await browser.newPage();
  await other.goto("about:blank");
  const refused = await other.evaluate(async (url) => {
    try {
      const r = await fetch(url + "/api/listen", { method: "POST", body: "{}", mode: "no-cors", credentials: "include" });
      return r.type;
    } catch (e) {
      return "error";
    }
  }, origin);
  await other.close();
  await new Promise((r) => setTimeout(r, 1500));
  check((refused === "opaque" || refused === "error") && !readFileSync(simLog, "utf8").slice(notesBefore).includes(": 90 3C"),
    "another page's listen is refused and plays nothing");

  if (process.env.SCREENSHOTS) await page.screenshot({ path: join(process.env.SCREENSHOTS, "desktop.png"), fullPage: true });
  // A phone's width: nothing wider than the screen.
  await page.setViewport({ width: 360, height: 740, isMobile: true });
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  check(wide <= 360, `at a phone's width the page fits (${wide})`);
  await page.focus("#q");
  await page.keyboard.type("simtone");
  await until("the tones at a phone's width", async () => (await page.$$("#results tbody tr")).length === 50);
  const phoneWide = await page.evaluate(() => document.documentElement.scrollWidth);
  check(phoneWide <= 360, `at a phone's width the results fit (${phoneWide})`);
  if (process.env.SCREENSHOTS) await page.screenshot({ path: join(process.env.SCREENSHOTS, "phone.png") });
  // The dark scheme.
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(dark !== light && dark === "rgb(21, 22, 23)", `dark and light schemes (${dark}, ${light})`);
  check(errors.length === 0, `no script errors (${errors.join("; ")})`);
} finally {
  await browser.close();
}
if (failures) {
  console.log(`${failures} checks failed`);
  process.exit(1);
}
