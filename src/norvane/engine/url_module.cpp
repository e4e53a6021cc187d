// The "url" module: URL and URLSearchParams after the URL standard (special
// schemes, relative resolution, dot segments, percent-encoding sets, default
// ports; host names are lower-cased but not converted to punycode), plus
// the legacy parse, format and resolve.
#include <string_view>

namespace norvane::engine {

// Parses addresses into plain records and rebuilds text from them. parse splits off the scheme and
// hands the rest to authority, relative or its own branch for other schemes; null means failure,
// which URL turns into a TypeError. With base path /a/b/c, '../x' drops c, then b, giving /a/x.
// URL keeps its record under RECORD, and its URLSearchParams keeps decoded pairs under LIST. Edits
// to the pairs write the query back through _update, while setting href or search refills them
// through _sync; a new setter that changes the query must do likewise. The raw literal passes
// backslashes to the script unchanged.
extern const std::string_view kUrlModule = R"JS(
'use strict';
const SPECIAL = {'http:': '80', 'https:': '443', 'ws:': '80', 'wss:': '443', 'ftp:': '21', 'file:': ''};

function utf8Decode(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length;) {
    const c = bytes[i];
    let need = 0, cp = 0, min = 0;
    if (c < 0x80) { out += String.fromCharCode(c); i++; continue; }
    else if ((c & 0xE0) === 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) === 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) === 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
    else { out += '\uFFFD'; i++; continue; }
    let k = 1;
    for (; k <= need && i + k < bytes.length && (bytes[i + k] & 0xC0) === 0x80; k++) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    if (k <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { out += '\uFFFD'; i += k; continue; }
    out += String.fromCodePoint(cp); i += need + 1;
  }
  return out;
}

function pctDecode(s) {
  if (s.indexOf('%') < 0) return s;
  const bytes = [];
  for (let i = 0; i < s.length; i++) {
    const ch = s.charCodeAt(i);
    if (ch === 0x25 && /^[0-9a-fA-F]{2}$/.test(s.substr(i + 1, 2))) { bytes.push(parseInt(s.substr(i + 1, 2), 16)); i += 2; }
    else if (ch < 0x80) bytes.push(ch);
    else { const e = encodeUtf8(s[i] + ((ch >= 0xD800 && ch <= 0xDBFF && i + 1 < s.length) ? s[++i] : '')); for (const b of e) bytes.push(b); }
  }
  return utf8Decode(bytes);
}

function encodeUtf8(str) {
  const out = [];
  for (const chs of str) {
    let cp = chs.codePointAt(0);
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) out.push(cp);
    else if (cp < 0x800) out.push(0xC0 | (cp >> 6), 0x80 | (cp & 63));
    else if (cp < 0x10000) out.push(0xE0 | (cp >> 12), 0x80 | ((cp >> 6) & 63), 0x80 | (cp & 63));
    else out.push(0xF0 | (cp >> 18), 0x80 | ((cp >> 12) & 63), 0x80 | ((cp >> 6) & 63), 0x80 | (cp & 63));
  }
  return out;
}

const hex = b => '%' + (b < 16 ? '0' : '') + b.toString(16).toUpperCase();
function pctEncode(s, set) {
  let out = '';
  for (const ch of s) {
    const cp = ch.codePointAt(0);
    if (cp < 0x20 || cp > 0x7E || set.indexOf(ch) >= 0) for (const b of encodeUtf8(ch)) out += hex(b);
    else out += ch;
  }
  return out;
}
const FRAGMENT_SET = ' "<>`';
const QUERY_SET = ' "#<>';
const SPECIAL_QUERY_SET = QUERY_SET + "'";
const PATH_SET = QUERY_SET + '?`{}^';
const USERINFO_SET = PATH_SET + '/:;=@[\\]|';

function formEncode(s) {
  let out = '';
  for (const ch of String(s)) {
    if (/[A-Za-z0-9*\-._]/.test(ch)) out += ch;
    else if (ch === ' ') out += '+';
    else for (const b of encodeUtf8(ch)) out += hex(b);
  }
  return out;
}
function formParse(s) {
  const list = [];
  for (const part of String(s).split('&')) {
    if (!part) continue;
    const eq = part.indexOf('=');
    const name = eq < 0 ? part : part.slice(0, eq);
    const value = eq < 0 ? '' : part.slice(eq + 1);
    list.push([pctDecode(name.replace(/\+/g, ' ')), pctDecode(value.replace(/\+/g, ' '))]);
  }
  return list;
}

function invalid(input) {
  const e = new TypeError('Invalid URL' + (input === undefined ? '' : ': ' + input));
  e.code = 'ERR_INVALID_URL';
  return e;
}

function parseHost(raw, special) {
  let host = pctDecode(raw);
  if (host.startsWith('[')) {
    if (!/^\[[0-9a-fA-F:.]+\]$/.test(host)) return null;
    return host.toLowerCase();
  }
  if (!special) return pctEncode(raw, '');
  if (/[\u0000\t\n\r #/:<>?@[\\\]^|%]/.test(host)) return null;
  host = host.toLowerCase();
  const parts = host.split('.');
  if (parts.length && parts[parts.length - 1] === '' && parts.length > 1) parts.pop();
  if (parts.length <= 4 && parts.every(p => /^(0x[0-9a-f]*|[0-9]+)$/.test(p))) {
    const nums = parts.map(p => p.startsWith('0x') ? parseInt(p.slice(2) || '0', 16) : (p.length > 1 && p[0] === '0' ? parseInt(p, 8) : parseInt(p, 10)));
    if (nums.some(n => isNaN(n))) return null;
    let value = 0;
    for (let i = 0; i < nums.length - 1; i++) { if (nums[i] > 255) return null; value = value * 256 + nums[i]; }
    const last = nums[nums.length - 1];
    if (last >= Math.pow(256, 5 - nums.length)) return null;
    value = value * Math.pow(256, 5 - nums.length) + last;
    const out = [];
    for (let i = 0; i < 4; i++) { out.unshift(value % 256); value = Math.floor(value / 256); }
    return out.join('.');
  }
  return host;
}

function normalizePath(segments, special) {
  const out = [];
  for (let i = 0; i < segments.length; i++) {
    const seg = segments[i];
    const low = seg.toLowerCase();
    const last = i === segments.length - 1;
    if (low === '..' || low === '.%2e' || low === '%2e.' || low === '%2e%2e') {
      if (out.length) out.pop();
      if (last) out.push('');
    } else if (low === '.' || low === '%2e') {
      if (last) out.push('');
    } else {
      out.push(pctEncode(seg, PATH_SET));
    }
  }
  return out;
}

// The parsed record: {protocol, username, password, hostname, port, path
// (list, or string when opaque), query (null or text), fragment (null or text)}.
function parse(input, base) {
  let s = String(input).replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
  const r = {protocol: '', username: '', password: '', hostname: null, port: '', path: [], query: null, fragment: null};
  const m = /^([a-zA-Z][a-zA-Z0-9+\-.]*):/.exec(s);
  let rest;
  if (m) {
    r.protocol = m[1].toLowerCase() + ':';
    rest = s.slice(m[0].length);
    const special = r.protocol in SPECIAL;
    if (special && base && base.protocol === r.protocol && !/^[\/\\]/.test(rest)) {
      return relative(rest, base);
    }
    if (special || rest.startsWith('//')) {
      if (special) rest = rest.replace(/^[\/\\]*/, '');
      else rest = rest.slice(2);
      return authority(r, rest, special);
    }
    // An opaque path (mailto:, data:, javascript:…).
    let hashAt = rest.indexOf('#');
    if (hashAt >= 0) { r.fragment = pctEncode(rest.slice(hashAt + 1), FRAGMENT_SET); rest = rest.slice(0, hashAt); }
    let qAt = rest.indexOf('?');
    if (qAt >= 0) { r.query = pctEncode(rest.slice(qAt + 1), QUERY_SET); rest = rest.slice(0, qAt); }
    if (rest.startsWith('/')) { r.path = normalizePath(rest.slice(1).split('/'), false); }
    else r.path = pctEncode(rest, '');
    return r;
  }
  if (!base) return null;
  return relative(s, base);
}

function relative(s, base) {
  const special = base.protocol in SPECIAL;
  const r = {protocol: base.protocol, username: base.username, password: base.password, hostname: base.hostname, port: base.port,
    path: Array.isArray(base.path) ? base.path.slice() : base.path, query: base.query, fragment: null};
  if (typeof base.path === 'string') {
    if (!s.startsWith('#')) return null;
    r.fragment = pctEncode(s.slice(1), FRAGMENT_SET);
    return r;
  }
  const slash = special ? /^[\/\\]{2}/ : /^\/\//;
  if (slash.test(s)) return authority({protocol: base.protocol, username: '', password: '', hostname: null, port: '', path: [], query: null, fragment: null}, s.slice(2), special);
  let hashAt = s.indexOf('#');
  if (hashAt >= 0) { r.fragment = pctEncode(s.slice(hashAt + 1), FRAGMENT_SET); s = s.slice(0, hashAt); }
  if (s === '') return r;
  let qAt = s.indexOf('?');
  let pathText = s;
  if (qAt >= 0) { r.query = pctEncode(s.slice(qAt + 1), special ? SPECIAL_QUERY_SET : QUERY_SET); pathText = s.slice(0, qAt); }
  else r.query = null;
  if (pathText === '') { if (qAt < 0) r.query = base.query; return r; }
  const segs = pathText.split(special ? /[\/\\]/ : /\//);
  if (segs[0] === '') r.path = normalizePath(segs.slice(1), special);
  else r.path = normalizePath(base.path.slice(0, -1).concat(segs), special);
  return r;
}

function authority(r, rest, special) {
  let end = rest.search(special ? /[\/\\?#]/ : /[\/?#]/);
  if (end < 0) end = rest.length;
  let auth = rest.slice(0, end);
  rest = rest.slice(end);
  const at = auth.lastIndexOf('@');
  if (at >= 0) {
    const info = auth.slice(0, at);
    auth = auth.slice(at + 1);
    const colon = info.indexOf(':');
    r.username = pctEncode(colon < 0 ? info : info.slice(0, colon), USERINFO_SET);
    r.password = colon < 0 ? '' : pctEncode(info.slice(colon + 1), USERINFO_SET);
  }
  let portText = null;
  if (auth.startsWith('[')) {
    const close = auth.indexOf(']');
    if (close < 0) return null;
    const after = auth.slice(close + 1);
    if (after !== '' && !after.startsWith(':')) return null;
    if (after !== '') portText = after.slice(1);
    auth = auth.slice(0, close + 1);
  } else {
    const colon = auth.indexOf(':');
    if (colon >= 0) { portText = auth.slice(colon + 1); auth = auth.slice(0, colon); }
  }
  if (portText !== null && portText !== '') {
    if (!/^[0-9]+$/.test(portText)) return null;
    const port = parseInt(portText, 10);
    if (port > 65535) return null;
    r.port = SPECIAL[r.protocol] === String(port) ? '' : String(port);
  }
  if (auth === '' && special && r.protocol !== 'file:') return null;
  const host = parseHost(auth, special);
  if (host === null) return null;
  r.hostname = host;
  let hashAt = rest.indexOf('#');
  if (hashAt >= 0) { r.fragment = pctEncode(rest.slice(hashAt + 1), FRAGMENT_SET); rest = rest.slice(0, hashAt); }
  let qAt = rest.indexOf('?');
  if (qAt >= 0) { r.query = pctEncode(rest.slice(qAt + 1), special ? SPECIAL_QUERY_SET : QUERY_SET); rest = rest.slice(0, qAt); }
  const segs = rest === '' ? (special ? [''] : []) : rest.slice(1).split(special ? /[\/\\]/ : /\//);
  r.path = rest === '' ? segs : normalizePath(segs, special);
  return r;
}

function serializePath(r) {
  if (typeof r.path === 'string') return r.path;
  if (!r.path.length) return '';
  return '/' + r.path.join('/');
}
function serialize(r, noFragment) {
  let out = r.protocol;
  if (r.hostname !== null) {
    out += '//';
    if (r.username || r.password) out += r.username + (r.password ? ':' + r.password : '') + '@';
    out += r.hostname + (r.port ? ':' + r.port : '');
  }
  out += serializePath(r);
  if (r.query !== null) out += '?' + r.query;
  if (!noFragment && r.fragment !== null) out += '#' + r.fragment;
  return out;
}

const RECORD = Symbol('url');
const LIST = Symbol('list');
const OWNER = Symbol('owner');

class URLSearchParams {
  constructor(init) {
    this[LIST] = [];
    this[OWNER] = null;
    if (init === undefined || init === null) return;
    if (init instanceof URLSearchParams) { this[LIST] = init[LIST].map(p => p.slice()); return; }
    if (typeof init === 'object' || typeof init === 'function') {
      if (typeof init[Symbol.iterator] === 'function') {
        for (const pair of init) {
          const p = Array.from(pair);
          if (p.length !== 2) throw new TypeError('Each query pair must be an iterable [name, value] tuple');
          this[LIST].push([String(p[0]), String(p[1])]);
        }
      } else {
        for (const k of Object.keys(init)) this[LIST].push([k, String(init[k])]);
      }
      return;
    }
    let s = String(init);
    if (s.startsWith('?')) s = s.slice(1);
    this[LIST] = formParse(s);
  }
  _update() {
    if (!this[OWNER]) return;
    const q = this.toString();
    this[OWNER][RECORD].query = q === '' ? null : q;
  }
  get size() { return this[LIST].length; }
  append(name, value) { this[LIST].push([String(name), String(value)]); this._update(); }
  delete(name, value) {
    name = String(name);
    this[LIST] = this[LIST].filter(p => !(p[0] === name && (value === undefined || p[1] === String(value))));
    this._update();
  }
  get(name) { name = String(name); const p = this[LIST].find(p => p[0] === name); return p ? p[1] : null; }
  getAll(name) { name = String(name); return this[LIST].filter(p => p[0] === name).map(p => p[1]); }
  has(name, value) { name = String(name); return this[LIST].some(p => p[0] === name && (value === undefined || p[1] === String(value))); }
  set(name, value) {
    name = String(name); value = String(value);
    const i = this[LIST].findIndex(p => p[0] === name);
    if (i < 0) this[LIST].push([name, value]);
    else { this[LIST][i][1] = value; this[LIST] = this[LIST].filter((p, j) => j <= i || p[0] !== name); }
    this._update();
  }
  sort() {
    this[LIST] = this[LIST].map((p, i) => [p, i]).sort((a, b) => (a[0][0] < b[0][0] ? -1 : a[0][0] > b[0][0] ? 1 : a[1] - b[1])).map(x => x[0]);
    this._update();
  }
  forEach(fn, thisArg) { for (const [k, v] of this[LIST].slice()) fn.call(thisArg, v, k, this); }
  *keys() { for (const p of this[LIST]) yield p[0]; }
  *values() { for (const p of this[LIST]) yield p[1]; }
  *entries() { for (const p of this[LIST]) yield [p[0], p[1]]; }
  [Symbol.iterator]() { return this.entries(); }
  toString() { return this[LIST].map(p => formEncode(p[0]) + '=' + formEncode(p[1])).join('&'); }
  get [Symbol.toStringTag]() { return 'URLSearchParams'; }
}

class URL {
  constructor(url, base) {
    let b;
    if (base !== undefined) {
      b = base instanceof URL ? base[RECORD] : parse(String(base));
      if (!b) throw invalid(base);
    }
    const r = parse(String(url), b);
    if (!r) throw invalid(url);
    this[RECORD] = r;
    this._params = new URLSearchParams(r.query || '');
    this._params[OWNER] = this;
  }
  static canParse(url, base) { try { new URL(url, base); return true; } catch (e) { return false; } }
  _sync() { this._params[LIST] = formParse(this[RECORD].query || ''); }
  get href() { return serialize(this[RECORD]); }
  set href(v) { const r = parse(String(v)); if (!r) throw invalid(v); this[RECORD] = r; this._sync(); }
  get origin() {
    const r = this[RECORD];
    if (r.protocol in SPECIAL && r.protocol !== 'file:') return r.protocol + '//' + r.hostname + (r.port ? ':' + r.port : '');
    if (r.protocol === 'blob:') { try { return new URL(serializePath(r)).origin; } catch (e) { return 'null'; } }
    return 'null';
  }
  get protocol() { return this[RECORD].protocol; }
  set protocol(v) {
    const p = String(v).replace(/:.*$/, '').toLowerCase() + ':';
    if (!/^[a-z][a-z0-9+\-.]*:$/.test(p)) return;
    if ((p in SPECIAL) !== (this[RECORD].protocol in SPECIAL)) return;
    this[RECORD].protocol = p;
    if (SPECIAL[p] === this[RECORD].port) this[RECORD].port = '';
  }
  get username() { return this[RECORD].username; }
  set username(v) { if (this[RECORD].hostname) this[RECORD].username = pctEncode(String(v), USERINFO_SET); }
  get password() { return this[RECORD].password; }
  set password(v) { if (this[RECORD].hostname) this[RECORD].password = pctEncode(String(v), USERINFO_SET); }
  get host() { const r = this[RECORD]; return r.hostname === null ? '' : r.hostname + (r.port ? ':' + r.port : ''); }
  set host(v) {
    const probe = parse(this[RECORD].protocol + '//' + String(v));
    if (probe && probe.hostname) { this[RECORD].hostname = probe.hostname; this[RECORD].port = probe.port; }
  }
  get hostname() { return this[RECORD].hostname || ''; }
  set hostname(v) {
    const probe = parse(this[RECORD].protocol + '//' + String(v).replace(/:.*$/, ''));
    if (probe && probe.hostname) this[RECORD].hostname = probe.hostname;
  }
  get port() { return this[RECORD].port; }
  set port(v) {
    const s = String(v);
    if (s === '') { this[RECORD].port = ''; return; }
    const m = /^[0-9]+/.exec(s);
    if (!m || +m[0] > 65535) return;
    const p = String(+m[0]);
    this[RECORD].port = SPECIAL[this[RECORD].protocol] === p ? '' : p;
  }
  get pathname() { return serializePath(this[RECORD]); }
  set pathname(v) {
    if (typeof this[RECORD].path === 'string') return;
    const special = this[RECORD].protocol in SPECIAL;
    let s = String(v);
    if (!s.startsWith('/')) s = '/' + s;
    this[RECORD].path = normalizePath(s.slice(1).split(special ? /[\/\\]/ : /\//), special);
  }
  get search() { const q = this[RECORD].query; return q ? '?' + q : ''; }
  set search(v) {
    let s = String(v);
    if (s.startsWith('?')) s = s.slice(1);
    this[RECORD].query = s === '' ? null : pctEncode(s, this[RECORD].protocol in SPECIAL ? SPECIAL_QUERY_SET : QUERY_SET);
    this._sync();
  }
  get searchParams() { return this._params; }
  get hash() { const f = this[RECORD].fragment; return f ? '#' + f : ''; }
  set hash(v) {
    let s = String(v);
    if (s.startsWith('#')) s = s.slice(1);
    this[RECORD].fragment = s === '' ? null : pctEncode(s, FRAGMENT_SET);
  }
  toString() { return this.href; }
  toJSON() { return this.href; }
  get [Symbol.toStringTag]() { return 'URL'; }
}

// The legacy interface, enough for scripts written for it.
function legacyParse(s, parseQuery) {
  let u;
  try { u = new URL(s); } catch (e) {
    try { u = new URL(s, 'http://relative.invalid'); } catch (e2) { return null; }
    return {protocol: null, slashes: null, auth: null, host: null, port: null, hostname: null, hash: u.hash || null,
      search: u.search || null, query: parseQuery ? Object.fromEntries(u.searchParams) : (u.search.slice(1) || null),
      pathname: u.pathname, path: u.pathname + u.search, href: s};
  }
  const auth = u.username ? decodeURIComponent(u.username) + (u.password ? ':' + decodeURIComponent(u.password) : '') : null;
  return {protocol: u.protocol, slashes: u[RECORD].hostname !== null, auth, host: u.host || null, port: u.port || null,
    hostname: u.hostname || null, hash: u.hash || null, search: u.search || null,
    query: parseQuery ? Object.fromEntries(u.searchParams) : (u.search.slice(1) || null),
    pathname: u.pathname, path: u.pathname + u.search, href: u.href};
}
function legacyFormat(o) {
  if (typeof o === 'string') return o;
  if (o instanceof URL) return o.href;
  let out = o.protocol ? (o.protocol.endsWith(':') ? o.protocol : o.protocol + ':') : '';
  if (o.slashes || o.host || o.hostname) out += '//';
  if (o.auth) out += encodeURIComponent(o.auth).replace(/%3A/i, ':') + '@';
  out += o.host || ((o.hostname || '') + (o.port ? ':' + o.port : ''));
  out += o.pathname || '';
  if (o.search) out += o.search.startsWith('?') ? o.search : '?' + o.search;
  else if (o.query && typeof o.query === 'object') { const q = new URLSearchParams(o.query).toString(); if (q) out += '?' + q; }
  if (o.hash) out += o.hash.startsWith('#') ? o.hash : '#' + o.hash;
  return out;
}
function legacyResolve(from, to) {
  try { return new URL(to, new URL(from)).href; } catch (e) {
    const r = new URL(to, new URL(from, 'resolve://'));
    return r.protocol === 'resolve:' ? r.pathname + r.search + r.hash : r.href;
  }
}

module.exports = {URL, URLSearchParams, parse: legacyParse, format: legacyFormat, resolve: legacyResolve,
  domainToASCII: d => { try { return new URL('http://' + d).hostname; } catch (e) { return ''; } }};
)JS";

}  // namespace norvane::engine
