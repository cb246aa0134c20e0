// Produces the AES-GCM vectors of decrypt_test.cpp with Node's own crypto, an
// encryptor independent of the programs. Run once: node make_vectors.js
const crypto = require('crypto');

function seal(keyHex, nonceHex, plaintext) {
  const key = Buffer.from(keyHex, 'hex');
  const nonce = Buffer.from(nonceHex, 'hex');
  const cipher = crypto.createCipheriv(`aes-${key.length * 8}-gcm`, key, nonce);
  const body = Buffer.concat([cipher.update(plaintext, 'utf8'), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('hex');
}

// The adapter key of aa:bb:cc:dd:ee:ff is the bytes of "aabb:cc:dd:ee:ff".
const adapterKey = Buffer.from('aabb:cc:dd:ee:ff', 'utf8').toString('hex');
const vectors = [
  ['0123456789abcdef0123456789abcdef', '000102030405060708090a0b', '123456789'],
  ['0123456789abcdef0123456789abcdef', 'a0a1a2a3a4a5a6a7a8a9aaab', ''],
  [adapterKey, '0f0e0d0c0b0a090807060504', 'asset-token-Zq9'],
  ['000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f', 'ffeeddccbbaa998877665544', '-42'],
];
for (const [key, nonce, plain] of vectors) {
  console.log(JSON.stringify({ key, plaintext: plain, encrypted: seal(key, nonce, plain) }));
}
