// Contact page: when the browser offers a NIP-07 Nostr signer (window.nostr),
// show a second form that signs a kind 1 note with the visitor's own key and
// posts it to /api/contact, which relays it to the site's inbox relays.
(function () {
  'use strict';

  var section = document.getElementById('nostr-signer');
  var form = document.getElementById('nostr-form');
  var message = document.getElementById('nostr-message');
  var status = document.getElementById('nostr-status');
  if (!section || !form || !message || !status) return;

  function setStatus(text, kind) {
    status.textContent = text;
    status.classList.remove('is-error', 'is-success');
    if (kind) status.classList.add('is-' + kind);
  }

  function isHexKey(s) {
    return typeof s === 'string' && /^[0-9a-f]{64}$/.test(s);
  }

  // Extensions inject window.nostr after the page loads; look a few times.
  // The form is on the page from the start and only enabled here, so finding
  // a signer moves nothing.
  var fields = document.getElementById('nostr-fields');
  var state = document.getElementById('signer-state');
  function reveal(attempt) {
    if (window.nostr && typeof window.nostr.signEvent === 'function') {
      if (fields) fields.disabled = false;
      if (state) state.textContent = 'Your browser\u2019s Nostr signer is ready.';
      return;
    }
    if (attempt < 10) setTimeout(function () { reveal(attempt + 1); }, 300);
    else if (state) state.textContent = 'No Nostr signer was found in this browser.';
  }

  async function replyText(response) {
    var text = await response.text();
    try {
      var body = JSON.parse(text);
      if (body && typeof body === 'object') return body;
    } catch (e) { /* plain-text error reply */ }
    return { error: text.trim() };
  }

  form.addEventListener('submit', async function (ev) {
    ev.preventDefault();
    var content = message.value.trim();
    if (!content) {
      setStatus('Please write a note first.', 'error');
      message.focus();
      return;
    }
    var button = form.querySelector('button[type="submit"]');
    if (button) button.disabled = true;
    try {
      setStatus('Waiting for your signer…');
      var tags = [];
      var contact = section.getAttribute('data-contact-pubkey');
      if (isHexKey(contact)) tags.push(['p', contact]);
      var unsigned = {
        kind: 1,
        created_at: Math.floor(Date.now() / 1000),
        tags: tags,
        content: content
      };
      var signed = await window.nostr.signEvent(unsigned);
      if (!signed || typeof signed.sig !== 'string' || typeof signed.id !== 'string') {
        throw new Error('The signer returned no signed event.');
      }
      setStatus('Sending…');
      var response = await fetch('/api/contact', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ event: signed }),
        credentials: 'same-origin'
      });
      var body = await replyText(response);
      if (!body.error && (response.status === 429 || response.status === 503)) {
        var wait = Number(response.headers.get('Retry-After')) || 0;
        body.error = 'The server is busy or you have sent several notes in a short time.' +
          (wait ? ' Please try again in ' + wait + ' seconds.' : ' Please try again later.');
      }
      if (response.ok && body.success) {
        setStatus('Thank you, your note was sent (event ' + String(body.event_id || signed.id) + ').', 'success');
        message.value = '';
      } else {
        setStatus('Your note was not sent: ' + String(body.error || ('HTTP ' + response.status)), 'error');
      }
    } catch (err) {
      setStatus('Your note was not sent: ' + String((err && err.message) || err), 'error');
    } finally {
      if (button) button.disabled = false;
    }
  });

  reveal(0);
})();
