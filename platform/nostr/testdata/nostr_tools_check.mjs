// Answers cross-check requests with nostr-tools, an independent implementation.
// Usage: node nostr_tools_check.mjs request.json  (prints the answer as JSON)
import { readFileSync } from 'node:fs';
import { finalizeEvent, verifyEvent, getEventHash, getPublicKey } from 'nostr-tools/pure';
import * as nip19 from 'nostr-tools/nip19';

const req = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const hexToBytes = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const out = {};

out.signed = (req.sign ?? []).map(({ sk, event }) => finalizeEvent({ ...event }, hexToBytes(sk)));
out.pubkeys = (req.pubkeys ?? []).map((sk) => getPublicKey(hexToBytes(sk)));
out.verified = (req.verify ?? []).map((ev) => verifyEvent({ ...ev }));
out.hashes = (req.verify ?? []).map((ev) => getEventHash(ev));
out.npub = (req.npub ?? []).map((hex) => nip19.npubEncode(hex));
out.naddr = (req.naddr ?? []).map((a) => nip19.naddrEncode(a));
out.nevent = (req.nevent ?? []).map((id) => nip19.neventEncode({ id }));
out.decoded = (req.decode ?? []).map((text) => {
  try {
    const { type, data } = nip19.decode(text);
    return { type, data };
  } catch (e) {
    return { error: String(e.message ?? e) };
  }
});
process.stdout.write(JSON.stringify(out));
