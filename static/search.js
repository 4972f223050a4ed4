// Search page: results while typing, from the index the server builds each
// cycle (/search-index.json). Without this script the form asks the server.
// Matching is the server's: every query word must start one of a page's
// words; pages with the words in their title come first.
(function () {
  'use strict';

  var input = document.getElementById('search-q');
  var results = document.getElementById('search-results');
  if (!input || !results || !window.fetch) return;

  var index = null;
  var loading = null;
  var words = [];

  function load() {
    if (!loading) {
      loading = fetch('/search-index.json', { credentials: 'same-origin' })
        .then(function (r) { return r.ok ? r.json() : Promise.reject(new Error('HTTP ' + r.status)); })
        .then(function (data) {
          if (!data || !Array.isArray(data.docs) || typeof data.words !== 'object') throw new Error('bad index');
          index = data;
          words = Object.keys(data.words).sort();
        });
    }
    return loading;
  }

  // The same word rule as the server: ASCII letters and digits (lower-cased)
  // or non-ASCII characters, 2 to 40 bytes.
  function tokens(text) {
    var out = [];
    var parts = String(text).replace(/[A-Z]/g, function (c) { return c.toLowerCase(); }).split(/[^0-9a-z\u00c0-\u1fff\u2070-\ufffc]+/);
    for (var i = 0; i < parts.length; i++) {
      var n = new TextEncoder().encode(parts[i]).length;
      if (n >= 2 && n <= 40) out.push(parts[i]);
    }
    return out.slice(0, 8);
  }

  // First position in the sorted word list not below w.
  function lowerBound(w) {
    var lo = 0, hi = words.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (words[mid] < w) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function docsFor(prefix) {
    var set = new Set();
    for (var i = lowerBound(prefix); i < words.length && words[i].lastIndexOf(prefix, 0) === 0; i++) {
      var list = index.words[words[i]];
      for (var j = 0; j < list.length; j++) set.add(list[j]);
    }
    return set;
  }

  function search(q) {
    var qs = tokens(q);
    if (!qs.length) return [];
    var matched = null;
    for (var i = 0; i < qs.length; i++) {
      var these = docsFor(qs[i]);
      matched = matched === null ? Array.from(these).sort(function (a, b) { return a - b; })
        : matched.filter(function (d) { return these.has(d); });
      if (!matched.length) return [];
    }
    function inTitle(d) {
      var t = tokens(index.docs[d][1]);
      var n = 0;
      for (var k = 0; k < qs.length; k++) {
        if (t.some(function (w) { return w.lastIndexOf(qs[k], 0) === 0; })) n++;
      }
      return n;
    }
    var ranked = matched.map(function (d, pos) { return { d: d, pos: pos, t: inTitle(d) }; });
    ranked.sort(function (a, b) { return b.t - a.t || a.pos - b.pos; });
    return ranked.slice(0, 50).map(function (r) { return index.docs[r.d]; });
  }

  function el(name, cls, text) {
    var e = document.createElement(name);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function show(q, hits) {
    results.textContent = '';
    if (!q.trim()) return;
    var count = el('p', 'search-count' + (hits.length ? '' : ' empty'));
    count.setAttribute('role', 'status');
    count.textContent = hits.length
      ? hits.length + (hits.length === 1 ? ' page' : ' pages') + ' found for \u201c' + q + '\u201d'
      : 'Nothing found for \u201c' + q + '\u201d.';
    results.appendChild(count);
    if (!hits.length) return;
    var list = el('ol', 'search-hits');
    hits.forEach(function (h) {
      var li = el('li');
      var a = el('a', '', String(h[1]));
      // Only site paths: the index is built from hostile events.
      var path = String(h[0]);
      a.setAttribute('href', path.charAt(0) === '/' && path.charAt(1) !== '/' ? path : '/search');
      li.appendChild(a);
      li.appendChild(document.createTextNode(' '));
      li.appendChild(el('span', 'tag', String(h[2])));
      if (h[3]) li.appendChild(el('p', '', String(h[3])));
      list.appendChild(li);
    });
    results.appendChild(list);
  }

  var timer = null;
  function update() {
    var q = input.value;
    load().then(function () {
      if (input.value !== q) return;  // a newer query is on its way
      show(q, search(q));
      var url = q.trim() ? '/search?q=' + encodeURIComponent(q) : '/search';
      if (window.history && history.replaceState) history.replaceState(null, '', url);
    }).catch(function () { /* the form still works without the index */ });
  }

  input.addEventListener('input', function () {
    clearTimeout(timer);
    timer = setTimeout(update, 120);
  });
  input.addEventListener('focus', function () { load().catch(function () {}); }, { once: true });
})();
