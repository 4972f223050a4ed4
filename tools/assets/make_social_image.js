#!/usr/bin/env node
// Draws the default social image (1200x630 PNG) with no dependencies beyond
// Node's zlib: a two-tone background, the site mark and the word TOLVERN in a
// block font.   node tools/assets/make_social_image.js static/Tolvern_Graphic_Landscape.png
'use strict';
const fs = require('node:fs');
const zlib = require('node:zlib');

const W = 1200, H = 630;
const px = Buffer.alloc(W * H * 3);

function set(x, y, [r, g, b]) {
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  const i = (y * W + x) * 3;
  px[i] = r; px[i + 1] = g; px[i + 2] = b;
}
function rect(x0, y0, w, h, c) {
  for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) set(x, y, c);
}
function roundRect(x0, y0, w, h, r, c) {
  for (let y = y0; y < y0 + h; y++) {
    for (let x = x0; x < x0 + w; x++) {
      const dx = Math.max(x0 + r - x, 0, x - (x0 + w - 1 - r));
      const dy = Math.max(y0 + r - y, 0, y - (y0 + h - 1 - r));
      if (dx * dx + dy * dy <= r * r) set(x, y, c);
    }
  }
}

// Background: a vertical gradient from deep slate to ink.
for (let y = 0; y < H; y++) {
  const t = y / (H - 1);
  const c = [Math.round(24 + 10 * t), Math.round(33 + 8 * t), Math.round(48 + 14 * t)];
  rect(0, y, W, 1, c);
}
// A warm accent band at the bottom.
rect(0, H - 18, W, 18, [232, 166, 72]);

// The mark: the favicon's T on a light tile.
const tile = [245, 243, 238], ink = [17, 17, 17];
roundRect(110, 175, 280, 280, 60, tile);
const s = 280 / 64;
const T = (x, y, w, h) => rect(Math.round(110 + x * s), Math.round(175 + y * s), Math.round(w * s), Math.round(h * s), ink);
T(14, 14, 36, 9); T(27, 23, 10, 27);
for (let k = 0; k < 4; k++) T(27 - k, 50 + k, 10 + 2 * k, 1);

// Block letters, 5x7 cells.
const glyphs = {
  T: ['11111', '00100', '00100', '00100', '00100', '00100', '00100'],
  O: ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
  L: ['10000', '10000', '10000', '10000', '10000', '10000', '11111'],
  V: ['10001', '10001', '10001', '10001', '01010', '01010', '00100'],
  E: ['11111', '10000', '10000', '11110', '10000', '10000', '11111'],
  R: ['11110', '10001', '10001', '11110', '10100', '10010', '10001'],
  N: ['10001', '11001', '10101', '10011', '10001', '10001', '10001'],
};
function text(str, x0, y0, cell, c) {
  let x = x0;
  for (const ch of str) {
    const g = glyphs[ch];
    for (let r = 0; r < 7; r++) for (let q = 0; q < 5; q++) if (g[r][q] === '1') rect(x + q * cell, y0 + r * cell, cell, cell, c);
    x += 6 * cell;
  }
}
text('TOLVERN', 450, 250, 16, [245, 243, 238]);
rect(450, 390, 640, 6, [232, 166, 72]);

// PNG encoding: signature, IHDR, one IDAT, IEND.
const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(W, 0); ihdr.writeUInt32BE(H, 4);
ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
const raw = Buffer.alloc(H * (W * 3 + 1));
for (let y = 0; y < H; y++) {
  raw[y * (W * 3 + 1)] = 0;
  px.copy(raw, y * (W * 3 + 1) + 1, y * W * 3, (y + 1) * W * 3);
}
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
fs.writeFileSync(process.argv[2] || 'Tolvern_Graphic_Landscape.png', png);
