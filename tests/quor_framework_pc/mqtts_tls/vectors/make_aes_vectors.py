#!/usr/bin/python3
# Computes the payload-protection test vectors with Python's cryptography module,
# independently of the code under test: base64(AES-GCM ciphertext || 16-byte tag),
# no additional data. Prints C++ initialisers for aes_vectors.inc.
import base64
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CASES = [
    ("00112233445566778899aabbccddeeff", "cafebabefacedbaddecaf888", b"hello"),
    ("000102030405060708090a0b0c0d0e0f1011121314151617", "0f0e0d0c0b0a090807060504",
     b'{"cmd":"locate","id":42}'),
    ("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000000000000000000000001",
     bytes(range(256)) * 3),
]

for key_hex, iv_hex, plain in CASES:
    key = bytes.fromhex(key_hex)
    iv = bytes.fromhex(iv_hex)
    sealed = AESGCM(key).encrypt(iv, plain, None)  # ciphertext || tag
    text = base64.b64encode(sealed).decode()
    print('{"%s", "%s", "%s", "%s"},' % (key_hex, iv_hex, plain.hex(), text))
