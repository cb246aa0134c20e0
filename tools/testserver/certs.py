"""Test certificates made with the openssl command line at test time.

A CA, a second unrelated CA, a server certificate for localhost and
127.0.0.1, and client certificates with RSA and EC keys in the PEM key
formats a configuration may hold (PKCS#1, PKCS#8, SEC1).
"""
import os
import secrets
import subprocess

DAYS = "3"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def _make_ca(folder, name, subject):
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-keyout", name + ".key", "-out", name + ".pem", "-days", DAYS,
             "-subj", "/CN=" + subject,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def _sign(folder, key, name, subject, ext_lines, ca="ca"):
    _write(folder, name + ".ext", "\n".join(ext_lines + [
        "basicConstraints=CA:FALSE",
        "subjectKeyIdentifier=hash",
        "authorityKeyIdentifier=keyid,issuer",
    ]) + "\n")
    _openssl("req", "-new", "-key", key, "-subj", "/CN=" + subject, "-out", name + ".csr", cwd=folder)
    _openssl("x509", "-req", "-sha256", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
             "-set_serial", "0x" + secrets.token_hex(8), "-days", DAYS,
             "-extfile", name + ".ext", "-out", name + ".pem", cwd=folder)


def generate(folder):
    """Writes every file into folder and returns a map of their names."""
    os.makedirs(folder, exist_ok=True)
    _make_ca(folder, "ca", "Quillmar Test CA")
    _make_ca(folder, "other_ca", "Unrelated Test CA")

    _openssl("genrsa", "-traditional", "-out", "server.key", "2048", cwd=folder)
    _sign(folder, "server.key", "server", "localhost", [
        "subjectAltName=DNS:localhost,IP:127.0.0.1",
        "keyUsage=critical,digitalSignature,keyEncipherment",
        "extendedKeyUsage=serverAuth",
    ])

    client_ext = ["keyUsage=critical,digitalSignature,keyEncipherment", "extendedKeyUsage=clientAuth"]
    _openssl("genrsa", "-traditional", "-out", "client_rsa_pkcs1.key", "2048", cwd=folder)
    _openssl("pkcs8", "-topk8", "-nocrypt", "-in", "client_rsa_pkcs1.key", "-out", "client_rsa_pkcs8.key", cwd=folder)
    _sign(folder, "client_rsa_pkcs1.key", "client_rsa", "quillmar-client-rsa", client_ext)

    _openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "client_ec_sec1.key", cwd=folder)
    _openssl("pkcs8", "-topk8", "-nocrypt", "-in", "client_ec_sec1.key", "-out", "client_ec_pkcs8.key", cwd=folder)
    _sign(folder, "client_ec_sec1.key", "client_ec", "quillmar-client-ec",
          ["keyUsage=critical,digitalSignature", "extendedKeyUsage=clientAuth"])

    # A key that belongs to no certificate here.
    _openssl("genrsa", "-traditional", "-out", "stray_rsa.key", "2048", cwd=folder)
    _write(folder, "not_pem.txt", "this file holds no PEM block\n")
    return {name: os.path.join(folder, name) for name in sorted(os.listdir(folder))}
