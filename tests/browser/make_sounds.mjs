// Writes a .syx file of a tone at I17 and a patch whose lower half plays it,
// for the page's bank that carries its tones.  Run: node make_sounds.mjs OUT
import { writeFileSync } from "node:fs";

function dataSet(address, data) {
  const body = [(address >> 16) & 0x7f, (address >> 8) & 0x7f, address & 0x7f, ...data];
  const sum = body.reduce((a, b) => a + b, 0);
  return [0xf0, 0x41, 0x10, 0x16, 0x12, ...body, (128 - (sum % 128)) % 128, 0xf7];
}
const named = (size, at, name, fill) => {
  const b = Array.from({ length: size }, (_, i) => (fill + i) % 32);
  [...name.padEnd(at[1])].forEach((c, i) => { b[at[0] + i] = c.charCodeAt(0); });
  return b;
};
const tone = named(246, [0, 10], "CarriedPad", 3);
const patch = named(38, [21, 16], "Carry Patch", 5);
patch[2] = 2;  // lower half: group I, tone 17
patch[3] = 16;
patch[4] = 0;  // upper half: group A, tone 1
patch[5] = 0;
// Tone slot 17 lies 16 slots of 0x200 (7-bit form) after the first.
writeFileSync(process.argv[2], Buffer.from([...dataSet(0x082000, tone), ...dataSet(0x070000, patch)]));
