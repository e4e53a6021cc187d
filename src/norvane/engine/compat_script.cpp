// The compatibility script every new engine runs: the browser globals the
// interpreter lacks, written in script. Blob; crypto (random bytes from the
// host's cryptographic source); TextEncoder and TextDecoder (UTF-8) where
// missing; AbortController, AbortSignal and DOMException where missing (so
// fetch can be aborted); and where fetch is missing, fetch, Headers, Request
// and Response after the Fetch standard on top of XMLHttpRequest.
#include <string_view>

namespace norvane::engine {

// extern is needed because a namespace-scope const is otherwise local to its file. The script
// evaluates to a function, to be called with a host whose randomBytes(n) returns a plain array,
// since randomUUID maps the bytes to hex strings. The fetch built here relies on
// XMLHttpRequest.send reporting its outcome before it returns: right after send the abort listener
// is removed and a promise still unsettled is rejected. A status outside 200 to 599, say 0, is
// given to Response as 200 and then written back, because the constructor throws on such values.
extern const std::string_view kCompatScript = R"JS((function (host) {
'use strict';
const g = globalThis;
const define = (name, value) => Object.defineProperty(g, name, {value, writable: true, configurable: true, enumerable: false});

function utf8Encode(str) {
  str = String(str);
  const out = [];
  for (let i = 0; i < str.length; i++) {
    let cp = str.charCodeAt(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < str.length) {
      const lo = str.charCodeAt(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) { cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00); i++; }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) out.push(cp);
    else if (cp < 0x800) out.push(0xC0 | (cp >> 6), 0x80 | (cp & 63));
    else if (cp < 0x10000) out.push(0xE0 | (cp >> 12), 0x80 | ((cp >> 6) & 63), 0x80 | (cp & 63));
    else out.push(0xF0 | (cp >> 18), 0x80 | ((cp >> 12) & 63), 0x80 | ((cp >> 6) & 63), 0x80 | (cp & 63));
  }
  return new Uint8Array(out);
}
function utf8Decode(bytes, fatal) {
  let out = '';
  let chunk = [];
  const flush = () => { if (chunk.length) { out += String.fromCharCode.apply(null, chunk); chunk = []; } };
  const push = cp => {
    if (cp >= 0x10000) { cp -= 0x10000; chunk.push(0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)); }
    else chunk.push(cp);
    if (chunk.length > 8000) flush();
  };
  const bad = () => { if (fatal) throw new TypeError('The encoded data was not valid for encoding utf-8'); push(0xFFFD); };
  for (let i = 0; i < bytes.length;) {
    const c = bytes[i];
    let need = 0, cp = 0, min = 0;
    if (c < 0x80) { push(c); i++; continue; }
    else if ((c & 0xE0) === 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) === 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) === 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
    else { bad(); i++; continue; }
    let k = 1;
    for (; k <= need && i + k < bytes.length && (bytes[i + k] & 0xC0) === 0x80; k++) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    if (k <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { bad(); i += k; continue; }
    push(cp); i += need + 1;
  }
  flush();
  return out;
}
function toBytes(data) {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('The provided value is not of type (ArrayBuffer or ArrayBufferView)');
}

if (typeof g.TextEncoder !== 'function') {
  class TextEncoder {
    get encoding() { return 'utf-8'; }
    encode(input = '') { return utf8Encode(input); }
    encodeInto(input, dest) {
      const bytes = utf8Encode(input);
      let n = Math.min(bytes.length, dest.length);
      while (n > 0 && n < bytes.length && (bytes[n] & 0xC0) === 0x80) n--;  // whole characters only
      dest.set(bytes.subarray(0, n));
      return {read: utf8Decode(bytes.subarray(0, n)).length, written: n};
    }
  }
  define('TextEncoder', TextEncoder);
}
if (typeof g.TextDecoder !== 'function') {
  class TextDecoder {
    constructor(label = 'utf-8', options = {}) {
      const l = String(label).trim().toLowerCase();
      if (l !== 'utf-8' && l !== 'utf8' && l !== 'unicode-1-1-utf-8') throw new RangeError("The encoding label provided ('" + label + "') is invalid.");
      this._fatal = !!(options && options.fatal);
      this._ignoreBOM = !!(options && options.ignoreBOM);
    }
    get encoding() { return 'utf-8'; }
    get fatal() { return this._fatal; }
    get ignoreBOM() { return this._ignoreBOM; }
    decode(input) {
      if (input === undefined) return '';
      let bytes = toBytes(input);
      if (!this._ignoreBOM && bytes.length >= 3 && bytes[0] === 0xEF && bytes[1] === 0xBB && bytes[2] === 0xBF) bytes = bytes.subarray(3);
      return utf8Decode(bytes, this._fatal);
    }
  }
  define('TextDecoder', TextDecoder);
}

class Blob {
  constructor(parts = [], options = {}) {
    const chunks = [];
    for (const p of Array.from(parts)) {
      if (p instanceof Blob) chunks.push(p._bytes);
      else if (p instanceof ArrayBuffer || ArrayBuffer.isView(p)) chunks.push(toBytes(p).slice());
      else chunks.push(utf8Encode(String(p)));
    }
    const size = chunks.reduce((n, c) => n + c.length, 0);
    this._bytes = new Uint8Array(size);
    let at = 0;
    for (const c of chunks) { this._bytes.set(c, at); at += c.length; }
    const type = options && options.type !== undefined ? String(options.type) : '';
    this._type = /^[\u0020-\u007E]*$/.test(type) ? type.toLowerCase() : '';
  }
  get size() { return this._bytes.length; }
  get type() { return this._type; }
  slice(start = 0, end = this.size, type = '') {
    const b = new Blob([], {type});
    b._bytes = this._bytes.slice(start, end);
    return b;
  }
  text() { return Promise.resolve(utf8Decode(this._bytes)); }
  arrayBuffer() { return Promise.resolve(this._bytes.slice().buffer); }
  bytes() { return Promise.resolve(this._bytes.slice()); }
  get [Symbol.toStringTag]() { return 'Blob'; }
}
define('Blob', Blob);

// XMLHttpRequest sends binary data as its bytes; a Blob is binary data kept
// in script, so its bytes are what goes out.
if (typeof g.XMLHttpRequest === 'function') {
  const hostSend = g.XMLHttpRequest.prototype.send;
  Object.defineProperty(g.XMLHttpRequest.prototype, 'send', {
    value: function send(body) { return hostSend.call(this, body instanceof Blob ? body._bytes : body); },
    writable: true, configurable: true, enumerable: false,
  });
}

const INTEGER_ARRAYS = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
  typeof BigInt64Array === 'function' ? BigInt64Array : null, typeof BigUint64Array === 'function' ? BigUint64Array : null].filter(Boolean);
const crypto = {
  getRandomValues(array) {
    if (Array.isArray(array)) {
      const r = host.randomBytes(array.length);
      for (let i = 0; i < array.length; i++) array[i] = r[i];
      return array;
    }
    if (!INTEGER_ARRAYS.some(T => array instanceof T)) {
      const e = new TypeError("The provided ArrayBufferView value must be an integer array type");
      e.name = 'TypeMismatchError';
      throw e;
    }
    if (array.byteLength > 65536) {
      const e = new Error("The ArrayBufferView's byte length (" + array.byteLength + ") exceeds the number of bytes of entropy available via this API (65536)");
      e.name = 'QuotaExceededError';
      throw e;
    }
    const view = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
    const r = host.randomBytes(view.length);
    for (let i = 0; i < view.length; i++) view[i] = r[i];
    return array;
  },
  randomUUID() {
    const b = host.randomBytes(16);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = b.map(x => (x < 16 ? '0' : '') + x.toString(16));
    return h.slice(0, 4).join('') + '-' + h.slice(4, 6).join('') + '-' + h.slice(6, 8).join('') + '-' + h.slice(8, 10).join('') + '-' + h.slice(10).join('');
  },
};
if (typeof g.crypto !== 'object' || !g.crypto) define('crypto', crypto);

if (typeof g.DOMException !== 'function') {
  class DOMException extends Error {
    constructor(message = '', name = 'Error') { super(message); this.name = name; }
  }
  define('DOMException', DOMException);
}
if (typeof g.AbortController !== 'function') {
  class AbortSignal {
    constructor() { this.aborted = false; this.reason = undefined; this.onabort = null; this._listeners = []; }
    addEventListener(type, fn) { if (type === 'abort' && typeof fn === 'function') this._listeners.push(fn); }
    removeEventListener(type, fn) { if (type === 'abort') this._listeners = this._listeners.filter(f => f !== fn); }
    throwIfAborted() { if (this.aborted) throw this.reason; }
    _abort(reason) {
      if (this.aborted) return;
      this.aborted = true;
      this.reason = reason === undefined ? new DOMException('signal is aborted without reason', 'AbortError') : reason;
      const event = {type: 'abort', target: this};
      if (typeof this.onabort === 'function') this.onabort(event);
      for (const fn of this._listeners.slice()) fn.call(this, event);
    }
    static abort(reason) { const s = new AbortSignal(); s._abort(reason); return s; }
    static timeout(ms) {
      const s = new AbortSignal();
      setTimeout(() => s._abort(new DOMException('signal timed out', 'TimeoutError')), ms);
      return s;
    }
  }
  class AbortController {
    constructor() { this.signal = new AbortSignal(); }
    abort(reason) { this.signal._abort(reason); }
  }
  define('AbortSignal', AbortSignal);
  define('AbortController', AbortController);
}

if (typeof g.fetch !== 'function') {
  const normalizeName = name => {
    name = String(name);
    if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(name)) throw new TypeError('Invalid character in header field name: "' + name + '"');
    return name.toLowerCase();
  };
  const normalizeValue = v => String(v).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');

  class Headers {
    constructor(init) {
      this._map = new Map();
      if (init instanceof Headers) init.forEach((v, k) => this.append(k, v));
      else if (Array.isArray(init)) for (const pair of init) {
        if (pair.length !== 2) throw new TypeError('Headers constructor: expected name/value pair to be length 2, found ' + pair.length);
        this.append(pair[0], pair[1]);
      }
      else if (init) for (const k of Object.getOwnPropertyNames(init)) this.append(k, init[k]);
    }
    append(name, value) {
      name = normalizeName(name); value = normalizeValue(value);
      const old = this._map.get(name);
      this._map.set(name, old !== undefined ? old + ', ' + value : value);
    }
    delete(name) { this._map.delete(normalizeName(name)); }
    get(name) { name = normalizeName(name); return this._map.has(name) ? this._map.get(name) : null; }
    has(name) { return this._map.has(normalizeName(name)); }
    set(name, value) { this._map.set(normalizeName(name), normalizeValue(value)); }
    forEach(fn, thisArg) { for (const [k, v] of this.entries()) fn.call(thisArg, v, k, this); }
    *keys() { for (const [k] of this.entries()) yield k; }
    *values() { for (const [, v] of this.entries()) yield v; }
    *entries() { yield* Array.from(this._map.entries()).sort((a, b) => (a[0] < b[0] ? -1 : 1)); }
    [Symbol.iterator]() { return this.entries(); }
  }

  const consumed = body => {
    if (body.bodyUsed) return Promise.reject(new TypeError('Already read'));
    body.bodyUsed = true;
    return null;
  };
  const Body = {
    _initBody(body) {
      this.bodyUsed = false;
      this._bodyInit = body;
      if (body === undefined || body === null) this._bodyText = '';
      else if (typeof body === 'string') this._bodyText = body;
      else if (body instanceof Blob) this._bodyBlob = body;
      else if (typeof URLSearchParams === 'function' && body instanceof URLSearchParams) this._bodyText = body.toString();
      else if (typeof FormData === 'function' && body instanceof FormData) this._bodyFormData = body;
      else if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) this._bodyBytes = toBytes(body).slice();
      else this._bodyText = String(body);
      if (this.headers && !this.headers.get('content-type')) {
        if (typeof body === 'string') this.headers.set('content-type', 'text/plain;charset=UTF-8');
        else if (this._bodyBlob && this._bodyBlob.type) this.headers.set('content-type', this._bodyBlob.type);
        else if (typeof URLSearchParams === 'function' && body instanceof URLSearchParams) this.headers.set('content-type', 'application/x-www-form-urlencoded;charset=UTF-8');
      }
    },
    text() {
      const r = consumed(this);
      if (r) return r;
      if (this._bodyBlob) return this._bodyBlob.text();
      if (this._bodyBytes) return Promise.resolve(utf8Decode(this._bodyBytes));
      if (this._bodyFormData) return Promise.reject(new TypeError('could not read FormData body as text'));
      return Promise.resolve(this._bodyText);
    },
    json() { return this.text().then(JSON.parse); },
    bytes() {
      if (this._bodyBytes || this._bodyBlob) {
        const r = consumed(this);
        if (r) return r;
        return Promise.resolve((this._bodyBytes || this._bodyBlob._bytes).slice());
      }
      return this.text().then(t => utf8Encode(t));
    },
    arrayBuffer() { return this.bytes().then(b => b.buffer); },
    blob() {
      return this.text().then(t => new Blob([t], {type: (this.headers && this.headers.get('content-type')) || ''}));
    },
    formData() { return Promise.reject(new TypeError('formData() is not supported')); },
  };

  const METHODS = ['CONNECT', 'DELETE', 'GET', 'HEAD', 'OPTIONS', 'PATCH', 'POST', 'PUT', 'TRACE'];
  class Request {
    constructor(input, options = {}) {
      let body = options.body;
      if (input instanceof Request) {
        if (input.bodyUsed) throw new TypeError('Already read');
        this.url = input.url;
        this.credentials = input.credentials;
        if (!options.headers) this.headers = new Headers(input.headers);
        this.method = input.method;
        this.mode = input.mode;
        this.signal = input.signal;
        this.redirect = input.redirect;
        if (body == null && input._bodyInit != null) { body = input._bodyInit; input.bodyUsed = true; }
      } else {
        this.url = String(input);
      }
      this.credentials = options.credentials || this.credentials || 'same-origin';
      if (options.headers || !this.headers) this.headers = new Headers(options.headers);
      const m = String(options.method || this.method || 'GET');
      this.method = METHODS.indexOf(m.toUpperCase()) >= 0 ? m.toUpperCase() : m;
      this.mode = options.mode || this.mode || null;
      this.signal = options.signal || this.signal || null;
      this.redirect = options.redirect || this.redirect || 'follow';
      this.referrer = null;
      if ((this.method === 'GET' || this.method === 'HEAD') && body != null) throw new TypeError('Body not allowed for GET or HEAD requests');
      this._initBody(body);
    }
    clone() { return new Request(this, {body: this._bodyInit}); }
  }
  Object.assign(Request.prototype, Body);

  class Response {
    constructor(body, options = {}) {
      this.type = 'default';
      this.status = options.status === undefined ? 200 : options.status;
      if (this.status < 200 || this.status > 599) throw new RangeError("Failed to construct 'Response': The status provided (" + this.status + ') is outside the range [200, 599].');
      this.ok = this.status >= 200 && this.status < 300;
      this.statusText = options.statusText === undefined ? '' : String(options.statusText);
      this.headers = new Headers(options.headers);
      this.url = options.url || '';
      this.redirected = false;
      this._initBody(body);
    }
    clone() {
      return new Response(this._bodyInit, {status: this.status, statusText: this.statusText, headers: new Headers(this.headers), url: this.url});
    }
    static error() { const r = new Response(null, {status: 200, statusText: ''}); r.status = 0; r.ok = false; r.type = 'error'; return r; }
    static redirect(url, status) {
      if ([301, 302, 303, 307, 308].indexOf(status) < 0) throw new RangeError('Invalid status code');
      return new Response(null, {status, headers: {location: url}});
    }
    static json(data, init = {}) {
      const headers = new Headers(init.headers);
      if (!headers.has('content-type')) headers.set('content-type', 'application/json');
      return new Response(JSON.stringify(data), Object.assign({}, init, {headers}));
    }
  }
  Object.assign(Response.prototype, Body);

  const abortError = () => new DOMException('Aborted', 'AbortError');
  function parseHeaders(raw) {
    const headers = new Headers();
    for (const line of String(raw).split(/\r?\n/)) {
      const at = line.indexOf(':');
      if (at <= 0) continue;
      try { headers.append(line.slice(0, at).trim(), line.slice(at + 1).trim()); } catch (e) { /* skip a bad name */ }
    }
    return headers;
  }

  function fetch(input, init) {
    return new Promise((resolve, reject) => {
      let request;
      try { request = new Request(input, init); } catch (e) { reject(e); return; }
      if (request.signal && request.signal.aborted) { reject(abortError()); return; }
      const xhr = new XMLHttpRequest();
      let settled = false;
      const finish = (fn, value) => { if (!settled) { settled = true; fn(value); } };
      const onAbort = () => xhr.abort();
      xhr.onload = () => {
        const status = xhr.status;
        const options = {
          status: status >= 200 && status <= 599 ? status : 200,
          statusText: String(xhr.statusText).replace(/^\d+\s*/, ''),
          headers: parseHeaders(xhr.getAllResponseHeaders()),
          url: xhr.responseURL,
        };
        const response = new Response(xhr.responseText, options);
        if (options.status !== status) { response.status = status; response.ok = status >= 200 && status < 300; }
        response.redirected = !!xhr.responseURL && xhr.responseURL !== request.url.replace(/#.*$/, '');
        finish(resolve, response);
      };
      xhr.onerror = () => finish(reject, new TypeError('Network request failed'));
      xhr.ontimeout = () => finish(reject, new TypeError('Network request timed out'));
      xhr.onabort = () => finish(reject, abortError());
      xhr.open(request.method, request.url, true);
      if (request.redirect === 'manual' || request.redirect === 'error') xhr.redirect = request.redirect;
      if (request.credentials === 'include') xhr.withCredentials = true;
      request.headers.forEach((value, name) => xhr.setRequestHeader(name, value));
      if (request.signal) request.signal.addEventListener('abort', onAbort);
      let body = null;
      if (request._bodyFormData) body = request._bodyFormData;
      else if (request._bodyBlob) body = request._bodyBlob._bytes;
      else if (request._bodyBytes) body = request._bodyBytes;
      else if (request._bodyInit != null) body = request._bodyText;
      try {
        xhr.send(body);
      } finally {
        if (request.signal) request.signal.removeEventListener('abort', onAbort);
      }
      finish(reject, new TypeError('Network request failed'));
    });
  }
  define('Headers', Headers);
  define('Request', Request);
  define('Response', Response);
  define('fetch', fetch);
}
}))JS";

}  // namespace norvane::engine
