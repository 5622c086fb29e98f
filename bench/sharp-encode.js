// sharp-encode.js PPM TARGET QUALITY: mozjpeg through npm's sharp, the peer
// bench/frontier.sh measures jpegli against. It takes the same pixels as the
// other encoders (a binary PPM) and sharp's defaults for mozjpeg
// (progressive, trellis quantisation, 4:2:0), no metadata.
const fs = require('fs');
const sharp = require('sharp');

const [ppmPath, target, quality] = process.argv.slice(2);
const data = fs.readFileSync(ppmPath);
// "P6 W H 255" and one whitespace byte, comments aside.
let pos = 0;
const fields = [];
while (fields.length < 4) {
  while (/\s/.test(String.fromCharCode(data[pos]))) pos++;
  if (data[pos] === 0x23) {
    while (data[pos] !== 0x0a) pos++;
    continue;
  }
  let start = pos;
  while (!/\s/.test(String.fromCharCode(data[pos]))) pos++;
  fields.push(data.toString('latin1', start, pos));
}
pos++;
const [magic, width, height, maxval] = fields;
if (magic !== 'P6' || maxval !== '255') throw new Error(`${ppmPath}: not an 8-bit PPM`);
sharp(data.subarray(pos), { raw: { width: +width, height: +height, channels: 3 } })
  .jpeg({ quality: +quality, mozjpeg: true })
  .toFile(target)
  .catch((e) => { console.error(e.message); process.exit(1); });
