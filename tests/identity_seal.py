"""An assetinfo.conf written without any of the project's code: the machine's
keys read from the system's own tools, and the values sealed with Python's
`cryptography` (AES-GCM, a random 12-byte nonce before the ciphertext and
its 16-byte tag, no additional data, written as hexadecimal text).

The updater must open what this writes; a fault shared by our sealing tool
and our decryption (a swapped key, a wrong nonce layout) would pass a round
trip through our own code but not this.
"""
import os
import re

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def machine_uuid(programs):
    """The SMBIOS system UUID as the system reports it: WMI's
    Win32_ComputerSystemProduct through `wmic` under Wine, the kernel's DMI
    table natively. Empty for a machine without one (a virtual machine
    without DMI); None when it is there but cannot be read."""
    if programs.wine:
        r = programs.run("wmic", "path", "Win32_ComputerSystemProduct", "get", "UUID")
        words = r.stdout.replace("\ufeff", "").split()
        if not words or words[0] != "UUID":
            return None
        return words[1] if len(words) > 1 else ""
    path = "/sys/class/dmi/id/product_uuid"
    if not os.path.exists(path):
        return ""
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def uuid_key(pad, uuid):
    """The UUID key: the last 32 characters of the pad followed by the UUID without dashes."""
    return (pad + uuid.replace("-", ""))[-32:]


def adapter_address():
    """The hardware address of the adapter the updater must choose: among the
    kernel's interfaces with a 6-byte address, loopback excepted, the one
    with the smallest index; empty when there is none."""
    best = None
    for name in os.listdir("/sys/class/net"):
        base = os.path.join("/sys/class/net", name)
        try:
            with open(os.path.join(base, "type")) as f:
                loopback = f.read().strip() == "772"
            with open(os.path.join(base, "ifindex")) as f:
                index = int(f.read())
            with open(os.path.join(base, "address")) as f:
                address = f.read().strip().lower()
        except (OSError, ValueError):
            continue
        if loopback or not re.fullmatch(r"([0-9a-f]{2}:){5}[0-9a-f]{2}", address):
            continue
        if best is None or index < best[0]:
            best = (index, address)
    return best[1] if best else ""


def seal_value(key_hex, plaintext):
    nonce = os.urandom(12)
    return (nonce + AESGCM(bytes.fromhex(key_hex)).encrypt(nonce, plaintext.encode(), None)).hex()


def write_assetinfo(path, key_hex, tenant_id, asset_id, asset_token, service_name):
    """An identity file for the UUID key (enc_type "1")."""
    lines = ["[tenent]",
             'enctenent_id = "%s"' % seal_value(key_hex, str(tenant_id)),
             'encasset_id = "%s"' % seal_value(key_hex, str(asset_id)),
             'encseckey_id = "%s"' % seal_value(key_hex, asset_token),
             'enc_type = "1"',
             'windowsservice_name = "%s"' % service_name]
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
