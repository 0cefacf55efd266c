// The console's pages: one document, a view per menu entry, every datum drawn with textContent
// (never as markup), every change sent as JSON with the session's CSRF token.
"use strict";
(function () {
  let language = localStorage.getItem("velmora-language") || "zh";
  let csrf = null;
  const charts = [];

  function t(key, ...values) {
    const text = (VelmoraTexts[language] || VelmoraTexts.zh)[key] || key;
    return text.replace(/\{(\d)\}/g, (_, i) => values[i]);
  }

  // el("td", {class: "number"}, "12", child...): an element with attributes and children.
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
      else if (value !== false && value !== null && value !== undefined) node.setAttribute(name, value === true ? "" : value);
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function show(message, kind) {
    const box = document.getElementById("message");
    box.textContent = message;
    box.className = kind || "info";
    box.hidden = !message;
  }

  async function api(path, body) {
    const options = { credentials: "same-origin", headers: {} };
    if (body !== undefined) {
      options.method = "POST";
      options.headers["Content-Type"] = "application/json";
      if (csrf) options.headers["X-CSRF-Token"] = csrf;
      options.body = JSON.stringify(body);
    }
    const response = await fetch(path, options);
    const answer = await response.json().catch(() => ({}));
    if (response.status === 401 && path !== "/api/login" && path !== "/api/enrol") {
      signedOut();
      throw new Error(answer.error || "not signed in");
    }
    if (!response.ok) throw new Error(answer.error || response.statusText);
    return answer;
  }

  // Runs a change, shows its outcome, then redraws the page.
  async function change(path, body) {
    try {
      await api(path, body);
      show(t("done"), "info");
      await route();
    } catch (error) {
      show(t("refused") + error.message, "error");
    }
  }

  // A removal the rules refuse while something still refers to the row: the operator may then
  // remove what refers to it as well.
  async function removeWithCascade(path, body) {
    try {
      await api(path, body);
      show(t("done"), "info");
      await route();
    } catch (error) {
      if (confirm(error.message + "\n\n" + t("cascade") + "?")) change(path, { ...body, cascade: true });
      else show(t("refused") + error.message, "error");
    }
  }

  function input(name, placeholder, type) {
    return el("input", { name, placeholder, type: type || "text", "aria-label": placeholder });
  }

  function table(headers, rows) {
    return el("table", {}, el("thead", {}, el("tr", {}, headers.map((h) => el("th", {}, h)))),
      el("tbody", {}, rows));
  }

  function pager(page, size, total, go) {
    const pages = Math.max(1, Math.ceil(total / size));
    return el("div", { class: "toolbar" },
      el("button", { disabled: page <= 1, onclick: () => go(page - 1) }, t("page.previous")),
      el("span", {}, t("page.of", page + " / " + pages, total)),
      el("button", { disabled: page >= pages, onclick: () => go(page + 1) }, t("page.next")));
  }

  function formValues(form) {
    const values = {};
    for (const field of form.querySelectorAll("input, select")) {
      if (field.type === "checkbox") values[field.name] = field.checked;
      else if (field.value !== "") values[field.name] = field.value;
    }
    return values;
  }

  // ---- sign-in and enrolment ----

  function signInView() {
    document.getElementById("menu").hidden = true;
    document.getElementById("logout").hidden = true;
    document.getElementById("whoami").textContent = "";
    const form = el("form", { class: "login", id: "login-form" },
      el("h1", {}, t("login.title")),
      input("name", t("login.name")), input("password", t("login.password"), "password"),
      input("code", t("login.code")),
      el("button", { class: "primary", type: "submit" }, t("login.submit")));
    form.code.setAttribute("autocomplete", "one-time-code");
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const values = { name: form.name.value, password: form.password.value, code: form.code.value };
      try {
        const answer = await api("/api/login", values);
        csrf = answer.csrf;
        show("");
        if (answer.stage === "enrol") enrolView(answer);
        else signedIn(answer.operator);
      } catch (error) {
        show(t("login.failed"), "error");
      }
    });
    render(form);
  }

  function enrolView(answer) {
    const image = el("img", { alt: "QR", id: "qr", src: "data:image/svg+xml;base64," + btoa(answer.qrSvg) });
    const form = el("form", { class: "login", id: "enrol-form" },
      el("h1", {}, t("enrol.title")), el("p", {}, t("enrol.text")), image,
      el("div", { class: "uri", id: "totp-uri" }, answer.uri),
      el("div", { class: "uri" }, answer.secret),
      input("code", t("login.code")),
      el("button", { class: "primary", type: "submit" }, t("enrol.submit")));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      try {
        const confirmed = await api("/api/enrol", { code: form.code.value });
        csrf = confirmed.csrf;
        show("");
        signedIn(confirmed.operator);
      } catch (error) {
        show(error.message, "error");
      }
    });
    render(form);
  }

  function signedIn(operator) {
    document.getElementById("menu").hidden = false;
    document.getElementById("logout").hidden = false;
    document.getElementById("whoami").textContent = operator;
    if (!location.hash) location.hash = "#overview";
    else route();
  }

  function signedOut() {
    csrf = null;
    signInView();
  }

  // ---- the pages ----

  function render(...nodes) {
    while (charts.length) charts.pop().destroy();
    const page = document.getElementById("page");
    page.replaceChildren(...nodes);
  }

  function lineChart(title, label, points, color) {
    const canvas = el("canvas");
    const box = el("div", { class: "chart" }, el("h2", {}, title), canvas);
    setTimeout(() => {
      if (typeof Chart === "undefined") return;
      charts.push(new Chart(canvas, {
        type: "bar",
        data: { labels: points.map((p) => p.at), datasets: [{ label, data: points.map((p) => p.count), backgroundColor: color }] },
        options: { animation: false, maintainAspectRatio: false, plugins: { legend: { display: false } } },
      }));
    });
    return box;
  }

  async function overviewPage() {
    const data = await api("/api/overview");
    const card = (key, value) => el("div", { class: "card" }, el("div", { class: "muted" }, t(key)), el("div", { class: "value" }, value));
    render(el("h1", {}, t("nav.overview")),
      el("div", { class: "cards" }, card("overview.usersNow", data.usersNow),
        card("overview.sessionsNow", data.sessionsNow), card("overview.sessionsToday", data.sessionsToday)),
      el("div", { class: "charts" },
        lineChart(t("overview.perHour"), t("overview.signIns"), data.perHour.map((p) => ({ at: p.at.slice(5, 10) + " " + p.at.slice(11) + ":00", count: p.count })), "#2f6fb0"),
        lineChart(t("overview.perDay"), t("overview.signIns"), data.perDay.map((p) => ({ at: p.at.slice(5), count: p.count })), "#3c8d5a"),
        lineChart(t("overview.failures"), t("overview.failed"), data.failuresBySource, "#c2410c")));
  }

  const usersState = { q: "", page: 1 };
  async function usersPage() {
    const data = await api(`/api/users?q=${encodeURIComponent(usersState.q)}&page=${usersState.page}&size=25`);
    const winUsers = (await api("/api/winusers")).winUsers;
    const winSelect = (name) => el("select", { name }, winUsers.map((w) => el("option", { value: w.name }, w.name)));
    const search = input("q", t("users.search"));
    search.value = usersState.q;
    search.addEventListener("change", () => { usersState.q = search.value; usersState.page = 1; route(); });
    const addForm = el("form", { class: "form", id: "add-user" }, el("strong", {}, t("users.add")),
      input("name", t("users.name")), winSelect("winUser"), input("password", t("users.password"), "password"),
      el("button", { class: "primary", type: "submit" }, t("users.add")));
    addForm.addEventListener("submit", (event) => { event.preventDefault(); change("/api/users/add", formValues(addForm)); });
    const rows = data.users.map((user) => el("tr", { "data-user": user.name },
      el("td", {}, user.name), el("td", {}, user.winUser),
      el("td", { class: user.locked ? "locked" : "" }, user.locked ? t("users.locked") + (user.lockReason ? "：" + user.lockReason : "") : t("users.active")),
      el("td", { class: "number" }, user.grants),
      el("td", {},
        el("button", { onclick: () => userDetail(user.name, winUsers) }, t("users.edit")), " ",
        user.locked
          ? el("button", { onclick: () => change("/api/users/unlock", { name: user.name }) }, t("users.unlock"))
          : el("button", { class: "danger", onclick: () => change("/api/users/lock", { name: user.name, reason: prompt(t("users.reason")) || "" }) }, t("users.lock")),
        " ", el("button", { class: "danger", onclick: () => confirm(t("users.confirmRemove", user.name)) && change("/api/users/remove", { name: user.name }) }, t("users.remove")))));
    render(el("h1", {}, t("nav.users")), el("div", { class: "toolbar" }, search), addForm,
      table([t("users.name"), t("users.winUser"), t("users.state"), t("users.grants"), ""], rows),
      pager(data.page, data.size, data.total, (page) => { usersState.page = page; route(); }),
      el("div", { id: "detail" }));
  }

  async function userDetail(name, winUsers) {
    const user = await api(`/api/user?name=${encodeURIComponent(name)}`);
    const apps = (await api("/api/apps")).apps;
    const select = el("select", { name: "winUser" }, winUsers.map((w) => el("option", { value: w.name, selected: w.name === user.winUser }, w.name)));
    const edit = el("form", { class: "form", id: "edit-user" }, el("strong", {}, name), select,
      input("password", t("users.newPassword"), "password"), el("button", { class: "primary", type: "submit" }, t("users.save")));
    edit.addEventListener("submit", (event) => { event.preventDefault(); change("/api/users/edit", { name, ...formValues(edit) }); });
    const grant = el("form", { class: "form", id: "grant-user" }, el("strong", {}, t("users.appsOf", name)),
      user.grants.map((code) => el("span", {}, code, " ", el("button", { type: "button", onclick: () => change("/api/grants/revoke", { user: name, app: code }) }, t("users.revoke")))),
      el("select", { name: "app" }, apps.filter((a) => !user.grants.includes(a.code)).map((a) => el("option", { value: a.code }, a.code + " — " + a.name))),
      el("button", { class: "primary", type: "submit" }, t("users.grant")));
    grant.addEventListener("submit", (event) => { event.preventDefault(); change("/api/grants/add", { user: name, app: grant.app.value }); });
    document.getElementById("detail").replaceChildren(edit, grant);
  }

  async function winUsersPage() {
    const data = await api("/api/winusers");
    const addForm = el("form", { class: "form" }, el("strong", {}, t("winusers.add")),
      input("name", t("users.name")), input("password", t("users.password"), "password"),
      el("button", { class: "primary", type: "submit" }, t("winusers.add")));
    addForm.addEventListener("submit", (event) => { event.preventDefault(); change("/api/winusers/add", formValues(addForm)); });
    const rows = data.winUsers.map((w) => el("tr", {}, el("td", {}, w.name), el("td", { class: "number" }, w.users),
      el("td", {},
        el("button", { onclick: () => { const password = prompt(t("users.password")); if (password) change("/api/winusers/passwd", { name: w.name, password }); } }, t("winusers.passwd")), " ",
        el("button", { class: "danger", onclick: () => confirm(t("winusers.confirmRemove", w.name)) && removeWithCascade("/api/winusers/remove", { name: w.name }) }, t("users.remove")))));
    render(el("h1", {}, t("nav.winusers")), addForm, table([t("users.name"), t("winusers.users"), ""], rows));
  }

  async function appsPage() {
    const data = await api("/api/apps");
    const addForm = el("form", { class: "form" }, el("strong", {}, t("apps.add")),
      input("code", t("apps.code")), input("name", t("apps.name")), input("file", t("apps.file")), input("dir", t("apps.dir")),
      el("button", { class: "primary", type: "submit" }, t("apps.add")));
    addForm.addEventListener("submit", (event) => { event.preventDefault(); change("/api/apps/add", formValues(addForm)); });
    const editApp = (app) => {
      const form = el("form", { class: "form", id: "edit-app" }, el("strong", {}, app.code),
        input("name", t("apps.name")), input("file", t("apps.file")), input("dir", t("apps.dir")),
        el("button", { class: "primary", type: "submit" }, t("users.save")));
      form.name.value = app.name;
      form.file.value = app.file;
      form.dir.value = app.dir;
      form.addEventListener("submit", (event) => {
        event.preventDefault();
        // An emptied program or folder is sent empty, so it is emptied.
        change("/api/apps/set", { code: app.code, name: form.name.value, file: form.file.value, dir: form.dir.value });
      });
      document.getElementById("detail").replaceChildren(form);
    };
    const rows = data.apps.map((a) => el("tr", { "data-app": a.code }, el("td", {}, a.code), el("td", {}, a.name), el("td", {}, a.file), el("td", {}, a.dir),
      el("td", { class: "number" }, a.users),
      el("td", {}, el("button", { onclick: () => editApp(a) }, t("users.edit")), " ",
        el("button", { class: "danger", onclick: () => confirm(t("apps.confirmRemove", a.code)) && removeWithCascade("/api/apps/remove", { code: a.code }) }, t("users.remove")))));
    render(el("h1", {}, t("nav.apps")), addForm,
      table([t("apps.code"), t("apps.name"), t("apps.file"), t("apps.dir"), t("apps.users"), ""], rows),
      el("div", { id: "detail" }));
  }

  const grantsState = { q: "", page: 1 };
  async function grantsPage() {
    const data = await api(`/api/grants?q=${encodeURIComponent(grantsState.q)}&page=${grantsState.page}&size=25`);
    const search = input("q", t("users.search"));
    search.value = grantsState.q;
    search.addEventListener("change", () => { grantsState.q = search.value; grantsState.page = 1; route(); });
    const rows = data.users.map((user) => el("tr", {}, el("td", {}, user.name),
      data.apps.map((app) => {
        const box = el("input", { type: "checkbox", checked: app.code in user.grants, "aria-label": user.name + " " + app.code });
        box.addEventListener("change", () => change(box.checked ? "/api/grants/add" : "/api/grants/revoke", { user: user.name, app: app.code }));
        return el("td", { class: "center" }, box);
      })));
    render(el("h1", {}, t("nav.grants")), el("div", { class: "toolbar" }, search, el("span", { class: "muted" }, t("grants.hint"))),
      el("table", {}, el("thead", {}, el("tr", {}, el("th", {}, t("users.name")), data.apps.map((a) => el("th", { class: "center", title: a.name }, a.code)))), el("tbody", {}, rows)),
      pager(data.page, data.size, data.total, (page) => { grantsState.page = page; route(); }));
  }

  async function sessionsPage() {
    const data = await api("/api/sessions");
    const rows = data.sessions.map((s) => el("tr", { "data-session": s.id },
      el("td", {}, s.user), el("td", {}, s.source), el("td", {}, s.server), el("td", {}, s.app),
      el("td", {}, s.since), el("td", {}, s.lastStatement),
      el("td", {}, s.ending ? el("span", { class: "muted" }, t("sessions.ending")) :
        el("button", { onclick: () => change("/api/sessions/end", { id: s.id }) }, t("sessions.end")), " ",
        el("button", { class: "danger", onclick: () => change("/api/users/lock", { name: s.user, reason: "" }) }, t("sessions.lockUser")))));
    render(el("h1", {}, t("nav.sessions")),
      rows.length ? table([t("sessions.user"), t("sessions.source"), t("sessions.server"), t("sessions.app"), t("sessions.since"), t("sessions.lastStatement"), ""], rows)
        : el("p", { class: "muted" }, t("sessions.none")));
  }

  const historyState = { filter: {}, cursors: [null] };
  function historyQuery(extra) {
    const parameters = new URLSearchParams({ ...historyState.filter, ...extra });
    return parameters.toString();
  }
  async function historyPage() {
    const cursor = historyState.cursors[historyState.cursors.length - 1];
    const data = await api("/api/history?size=50&" + historyQuery(cursor || {}));
    const form = el("form", { class: "form", id: "history-filter" },
      input("user", t("history.user")), input("app", t("history.app")),
      input("since", t("history.since") + " YYYY-MM-DD"), input("until", t("history.until") + " YYYY-MM-DD"),
      el("button", { class: "primary", type: "submit" }, t("history.filter")),
      el("a", { href: "/api/history.csv?" + historyQuery({}), id: "export", download: "velmora-history.csv" }, el("button", { type: "button" }, t("history.export"))));
    for (const [name, value] of Object.entries(historyState.filter)) form[name].value = value;
    form.addEventListener("submit", (event) => { event.preventDefault(); historyState.filter = formValues(form); historyState.cursors = [null]; route(); });
    const rows = data.sessions.map((s) => el("tr", {}, el("td", {}, s.loginTime),
      el("td", {}, s.logoutTime || el("span", { class: "muted" }, t("history.running"))),
      el("td", {}, s.user), el("td", {}, s.app), el("td", {}, s.computer)));
    render(el("h1", {}, t("nav.history")), form,
      table([t("history.loginTime"), t("history.logoutTime"), t("history.user"), t("history.app"), t("history.computer")], rows),
      el("div", { class: "toolbar" },
        el("button", { disabled: historyState.cursors.length <= 1, onclick: () => { historyState.cursors = [null]; route(); } }, t("history.first")),
        el("button", { disabled: historyState.cursors.length <= 1, onclick: () => { historyState.cursors.pop(); route(); } }, t("history.previous")),
        el("button", { disabled: !data.next, onclick: () => { historyState.cursors.push(data.next); route(); } }, t("history.next"))));
  }

  async function failuresPage() {
    const data = await api("/api/failures");
    const list = (entries) => table([t("failures.key"), t("failures.count"), t("failures.last"), t("failures.pace")],
      entries.map((e) => el("tr", {}, el("td", {}, e.key), el("td", { class: "number" }, e.failures), el("td", {}, e.last),
        el("td", {}, e.paceMs ? t("failures.seconds", (e.paceMs / 1000).toFixed(1)) : t("failures.none")))));
    render(el("h1", {}, t("nav.failures")), el("h2", {}, t("failures.byName")), list(data.byName),
      el("h2", {}, t("failures.bySource")), list(data.bySource));
  }

  const auditState = { page: 1 };
  async function auditPage() {
    const data = await api(`/api/audit?page=${auditState.page}&size=25`);
    const pretty = (text) => { try { return JSON.stringify(JSON.parse(text), null, 1); } catch (e) { return text; } };
    const rows = data.changes.map((c) => el("tr", {}, el("td", {}, c.at), el("td", {}, c.operator), el("td", {}, c.action),
      el("td", {}, c.target), el("td", {}, el("pre", { class: "json" }, pretty(c.before))), el("td", {}, el("pre", { class: "json" }, pretty(c.after)))));
    render(el("h1", {}, t("nav.audit")),
      table([t("audit.at"), t("audit.operator"), t("audit.action"), t("audit.target"), t("audit.before"), t("audit.after")], rows),
      pager(data.page, data.size, data.total, (page) => { auditState.page = page; route(); }));
  }

  const pages = { overview: overviewPage, users: usersPage, winusers: winUsersPage, apps: appsPage, grants: grantsPage,
    sessions: sessionsPage, history: historyPage, failures: failuresPage, audit: auditPage };

  async function route() {
    if (!csrf) return;
    const name = location.hash.slice(1) || "overview";
    for (const link of document.querySelectorAll("#menu a")) link.classList.toggle("active", link.getAttribute("href") === "#" + name);
    try {
      await (pages[name] || overviewPage)();
    } catch (error) {
      if (csrf) show(error.message, "error");
    }
  }

  function applyLanguage() {
    document.documentElement.lang = language === "zh" ? "zh-CN" : "en";
    for (const node of document.querySelectorAll("[data-t]")) node.textContent = t(node.dataset.t);
    document.getElementById("language").textContent = t("switch");
    document.title = t("title");
  }

  document.getElementById("language").addEventListener("click", () => {
    language = language === "zh" ? "en" : "zh";
    localStorage.setItem("velmora-language", language);
    applyLanguage();
    if (csrf) route(); else signInView();
  });
  document.getElementById("logout").addEventListener("click", async () => {
    try { await api("/api/logout", {}); } catch (error) { /* signed out either way */ }
    signedOut();
  });
  window.addEventListener("hashchange", () => { show(""); route(); });

  applyLanguage();
  api("/api/session").then((session) => {
    csrf = session.csrf;
    if (session.stage === "signed-in") signedIn(session.operator);
    else signInView();
  }).catch(() => signInView());
})();
