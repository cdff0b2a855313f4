// The collection's page: search, a sound's details, listen, and a bank to
// download or send.  Every answer comes from d10tool serve's /api/.
"use strict";

const PAGE = 50;
const BANK_SIZES = { "tones": 64, "patches": 128, "timbres": 128, "rhythm-setup": 85, "patterns": 32, "track": 1 };
const state = { offset: 0, total: 0, sounds: [], selected: null, bank: [], asked: 0, features: {} };
const $ = (id) => document.getElementById(id);

function el(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (k in e) e[k] = v;
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

async function api(path, body) {
  const init = body === undefined ? {} : {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const res = await fetch(path, { credentials: "same-origin", ...init });
  return res;
}

async function json(res) {
  try { return await res.json(); } catch { return { error: "the server's answer could not be read" }; }
}

// Search, as the owner types: only the latest answer is shown.
async function search(keepOffset) {
  if (!keepOffset) state.offset = 0;
  const asked = ++state.asked;
  const p = new URLSearchParams({ q: $("q").value, type: $("type").value, offset: state.offset, limit: PAGE });
  if ($("category").value) p.set("category", $("category").value);
  if ($("favourites").checked) p.set("favourites", "1");
  let answer;
  try {
    answer = await json(await api("/api/find?" + p));
  } catch (e) {
    if (asked === state.asked) $("count").textContent = "The server does not answer: is d10tool serve still running?";
    return;
  }
  if (asked !== state.asked) return;
  if (answer.error) { $("count").textContent = answer.error; return; }
  state.total = answer.total;
  state.sounds = answer.sounds;
  showResults();
}

function showResults() {
  const body = $("results").tBodies[0];
  body.replaceChildren();
  state.sounds.forEach((s, i) => {
    const star = el("button", { type: "button", class: "star", title: "Favourite",
      "aria-pressed": String(!!s.favourite), hidden: !state.features.favourites,
      onclick: (ev) => { ev.stopPropagation(); toggleFavourite(s, star); } }, s.favourite ? "★" : "☆");
    star.setAttribute("aria-label", "favourite " + s.name);
    const row = el("tr", { tabIndex: i === 0 ? 0 : -1, "data-id": s.id,
      onclick: () => choose(s, row), onkeydown: (ev) => rowKey(ev, i) },
      el("td", {}, star), el("td", {}, s.name || "(no name)"), el("td", {}, s.type), el("td", {}, String(s.places)),
      el("td", {}, s.first.path + " " + s.first.number));
    row.setAttribute("aria-selected", String(state.selected && state.selected.id === s.id));
    body.append(row);
  });
  const shown = state.sounds.length;
  $("count").textContent = state.total === 0 ? "No sound matches." :
    `${state.total} sound${state.total === 1 ? "" : "s"}; ${state.offset + 1} to ${state.offset + shown} shown.`;
  const pages = Math.max(1, Math.ceil(state.total / PAGE));
  $("page-no").textContent = `page ${Math.floor(state.offset / PAGE) + 1} of ${pages}`;
  $("prev").disabled = state.offset === 0;
  $("next").disabled = state.offset + PAGE >= state.total;
}

function rowKey(ev, i) {
  const rows = $("results").tBodies[0].rows;
  let to = -1;
  if (ev.key === "ArrowDown") to = Math.min(i + 1, rows.length - 1);
  else if (ev.key === "ArrowUp") to = Math.max(i - 1, 0);
  else if (ev.key === "Enter") { rows[i].click(); ev.preventDefault(); return; }
  else if (ev.key === "a" || ev.key === "+") { addToBank(state.sounds[i]); ev.preventDefault(); return; }
  if (to < 0) return;
  ev.preventDefault();
  for (const r of rows) r.tabIndex = -1;
  rows[to].tabIndex = 0;
  rows[to].focus();
  rows[to].click();
}

async function toggleFavourite(s, button) {
  const res = await api("/api/favourite", { id: s.id, favourite: !s.favourite });
  const answer = await json(res);
  if (!res.ok) { $("count").textContent = answer.error; return; }
  s.favourite = answer.favourite;
  button.textContent = s.favourite ? "★" : "☆";
  button.setAttribute("aria-pressed", String(s.favourite));
}

// A sound chosen: its details.
async function choose(s, row) {
  state.selected = s;
  for (const r of $("results").tBodies[0].rows) r.setAttribute("aria-selected", String(r === row));
  const answer = await json(await api("/api/sound?id=" + encodeURIComponent(s.id)));
  if (state.selected !== s) return;
  if (answer.error) { $("sound").textContent = answer.error; return; }
  showSound(answer);
}

function showSound(d) {
  $("sound-title").textContent = `${d.name || "(no name)"} (${d.type})`;
  $("sound-actions").hidden = false;
  $("listen").disabled = !d.listen;
  $("listen").title = d.listen ? "Space" : `${d.type} have no edit area to listen to`;
  $("listen-status").textContent = "";
  const box = $("sound");
  box.replaceChildren();
  box.append(el("p", {}, `id ${d.id}` + (d.categories && d.categories.length ? `; ${d.categories.join(", ")}` : "")));
  if (d.plays && d.plays.length) {
    box.append(el("h3", {}, "Plays"), el("ul", { class: "places" }, ...d.plays.map((p) => el("li", {}, p))));
  }
  if (d.envelopes && d.envelopes.length) {
    for (const screen of d.envelopes) {
      const grid = el("div", { class: "envelopes" });
      for (const p of screen.partials) {
        const fig = el("figure", { class: p.muted ? "muted" : "" });
        fig.innerHTML = p.svg;  // made by the server from the tone's values, no text of the sound in it
        fig.querySelector("svg").setAttribute("aria-label", `${screen.title}, partial ${p.partial}${p.muted ? ", muted" : ""}`);
        fig.append(el("figcaption", {}, `Partial ${p.partial}${p.muted ? " mute" : ""}`));
        grid.append(fig);
      }
      box.append(el("h3", {}, screen.title), grid);
    }
  }
  box.append(el("h3", {}, `Places (${d.place_list.length})`),
    el("ul", { class: "places" }, ...d.place_list.map((p) => el("li", {}, `${p.path} ${p.number}  ${p.name}`))));
  if (d.names.length > 1) box.append(el("h3", {}, "Names"), el("p", {}, d.names.join(", ")));
  if (d.parameters.length) {
    box.append(el("h3", {}, "Parameters"),
      el("div", { class: "params" }, ...d.parameters.map((p) => el("div", {}, el("span", {}, p.label), el("span", {}, p.value)))));
  }
}

async function listen() {
  const s = state.selected;
  if (!s || $("listen").disabled) return;
  const status = $("listen-status");
  status.className = "";
  status.textContent = `Sending '${s.name}' to the edit area...`;
  const res = await api("/api/listen", { id: s.id });
  const answer = await json(res);
  status.textContent = res.ok ? answer.message : answer.error;
  status.className = res.ok ? "good" : "bad";
}

// The bank.
function addToBank(s) {
  if (!s) return;
  const info = $("bank-info");
  if (state.bank.length && state.bank[0].type !== s.type) {
    info.textContent = `A bank holds one type: this one holds ${state.bank[0].type}.`;
    return;
  }
  if (state.bank.length >= BANK_SIZES[s.type]) {
    info.textContent = `A bank of ${s.type} holds ${BANK_SIZES[s.type]}.`;
    return;
  }
  state.bank.push({ id: s.id, name: s.name, type: s.type });
  showBank();
}

function moveEntry(from, to, focus) {
  if (to < 0 || to >= state.bank.length) return;
  const [e] = state.bank.splice(from, 1);
  state.bank.splice(to, 0, e);
  showBank(focus ? to : -1);
}

let dragFrom = -1;
function showBank(focusAt = -1) {
  const list = $("bank");
  list.replaceChildren();
  state.bank.forEach((e, i) => {
    const li = el("li", { tabIndex: 0, draggable: true,
      ondragstart: (ev) => { dragFrom = i; li.classList.add("dragging"); ev.dataTransfer.effectAllowed = "move"; ev.dataTransfer.setData("text/plain", String(i)); },
      ondragend: () => li.classList.remove("dragging"),
      ondragover: (ev) => ev.preventDefault(),
      ondrop: (ev) => { ev.preventDefault(); if (dragFrom >= 0) moveEntry(dragFrom, i, false); dragFrom = -1; },
      onkeydown: (ev) => {
        if (ev.altKey && ev.key === "ArrowUp") { ev.preventDefault(); moveEntry(i, i - 1, true); }
        else if (ev.altKey && ev.key === "ArrowDown") { ev.preventDefault(); moveEntry(i, i + 1, true); }
        else if (ev.key === "Delete" || ev.key === "Backspace") { ev.preventDefault(); removeEntry(i); }
      } },
      el("span", {}, e.name || "(no name)"),
      el("button", { type: "button", title: "Remove", onclick: () => removeEntry(i) }, "Remove"));
    li.setAttribute("aria-label", `${i + 1}: ${e.name}`);
    list.append(li);
  });
  const n = state.bank.length;
  $("bank-info").textContent = n ? `${n} of ${BANK_SIZES[state.bank[0].type]} ${state.bank[0].type}, from the first slot.` : "Empty: add sounds to it.";
  $("download").disabled = $("send").disabled = n === 0;
  $("with-tones-label").hidden = !(state.features.with_tones && n && ["patches", "timbres", "rhythm-setup"].includes(state.bank[0].type));
  state.keepNumbers = false;
  if (focusAt >= 0) list.children[focusAt].focus();
}

function removeEntry(i) {
  state.bank.splice(i, 1);
  showBank(Math.min(i, state.bank.length - 1));
}

function bankBody() {
  const body = { ids: state.bank.map((e) => e.id) };
  if (!$("with-tones-label").hidden) body.with_tones = $("with-tones").checked;
  if (state.keepNumbers) body.keep_numbers = true;
  return body;
}

// A bank whose sounds play tones their files do not hold: said, with the
// offer to write them with their tone numbers as they are.
function refused(answer, again) {
  const status = $("send-status");
  status.className = "bad";
  status.textContent = answer.error;
  if (answer.keep_numbers_offer) {
    status.append(" ", el("button", { type: "button", onclick: () => { state.keepNumbers = true; again(); } },
      "Keep the tone numbers"));
  }
}

async function download() {
  const res = await api("/api/bank", bankBody());
  if (!res.ok) { refused(await json(res), download); return; }
  const name = (res.headers.get("Content-Disposition") || "").match(/filename="([^"]+)"/);
  const url = URL.createObjectURL(await res.blob());
  const a = el("a", { href: url, download: name ? name[1] : "bank.syx" });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  $("send-status").className = "";
  $("send-status").textContent = `Downloaded ${a.download}.`;
}

async function send() {
  const status = $("send-status"), bar = $("send-progress"), lines = $("send-lines");
  status.className = "";
  status.textContent = "Sending with the verified restore...";
  lines.replaceChildren();
  bar.hidden = false;
  bar.value = 0;
  $("send").disabled = true;
  let sending = true;
  const poll = async () => {
    while (sending) {
      const s = await json(await api("/api/send"));
      if (sending && s.running) {
        status.textContent = `${s.stage}: ${s.step} of ${s.steps}`;
        bar.max = Math.max(1, s.steps);
        bar.value = s.step;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
  };
  poll();
  const res = await api("/api/send", bankBody());
  sending = false;
  const answer = await json(res);
  bar.hidden = true;
  $("send").disabled = state.bank.length === 0;
  if (answer.error) { refused(answer, send); return; }
  status.textContent = answer.ok ? "Sent and verified." : "Sent; the verify found differences.";
  if (!answer.ok && answer.lines.length) status.textContent = "Not sent whole, or not as sent:";
  status.className = answer.ok ? "good" : "bad";
  lines.replaceChildren(...answer.lines.map((l) => el("li", {}, l)));
}

async function features() {
  const answer = await json(await api("/api/categories"));
  state.features = answer.features || {};
  const cats = answer.categories || [];
  if (cats.length) {
    $("category").append(...cats.map((c) => el("option", { value: c.name }, `${c.name} (${c.count})`)));
    $("category").hidden = $("category-label").hidden = false;
  }
  $("favourites-label").hidden = !state.features.favourites;
}

function start() {
  let timer = 0;
  $("search").addEventListener("submit", (ev) => { ev.preventDefault(); search(false); });
  $("q").addEventListener("input", () => { clearTimeout(timer); timer = setTimeout(() => search(false), 60); });
  for (const id of ["type", "category", "favourites"]) $(id).addEventListener("change", () => search(false));
  $("prev").addEventListener("click", () => { state.offset = Math.max(0, state.offset - PAGE); search(true); });
  $("next").addEventListener("click", () => { state.offset += PAGE; search(true); });
  $("listen").addEventListener("click", listen);
  $("add").addEventListener("click", () => addToBank(state.selected));
  $("download").addEventListener("click", download);
  $("send").addEventListener("click", send);
  document.addEventListener("keydown", (ev) => {
    const t = ev.target.tagName;
    if (ev.key === " " && !["INPUT", "SELECT", "TEXTAREA", "BUTTON"].includes(t) && !ev.target.closest("#bank")) {
      ev.preventDefault();
      listen();
    }
  });
  features().then(() => search(false));
}

start();
