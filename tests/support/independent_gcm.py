#!/usr/bin/python3
"""AES-256-GCM from Python's cryptography package: an implementation apart from the program's,
for the tests to check the record cipher against and to write stored texts of the older form.

Reads one request per line on standard input and answers each with one line:
  seal <key hex> <nonce hex> <plaintext hex>   ->  ciphertext and tag, as lowercase hex
  open <key hex> <nonce hex> <sealed hex>      ->  the plaintext as hex, or "-" when it does not open
"""
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def answer(line):
    operation, key, nonce, *rest = line.split()
    cipher = AESGCM(bytes.fromhex(key))
    data = bytes.fromhex(rest[0] if rest else "")
    if operation == "seal":
        return cipher.encrypt(bytes.fromhex(nonce), data, None).hex()
    try:
        return cipher.decrypt(bytes.fromhex(nonce), data, None).hex()
    except (InvalidTag, ValueError):
        return "-"


for request in sys.stdin:
    if request.strip():
        print(answer(request), flush=True)
