"""Files as bytes: their checksums."""

import hashlib


def file_sha256(path: str) -> str:
    """Hex SHA-256 digest of a file, read in blocks."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
