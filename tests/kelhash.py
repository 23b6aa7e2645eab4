"""The two pathname hashes written out from their definitions, for tests."""

import itertools


def fold(b):
    if b < 32:
        return 63
    if 97 <= b <= 122:
        return b - 32
    return b


def reference_hash(pathname: bytes) -> int:
    """pathname_hash as a signed 64-bit word."""
    h = 0
    for b in pathname:
        h = (h * 31 + fold(b)) % 2**64
    h = h or 1
    return h - 2**64 if h >= 2**63 else h


def reference_code(pathname: bytes, max_hash: int = 8192) -> int:
    """hash_code: the xor of k-bit groups of the folded first 400 bytes."""
    k = (max_hash - 1).bit_length()
    bits = "".join(f"{fold(b):08b}" for b in pathname[:400])
    d = 0
    for i in range(0, len(bits), k):
        d ^= int(bits[i:i + k].ljust(k, "0"), 2)
    return d % max_hash


def code_of(pathname: str, max_hash: int = 8192) -> int:
    return reference_code(pathname.encode(), max_hash)


def same_slot_pathnames(count, template="/S/{}/C/D/E/F/", start=0):
    """The first `count` pathnames of the template sharing one slot, found by
    search, and that slot."""
    by_slot = {}
    for i in itertools.count(start):
        name = template.format(i)
        group = by_slot.setdefault(code_of(name), [])
        group.append(name)
        if len(group) == count:
            return group, code_of(name)


def distinct_slot_pathnames(count, template="/D/{}/C/D/E/F/"):
    """`count` pathnames with pairwise different slots."""
    names, slots = [], set()
    for i in itertools.count():
        name = template.format(i)
        if code_of(name) not in slots:
            slots.add(code_of(name))
            names.append(name)
            if len(names) == count:
                return names


def fill_slot_bin(kel, slot, room, name_of=lambda i: f"/FILL/{i}/C/D/E/F/"):
    """Text records (pathnames `name_of(0)`, `name_of(1)`, ... that fall in
    `slot`) until the last bin of the slot's chain has fewer than `room`
    words left before its link word (bins of 200 words); returns the first
    pathname written."""
    used, first, i = 0, None, 0
    while 199 - used >= room:
        name = name_of(i)
        i += 1
        if code_of(name) != slot:
            continue
        words = 7 + (len(name) + 7) // 8
        used = words if used + words > 199 else used + words
        kel.write_text(name, "fill " + name)
        first = first or name
    return first
