#!/usr/bin/env python3
"""Writes a C++ header of BLAKE3 digests made by b3sum and Ed25519 keys and signatures made by
OpenSSL, on the build machine, so that a build for another system (run under Wine, say) checks
its own results against tools that share no code with it.
    reference_vectors.py B3SUM OPENSSL OUT.hpp"""
import os
import subprocess
import sys
import tempfile

b3sum, openssl, out_path = sys.argv[1:4]
LENGTHS = [0, 1, 63, 64, 65, 1023, 1024, 1025, 8193, 3 * 1024 * 1024 + 7]  # as reference_bytes.hpp
TAG = b"nhbs-ftqqaa hislmppk m8"
PKCS8_ED25519 = bytes.fromhex("302e020100300506032b657004220420")


def reference_bytes(length):
    return bytes(((i * 251 + i // 7) & 0xFF) for i in range(length))


def run(args, data=None):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def hex_bytes(data):
    return "".join(f"\\x{b:02x}" for b in data)


with tempfile.TemporaryDirectory() as work:
    digests = []
    for length in LENGTHS:
        path = os.path.join(work, "bytes.bin")
        with open(path, "wb") as f:
            f.write(reference_bytes(length))
        digests.append(run([b3sum, "--no-names", path]).decode().strip())

    signatures = []
    for seed_byte, body in [(0x11, b'{"product":"launcher"}'), (0x5A, "Später 漢字 😀".encode()), (0xE7, b"")]:
        seed = bytes([seed_byte]) * 32
        key = os.path.join(work, "key.der")
        with open(key, "wb") as f:
            f.write(PKCS8_ED25519 + seed)
        message = os.path.join(work, "message.bin")
        with open(message, "wb") as f:
            f.write(TAG + b"\0" + body)
        public = run([openssl, "pkey", "-in", key, "-inform", "DER", "-pubout", "-outform", "DER"])[-32:]
        signature = run([openssl, "pkeyutl", "-sign", "-rawin", "-inkey", key, "-keyform", "DER", "-in", message])
        assert len(signature) == 64
        signatures.append((seed_byte, body, public, signature))

with open(out_path + ".tmp", "w") as out:
    out.write("// Made by reference_vectors.py with b3sum and OpenSSL; do not edit.\n#pragma once\n\n")
    out.write("#include <array>\n#include <string_view>\n\nnamespace vorn_test {\n\n")
    out.write(f"inline constexpr std::array<std::string_view, {len(digests)}> kB3sumDigests = {{\n")
    for digest in digests:
        out.write(f'    "{digest}",\n')
    out.write("};\n\nstruct ReferenceSignature {\n  unsigned char seed_byte;\n  std::string_view body;\n"
              "  std::string_view public_key;\n  std::string_view signature;\n};\n\n")
    out.write(f"inline constexpr std::array<ReferenceSignature, {len(signatures)}> kOpensslSignatures = {{{{\n")
    for seed_byte, body, public, signature in signatures:
        out.write(f'    {{0x{seed_byte:02x}, std::string_view("{hex_bytes(body)}", {len(body)}), '
                  f'std::string_view("{hex_bytes(public)}", 32), std::string_view("{hex_bytes(signature)}", 64)}},\n')
    out.write("}};\n\n}  // namespace vorn_test\n")
os.replace(out_path + ".tmp", out_path)
