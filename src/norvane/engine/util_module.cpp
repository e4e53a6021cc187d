// The "util" module: format, inspect, inherits, promisify, deprecate,
// isDeepStrictEqual, types and the legacy type tests.
#include <string_view>

namespace norvane::engine {

// Holds the script source of a module that publishes its functions through module.exports. format
// fills each placeholder from the next argument, hands objects to inspect and appends leftovers
// after a space: format('%s=%d', 'a', 2, 'b') gives "a=2 b". inspect recurses through str, which
// shares one seen stack across the walk; an object is pushed before its children and popped after
// them, so only an ancestor prints as [Circular], while a sibling met twice prints in full.
// promisify returns fn[custom] when it is set, and otherwise resolves with an array only if the
// callback gets several values. deprecate warns once per wrapper.
extern const std::string_view kUtilModule = R"JS(
'use strict';
function inspect(value, opts) {
  const depthLimit = opts && typeof opts.depth === 'number' ? opts.depth : 2;
  const seen = [];
  function str(v, depth) {
    if (v === null) return 'null';
    switch (typeof v) {
      case 'undefined': return 'undefined';
      case 'string': return depth === 0 && !(opts && opts.quoteTop) ? "'" + v.replace(/'/g, "\\'") + "'" : "'" + v.replace(/'/g, "\\'") + "'";
      case 'number': return Object.is(v, -0) ? '-0' : String(v);
      case 'bigint': return String(v) + 'n';
      case 'boolean': return String(v);
      case 'symbol': return v.toString();
      case 'function': return '[Function: ' + (v.name || '(anonymous)') + ']';
    }
    if (seen.indexOf(v) >= 0) return '[Circular]';
    if (v instanceof Error) return v.stack ? String(v) + '\n' + v.stack : String(v);
    if (v instanceof Date) return isNaN(v) ? 'Invalid Date' : v.toISOString();
    if (v instanceof RegExp) return String(v);
    if (typeof Promise !== 'undefined' && v instanceof Promise) return 'Promise {}';
    if (depth > depthLimit) return Array.isArray(v) ? '[Array]' : '[Object]';
    seen.push(v);
    let out;
    if (Array.isArray(v)) {
      out = v.length ? '[ ' + v.map(x => str(x, depth + 1)).join(', ') + ' ]' : '[]';
    } else if (v instanceof Map) {
      out = 'Map(' + v.size + ') {' + (v.size ? ' ' + Array.from(v, ([k, x]) => str(k, depth + 1) + ' => ' + str(x, depth + 1)).join(', ') + ' ' : '') + '}';
    } else if (v instanceof Set) {
      out = 'Set(' + v.size + ') {' + (v.size ? ' ' + Array.from(v, x => str(x, depth + 1)).join(', ') + ' ' : '') + '}';
    } else {
      const keys = Object.keys(v);
      const ctor = v.constructor && v.constructor !== Object && v.constructor.name ? v.constructor.name + ' ' : '';
      out = keys.length ? ctor + '{ ' + keys.map(k => (/^[A-Za-z_$][\w$]*$/.test(k) ? k : "'" + k + "'") + ': ' + str(v[k], depth + 1)).join(', ') + ' }' : ctor + '{}';
    }
    seen.pop();
    return out;
  }
  return str(value, 0);
}

function format(f, ...args) {
  if (typeof f !== 'string') return [f, ...args].map(a => typeof a === 'string' ? a : inspect(a)).join(' ');
  let i = 0;
  let out = f.replace(/%[sdifjoO%]/g, m => {
    if (m === '%%') return '%';
    if (i >= args.length) return m;
    const a = args[i++];
    switch (m) {
      case '%s': return typeof a === 'string' ? a : (typeof a === 'object' && a !== null ? inspect(a, {depth: 0}) : String(a));
      case '%d': return typeof a === 'object' ? 'NaN' : String(Number(a));
      case '%i': return String(parseInt(a, 10));
      case '%f': return String(parseFloat(a));
      case '%j': try { return JSON.stringify(a); } catch (e) { return '[Circular]'; }
      default: return inspect(a);
    }
  });
  for (; i < args.length; i++) out += ' ' + (typeof args[i] === 'string' ? args[i] : inspect(args[i]));
  return out;
}

function inherits(ctor, superCtor) {
  if (typeof ctor !== 'function' || typeof superCtor !== 'function') throw new TypeError('inherits needs two constructors');
  Object.defineProperty(ctor, 'super_', {value: superCtor, writable: true, configurable: true});
  Object.setPrototypeOf(ctor.prototype, superCtor.prototype);
}

const custom = Symbol.for('util.promisify.custom');
function promisify(fn) {
  if (typeof fn !== 'function') throw new TypeError('The "original" argument must be of type function');
  if (fn[custom]) return fn[custom];
  return function (...args) {
    return new Promise((resolve, reject) => {
      fn.call(this, ...args, (err, ...values) => err ? reject(err) : resolve(values.length > 1 ? values : values[0]));
    });
  };
}
promisify.custom = custom;

function callbackify(fn) {
  return function (...args) {
    const cb = args.pop();
    fn.apply(this, args).then(v => cb(null, v), e => cb(e || new Error('Promise was rejected with a falsy value')));
  };
}

function deprecate(fn, msg) {
  let warned = false;
  return function (...args) {
    if (!warned) { warned = true; console.warn('DeprecationWarning: ' + msg); }
    return new.target ? Reflect.construct(fn, args, new.target) : fn.apply(this, args);
  };
}

function isDeepStrictEqual(a, b) {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  if (a instanceof Date) return a.getTime() === b.getTime();
  if (a instanceof Map || a instanceof Set) {
    if (a.size !== b.size) return false;
    const bs = Array.from(b);
    return Array.from(a).every((x, i) => isDeepStrictEqual(x, bs[i]));
  }
  const ka = Object.keys(a), kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every(k => Object.prototype.hasOwnProperty.call(b, k) && isDeepStrictEqual(a[k], b[k]));
}

const types = {
  isPromise: v => v instanceof Promise,
  isDate: v => v instanceof Date,
  isRegExp: v => v instanceof RegExp,
  isMap: v => v instanceof Map,
  isSet: v => v instanceof Set,
  isNativeError: v => v instanceof Error,
  isTypedArray: v => ArrayBuffer.isView(v) && !(v instanceof DataView),
  isUint8Array: v => v instanceof Uint8Array,
  isArrayBuffer: v => v instanceof ArrayBuffer,
  isAsyncFunction: v => typeof v === 'function' && v.constructor && v.constructor.name === 'AsyncFunction',
  isGeneratorFunction: v => typeof v === 'function' && v.constructor && v.constructor.name === 'GeneratorFunction',
};

module.exports = {
  format, inspect, inherits, promisify, callbackify, deprecate, isDeepStrictEqual, types,
  isArray: Array.isArray,
  isBoolean: v => typeof v === 'boolean',
  isNull: v => v === null,
  isNullOrUndefined: v => v === null || v === undefined,
  isNumber: v => typeof v === 'number',
  isString: v => typeof v === 'string',
  isSymbol: v => typeof v === 'symbol',
  isUndefined: v => v === undefined,
  isRegExp: types.isRegExp,
  isObject: v => v !== null && typeof v === 'object',
  isDate: types.isDate,
  isError: types.isNativeError,
  isFunction: v => typeof v === 'function',
  isPrimitive: v => v === null || (typeof v !== 'object' && typeof v !== 'function'),
  TextEncoder: typeof TextEncoder === 'function' ? TextEncoder : undefined,
  TextDecoder: typeof TextDecoder === 'function' ? TextDecoder : undefined,
};
)JS";

}  // namespace norvane::engine
