#!/usr/bin/env python3
"""Makes the ZIP archives that the extraction tests read.

Archives come from Python's zipfile, from Info-ZIP's zip and, for layouts neither writes, from a small
writer below; damaged archives are good ones with bytes changed. Every archive that must extract
gets a listing beside it (<archive>.expected): one line per folder ("D", path) and per file ("F",
path, size, SHA-256), paths with "/" between folders, as they must appear below the destination.

Usage: make_zip_fixtures.py <output folder>
"""

import hashlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

DOS_TIME = (2024, 5, 17, 13, 45, 30)


def random_bytes(seed, size):
    return random.Random(seed).randbytes(size)


def text_bytes(size):
    line = b"The quick brown fox jumps over the lazy dog. 0123456789\n"
    return (line * (size // len(line) + 1))[:size]


class Archive:
    """The files an archive holds, for its listing: {path: bytes}, plus folders."""

    def __init__(self):
        self.files = {}
        self.folders = set()

    def add_file(self, path, data):
        self.files[path] = data

    def add_folder(self, path):
        self.folders.add(path.rstrip("/"))

    def listing(self):
        folders = set(self.folders)
        for path in self.files:
            parts = path.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                folders.add("/".join(parts[:i]))
        lines = ["D\t%s" % folder for folder in sorted(folders)]
        for path, data in sorted(self.files.items()):
            lines.append("F\t%s\t%d\t%s" % (path, len(data), hashlib.sha256(data).hexdigest().upper()))
        return "\n".join(lines) + "\n"


def info(name, method=zipfile.ZIP_STORED, create_system=None):
    entry = zipfile.ZipInfo(name, DOS_TIME)
    entry.compress_type = method
    if create_system is not None:
        entry.create_system = create_system
    return entry


class Cp437Info(zipfile.ZipInfo):
    """A name in code page 437 with the UTF-8 flag clear, as DOS and Windows tools write it."""

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp437"), self.flag_bits


class RawNameInfo(zipfile.ZipInfo):
    """A name written as given bytes with the UTF-8 flag clear."""

    raw_name = b""
    name_flags = 0

    def _encodeFilenameFlags(self):
        return self.raw_name, self.flag_bits | self.name_flags


class NonSeekable(io.RawIOBase):
    """A stream zipfile cannot seek back in, so every entry gets a data descriptor."""

    def __init__(self, target):
        self.target = target

    def writable(self):
        return True

    def write(self, data):
        return self.target.write(data)


class Fixtures:
    def __init__(self, folder):
        self.folder = folder

    def path(self, name):
        return os.path.join(self.folder, name)

    def expect(self, name, archive):
        with open(self.path(name + ".expected"), "w", encoding="utf-8", newline="\n") as listing:
            listing.write(archive.listing())

    def write_zip(self, name, entries, expected=True, comment=b""):
        """entries: (ZipInfo, bytes or None for a folder)."""
        archive = Archive()
        with zipfile.ZipFile(self.path(name), "w") as zf:
            zf.comment = comment
            for entry, data in entries:
                zf.writestr(entry, data if data is not None else b"")
                record(archive, entry.filename, data)
        if expected:
            self.expect(name, archive)
        return archive

    def write_bytes(self, name, data):
        with open(self.path(name), "wb") as target:
            target.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as source:
            return bytearray(source.read())


def record(archive, name, data):
    normalized = name.replace("\\", "/")
    normalized = "/".join(part for part in normalized.split("/") if part not in ("", "."))
    if data is None:
        archive.add_folder(normalized)
    else:
        archive.add_file(normalized, data)


# --- records of an existing archive, for patching ---------------------------------------------

def end_record_offset(data):
    return bytes(data).rindex(b"PK\x05\x06")


def central_records(data):
    """Offsets of the central directory records, in order, with their names."""
    end = end_record_offset(data)
    count = struct.unpack_from("<H", data, end + 10)[0]
    offset = struct.unpack_from("<I", data, end + 16)[0]
    records = []
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, offset + 28)
        records.append((offset, bytes(data[offset + 46:offset + 46 + name_length]).decode("utf-8")))
        offset += 46 + name_length + extra_length + comment_length
    return records


def central_record(data, name):
    return next(offset for offset, record_name in central_records(data) if record_name == name)


def data_offset(data, name):
    local = struct.unpack_from("<I", data, central_record(data, name) + 42)[0]
    name_length, extra_length = struct.unpack_from("<HH", data, local + 26)
    return local + 30 + name_length + extra_length


def patch_u32(data, offset, change):
    value = struct.unpack_from("<I", data, offset)[0]
    struct.pack_into("<I", data, offset, change(value))


# --- a writer for a fully ZIP64 archive (every size and offset in the extended information) ----

def raw_deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def write_full_zip64(entries, central_values=3, declared_sizes=None):
    """central_values: how many of the three 64-bit values the central extended information holds;
    declared_sizes: the uncompressed sizes both headers claim, in place of the true ones."""
    body = bytearray()
    central = bytearray()
    dos_time = (DOS_TIME[3] << 11) | (DOS_TIME[4] << 5) | (DOS_TIME[5] // 2)
    dos_date = ((DOS_TIME[0] - 1980) << 9) | (DOS_TIME[1] << 5) | DOS_TIME[2]
    for index, (name, data, method) in enumerate(entries):
        encoded = name.encode("utf-8")
        compressed = raw_deflate(data) if method == 8 else data
        crc = zlib.crc32(data)
        size = declared_sizes[index] if declared_sizes else len(data)
        offset = len(body)
        local_extra = struct.pack("<HHQQ", 1, 16, size, len(compressed))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0x800, method, dos_time, dos_date, crc,
                            0xFFFFFFFF, 0xFFFFFFFF, len(encoded), len(local_extra))
        body += encoded + local_extra + compressed
        values = [size, len(compressed), offset][:central_values]
        central_extra = struct.pack("<HH%dQI" % len(values), 1, 8 * len(values) + 4, *values, 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 45, 45, 0x800, method, dos_time,
                               dos_date, crc, 0xFFFFFFFF, 0xFFFFFFFF, len(encoded), len(central_extra), 0,
                               0xFFFF, 0, 0, 0xFFFFFFFF)
        central += encoded + central_extra
    directory_offset = len(body)
    body += central
    zip64_end_offset = len(body)
    count = len(entries)
    body += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), directory_offset)
    body += struct.pack("<IIQI", 0x07064B50, 0, zip64_end_offset, 1)
    body += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(body)


# --- a writer for classic archives whose headers may say what the data does not ------------------

class RawEntry:
    """One entry as written byte for byte: data as stored (already compressed for method 8), and what
    the headers claim. local_* values replace what the local header says; record_of makes the central
    entry point at the local record of an earlier entry instead of writing one of its own."""

    def __init__(self, name, stored, method=0, crc=None, size=None, compressed_size=None, local_name=None,
                 local_method=None, local_sizes=None, record_of=None):
        self.name = name
        self.stored = stored
        self.method = method
        self.crc = crc
        self.size = size
        self.compressed_size = len(stored) if compressed_size is None else compressed_size
        self.local_name = local_name
        self.local_method = local_method
        self.local_sizes = local_sizes
        self.record_of = record_of


def stored_entry(name, data, **claims):
    return RawEntry(name, data, 0, zlib.crc32(data), len(data), **claims)


def deflated_entry(name, data, **claims):
    return RawEntry(name, raw_deflate(data), 8, zlib.crc32(data), len(data), **claims)


def dos_time_fields():
    dos_time = (DOS_TIME[3] << 11) | (DOS_TIME[4] << 5) | (DOS_TIME[5] // 2)
    dos_date = ((DOS_TIME[0] - 1980) << 9) | (DOS_TIME[1] << 5) | DOS_TIME[2]
    return dos_time, dos_date


def local_header(entry):
    dos_time, dos_date = dos_time_fields()
    name = (entry.local_name if entry.local_name is not None else entry.name).encode("utf-8")
    method = entry.method if entry.local_method is None else entry.local_method
    compressed, size = entry.local_sizes or (entry.compressed_size, entry.size)
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x800, method, dos_time, dos_date, entry.crc, compressed,
                       size, len(name), 0) + name


def write_raw_zip(entries):
    body = bytearray()
    offsets = {}
    for entry in entries:
        if entry.record_of is None:
            offsets[entry.name] = len(body)
            body += local_header(entry) + entry.stored
    return finish_zip(body, [(entry, offsets[entry.record_of or entry.name]) for entry in entries])


def finish_zip(body, placed):
    """Appends the central directory and its end record; placed: (RawEntry, local header offset)."""
    dos_time, dos_date = dos_time_fields()
    central = bytearray()
    for entry, offset in placed:
        name = entry.name.encode("utf-8")
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x800, entry.method, dos_time, dos_date,
                               entry.crc, entry.compressed_size, entry.size, len(name), 0, 0, 0, 0, 0, offset)
        central += name
    directory_offset = len(body)
    return bytes(body) + bytes(central) + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(placed), len(placed),
                                                      len(central), directory_offset, 0)


def stored_block(data, final=False):
    """A deflate block that holds data as it is, byte-aligned."""
    return struct.pack("<BHH", 1 if final else 0, len(data), len(data) ^ 0xFFFF) + data


# --- the archives ------------------------------------------------------------------------------

def make_standard(fx):
    fx.write_zip("stored.zip", [
        (info("hello.txt"), b"Hello, archive!\n"),
        (info("empty.txt"), b""),
        (info("nested/deeper/data.bin"), random_bytes(1, 600_000)),  # larger than the read buffer
    ])
    fx.write_zip("deflated.zip", [
        (info("text.txt", zipfile.ZIP_DEFLATED), text_bytes(1_000_000)),
        (info("random.bin", zipfile.ZIP_DEFLATED), random_bytes(2, 300_000)),
        (info("empty.txt", zipfile.ZIP_DEFLATED), b""),
        (info("sub/small.txt", zipfile.ZIP_DEFLATED), b"small\n"),
    ])
    # The comment holds a decoy end-of-central-directory signature.
    fx.write_zip("commented.zip", [(info("a.txt", zipfile.ZIP_DEFLATED), b"commented\n")],
                 comment=b"PK\x05\x06 is not the end record of this archive")
    fx.write_zip("empty.zip", [])


def make_zip64(fx):
    archive = Archive()
    with zipfile.ZipFile(fx.path("zip64_local.zip"), "w") as zf:
        for name, method, data in [("stored.bin", zipfile.ZIP_STORED, random_bytes(3, 100_000)),
                                   ("deflated.txt", zipfile.ZIP_DEFLATED, text_bytes(500_000))]:
            with zf.open(info(name, method), "w", force_zip64=True) as target:
                target.write(data)
            archive.add_file(name, data)
    fx.expect("zip64_local.zip", archive)

    entries = [("first.txt", b"first\n", 0), ("folder/second.txt", text_bytes(300_000), 8),
               ("third.bin", random_bytes(4, 70_000), 8)]
    fx.write_bytes("zip64_full.zip", write_full_zip64(entries))
    fx.write_bytes("zip64_extra_too_short.zip", write_full_zip64(entries[:1], central_values=1))
    archive = Archive()
    for name, data, _ in entries:
        archive.add_file(name, data)
    fx.expect("zip64_full.zip", archive)


def make_many_entries(fx):
    # One more entry than the classic end record can count: the count lives in the ZIP64 record. All
    # but two entries name one folder again, since creating 65,537 files takes minutes under Wine;
    # the last file is only reached by walking every entry.
    archive = Archive()
    with zipfile.ZipFile(fx.path("many_entries.zip"), "w") as zf:
        zf.writestr(info("many/first.txt"), b"first\n")
        for _ in range(65_535):
            zf.writestr(info("many/"), b"")
        zf.writestr(info("many/last.txt"), b"last\n")
    archive.add_file("many/first.txt", b"first\n")
    archive.add_file("many/last.txt", b"last\n")
    fx.expect("many_entries.zip", archive)


def make_data_descriptors(fx):
    archive = Archive()
    with open(fx.path("data_descriptor.zip"), "wb") as target:
        with zipfile.ZipFile(NonSeekable(target), "w") as zf:
            for name, method, data in [("stored.txt", zipfile.ZIP_STORED, b"stored with a descriptor\n"),
                                       ("deflated.txt", zipfile.ZIP_DEFLATED, text_bytes(200_000)),
                                       ("streamed.bin", zipfile.ZIP_DEFLATED, random_bytes(5, 150_000))]:
                with zf.open(info(name, method), "w") as entry:
                    entry.write(data)
                archive.add_file(name, data)
    fx.expect("data_descriptor.zip", archive)


def make_names(fx):
    utf8 = ["Ünïcödé/файл.txt", "日本語.txt", "emoji-\U0001F600.txt"]
    fx.write_zip("utf8_names.zip", [(info(name), name.encode("utf-8")) for name in utf8])

    archive = Archive()
    with zipfile.ZipFile(fx.path("cp437_names.zip"), "w") as zf:
        for name in ["Müller.txt", "Ça va/été.txt", "box─╫.txt"]:
            entry = Cp437Info(name, DOS_TIME)
            entry.create_system = 0
            zf.writestr(entry, name.encode("utf-8"))
            archive.add_file(name, name.encode("utf-8"))
    fx.expect("cp437_names.zip", archive)

    # Unix tools write the local character set, UTF-8, without the flag.
    archive = Archive()
    with zipfile.ZipFile(fx.path("unix_utf8_names.zip"), "w") as zf:
        for name in ["Größe.txt", "ĉapelo/ŝuo.txt"]:
            entry = RawNameInfo(name, DOS_TIME)
            entry.raw_name = name.encode("utf-8")
            entry.create_system = 3
            zf.writestr(entry, b"unix\n")
            archive.add_file(name, b"unix\n")
    fx.expect("unix_utf8_names.zip", archive)


def make_directories(fx):
    fx.write_zip("directories.zip", [
        (info("empty/"), None),
        (info("a/"), None),
        (info("a/b/"), None),
        (info("a/b/file.txt", zipfile.ZIP_DEFLATED), b"in a folder\n"),
        (info("implicit/parent/file.txt"), b"no folder entries\n"),
        (info("winsep\\inner.txt"), b"backslash separator\n"),
        (info("winsep\\deep\\"), None),
        (info("./dot.txt"), b"dot segment\n"),
        (info("a/"), None),
    ])


def make_info_zip(fx):
    if shutil.which("zip") is None:
        sys.exit("Info-ZIP zip is required (scripts/install-dependencies installs it)")
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        files = {"readme.txt": text_bytes(50_000), "bin/tool.dat": random_bytes(6, 80_000),
                 "Müller.txt": "Müller".encode("utf-8"), "bin/empty.txt": b""}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as target:
                target.write(data)
        os.makedirs(os.path.join(tree, "emptydir"))
        env = dict(os.environ, LC_ALL="C.UTF-8")
        archive = Archive()
        for name, data in files.items():
            archive.add_file(name, data)
        archive.add_folder("emptydir")

        def run(arguments, output):
            subprocess.run(arguments, cwd=tree, env=env, check=True, stdout=output)

        run(["zip", "-q", "-r", "-X", fx.path("infozip.zip"), "."], None)
        fx.expect("infozip.zip", archive)
        selected = Archive()
        selected.add_file("readme.txt", files["readme.txt"])
        selected.add_file("bin/tool.dat", files["bin/tool.dat"])
        # Forced ZIP64: the extended information holds only the values that do not fit.
        run(["zip", "-q", "-fz", fx.path("infozip_zip64.zip"), "readme.txt", "bin/tool.dat"], None)
        fx.expect("infozip_zip64.zip", selected)
        # Written to a pipe, so with data descriptors.
        with open(fx.path("infozip_stream.zip"), "wb") as target:
            pipe = subprocess.Popen(["zip", "-q", "-", "readme.txt", "bin/tool.dat"], cwd=tree, env=env,
                                    stdout=subprocess.PIPE)
            shutil.copyfileobj(pipe.stdout, target)
            if pipe.wait() != 0:
                sys.exit("zip failed")
        fx.expect("infozip_stream.zip", selected)
        run(["zip", "-q", "-P", "secret", fx.path("encrypted.zip"), "readme.txt"], None)


def make_unsafe_names(fx):
    unsafe = {
        "slip_parent.zip": "../evil.txt",
        "slip_parent_backslash.zip": "..\\evil.txt",
        "slip_inner.zip": "a/../../evil.txt",
        "slip_inner_backslash.zip": "a\\..\\..\\evil.txt",
        "slip_drive.zip": "C:\\evil.txt",
        "slip_drive_relative.zip": "C:evil.txt",
        "slip_unc.zip": "\\\\server\\share\\x",
        "slip_absolute.zip": "/abs.txt",
        "slip_stream.zip": "good.txt:hidden",
        "slip_device.zip": "sub/CON",
    }
    for name, entry_name in unsafe.items():
        # A harmless entry first: nothing at all may be written.
        fx.write_zip(name, [(info("good.txt"), b"good\n"), (info(entry_name), b"evil\n")], expected=False)


def make_bad_names(fx):
    for name, raw, flags in [("name_not_utf8.zip", b"bad-\xff\xfe.txt", 0x800), ("name_empty.zip", b"", 0),
                             ("name_with_nul.zip", b"good.txt\x00.png", 0)]:
        entry = RawNameInfo("placeholder", DOS_TIME)
        entry.raw_name = raw
        entry.name_flags = flags
        fx.write_zip(name, [(info("good.txt"), b"good\n"), (entry, b"bad\n")], expected=False)


def make_unsupported(fx):
    fx.write_zip("bzip2.zip", [(info("a.txt", zipfile.ZIP_BZIP2), text_bytes(1000))], expected=False)
    fx.write_bytes("not_a_zip.zip", b"This is a text file, not an archive.\n" * 20)
    fx.write_bytes("zero_bytes.zip", b"")


def make_damaged_directories(fx):
    good = fx.read("deflated.zip")
    fx.write_bytes("truncated_tail.zip", good[:-10])
    fx.write_bytes("truncated_half.zip", good[:len(good) // 2])

    end = end_record_offset(good)
    damaged = bytearray(good)
    patch_u32(damaged, end + 16, lambda offset: offset + 1_000_000)
    fx.write_bytes("directory_out_of_range.zip", damaged)

    damaged = bytearray(good)
    struct.pack_into("<H", damaged, end + 4, 1)
    fx.write_bytes("spanned.zip", damaged)

    damaged = bytearray(good)
    struct.pack_into("<HH", damaged, end + 8, 1000, 1000)
    fx.write_bytes("entry_count_too_large.zip", damaged)

    damaged = bytearray(good)
    patch_u32(damaged, central_record(damaged, "random.bin") + 42, lambda offset: 0x7FFFFFF0)
    fx.write_bytes("entry_offset_out_of_range.zip", damaged)

    fx.write_zip("stored_size_mismatch.zip", [(info("good.txt"), b"good\n"), (info("bad.txt"), b"0123456789")],
                 expected=False)
    damaged = fx.read("stored_size_mismatch.zip")
    patch_u32(damaged, central_record(damaged, "bad.txt") + 20, lambda size: size - 1)
    fx.write_bytes("stored_size_mismatch.zip", damaged)


def make_damaged_data(fx):
    """Damage only found while inflating, with both headers telling the same story: nothing of the
    extraction stays."""
    broken = text_bytes(300_000)
    compressed = raw_deflate(broken)

    def damaged(name, broken_entry):
        fx.write_bytes(name, write_raw_zip([stored_entry("first.txt", b"first\n"), broken_entry,
                                            stored_entry("last.txt", b"last\n")]))

    # Block type 3 does not exist in deflate.
    damaged("flipped.zip", RawEntry("broken.txt", bytes([compressed[0] | 0x06]) + compressed[1:], 8,
                                    zlib.crc32(broken), len(broken)))
    damaged("overrun.zip", RawEntry("broken.txt", compressed, 8, zlib.crc32(broken), len(broken) - 1))
    damaged("short_output.zip", RawEntry("broken.txt", compressed, 8, zlib.crc32(broken), len(broken) + 1))
    damaged("early_end.zip", RawEntry("broken.txt", compressed[:len(compressed) // 2], 8, zlib.crc32(broken),
                                      len(broken)))
    damaged("trailing_compressed.zip", RawEntry("broken.txt", compressed + bytes(8), 8, zlib.crc32(broken),
                                                len(broken)))
    # The CRC-32 is the only check that sees these: the sizes and the deflate stream are sound.
    damaged("crc_deflated.zip", RawEntry("broken.txt", compressed, 8, zlib.crc32(broken) ^ 1, len(broken)))
    changed = bytearray(broken)
    changed[150_000] ^= 0x20
    damaged("crc_stored.zip", RawEntry("broken.txt", bytes(changed), 0, zlib.crc32(broken), len(broken)))

    # A file, then an entry that needs a folder of the same name.
    fx.write_zip("file_then_folder.zip", [(info("a"), b"file\n"), (info("a/b.txt"), b"inner\n")], expected=False)
    fx.write_zip("folder_then_file.zip", [(info("Dir/"), None), (info("dir"), b"file\n")], expected=False)

    # Two entries of one name, the second in other letter case: neither may replace the other.
    fx.write_zip("duplicate.zip", [(info("same.txt"), b"first\n"), (info("same.txt"), b"second\n")],
                 expected=False)
    fx.write_zip("duplicate_case.zip", [(info("Data/Same.txt"), b"first\n"), (info("data/SAME.TXT"), b"second\n")],
                 expected=False)


SPREAD_FILES = 120
SPREAD_POSITIONS = {"first": 0, "middle": 59, "last": SPREAD_FILES - 1}


def spread_entry(index, broken=None):
    """File number index of a many-entry archive: spread over six folders, deflated, 40 KiB each."""
    name = "d%d/f%03d.txt" % (index % 6, index)
    data = text_bytes(40_000 + index)
    return broken(name, data) if broken else deflated_entry(name, data)


def make_spread_archives(fx):
    """Many entries written at once, sound, and with one damaged entry at the first, a middle or the
    last position."""
    fx.write_bytes("spread_sound.zip", write_raw_zip([spread_entry(i) for i in range(SPREAD_FILES)]))
    damages = {
        "crc": lambda name, data: RawEntry(name, raw_deflate(data), 8, zlib.crc32(data) ^ 1, len(data)),
        "flipped": lambda name, data: RawEntry(name, bytes([raw_deflate(data)[0] | 0x06]) + raw_deflate(data)[1:],
                                               8, zlib.crc32(data), len(data)),
    }
    for kind, broken in damages.items():
        for position, damaged_index in SPREAD_POSITIONS.items():
            entries = [spread_entry(i, broken if i == damaged_index else None) for i in range(SPREAD_FILES)]
            fx.write_bytes("spread_%s_%s.zip" % (kind, position), write_raw_zip(entries))


def make_inconsistent_records(fx):
    """Local records that another reader would see differently, or that several entries share."""
    first = stored_entry("good.txt", b"good\n")
    data = text_bytes(50_000)
    for name, entry in [
            ("local_name_differs.zip", deflated_entry("bad.txt", data, local_name="bad.exe")),
            ("local_method_differs.zip", deflated_entry("bad.txt", data, local_method=0)),
            ("local_sizes_differ.zip", deflated_entry("bad.txt", data, local_sizes=(len(raw_deflate(data)), 10)))]:
        fx.write_bytes(name, write_raw_zip([first, entry]))

    missing = bytearray(write_raw_zip([first, deflated_entry("bad.txt", data)]))
    struct.pack_into("<I", missing, struct.unpack_from("<I", missing, central_record(missing, "bad.txt") + 42)[0], 0)
    fx.write_bytes("local_header_missing.zip", missing)

    # Forty entries on one record of 20 MB that deflates to 20 KB: 800 MB from a small archive.
    bomb = bytes(20 * 1024 * 1024)
    shared = deflated_entry("bomb.bin", bomb)
    fx.write_bytes("repeated_record.zip", write_raw_zip(
        [first, shared] + [deflated_entry("bomb.bin", bomb, record_of="bomb.bin") for _ in range(39)]))
    fx.write_bytes("shared_record_names.zip", write_raw_zip(
        [first, shared] + [deflated_entry("bomb-%02d.bin" % n, bomb, record_of="bomb.bin") for n in range(39)]))
    fx.write_bytes("overlapping_records.zip", overlapping_records(10, bytes(1024 * 1024)))


def overlapping_records(count, kernel):
    """Each entry's deflate stream quotes, in stored blocks, the local headers of all later entries and
    ends in the one deflated kernel that they all share. Every header and CRC-32 is sound, yet the
    archive writes count times the kernel and more."""
    kernel_deflated = raw_deflate(kernel)
    headers = [b""] * count
    entries = [None] * count
    for index in reversed(range(count)):
        later = headers[index + 1:]
        content = b"".join(later) + kernel
        compressed_size = sum(5 + len(header) for header in later) + len(kernel_deflated)
        entries[index] = RawEntry("layer-%02d.bin" % index, b"", 8, zlib.crc32(content), len(content),
                                  compressed_size=compressed_size)
        headers[index] = local_header(entries[index])
    body = bytearray()
    offsets = []
    for index in range(count):
        offsets.append(len(body))
        body += headers[index]
        if index + 1 < count:
            body += stored_block(headers[index + 1])[:5]
    body += kernel_deflated
    return finish_zip(body, list(zip(entries, offsets)))


def make_declared_sizes(fx):
    """Archives whose declared output is too large, refused before anything is written."""
    small = b"tiny\n"
    # One GiB: within the fixed limit, beyond a volume with half a GiB free.
    fx.write_bytes("beyond_free_space.zip", write_full_zip64([("huge.bin", small, 8)], declared_sizes=[1 << 30]))
    # Five files of 3.5 GiB each: none too large alone, 17.5 GiB together.
    fx.write_bytes("beyond_output_limit.zip", write_full_zip64(
        [("part-%d.bin" % n, small, 8) for n in range(5)], declared_sizes=[7 << 29] * 5))


def make_unkept_names(fx):
    """Names Windows would change (trailing dots and blanks) or take as a device."""
    for name, entry_name in [("name_trailing_dot.zip", "a."), ("name_trailing_blank.zip", "b "),
                             ("name_folder_trailing_dot.zip", "dir./x.txt"), ("name_device.zip", "CON"),
                             ("name_device_extension.zip", "sub/aux.txt"), ("name_numbered_device.zip", "COM1.log"),
                             ("name_wildcard.zip", "what?.txt")]:
        fx.write_zip(name, [(info("good.txt"), b"good\n"), (info(entry_name), b"renamed\n")], expected=False)


def check_with_unzip(fx):
    """The archives written by hand or in unusual ways must also be valid for an independent reader."""
    if shutil.which("unzip") is None:
        return
    for name in ["zip64_full.zip", "zip64_local.zip", "data_descriptor.zip", "infozip_stream.zip",
                 "infozip_zip64.zip", "cp437_names.zip", "many_entries.zip"]:
        subprocess.run(["unzip", "-tqq", fx.path(name)], check=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    fx = Fixtures(folder)
    import warnings
    warnings.simplefilter("ignore")  # the duplicate name is deliberate
    make_standard(fx)
    make_zip64(fx)
    make_many_entries(fx)
    make_data_descriptors(fx)
    make_names(fx)
    make_directories(fx)
    make_info_zip(fx)
    make_unsafe_names(fx)
    make_bad_names(fx)
    make_unsupported(fx)
    make_damaged_directories(fx)
    make_damaged_data(fx)
    make_spread_archives(fx)
    make_inconsistent_records(fx)
    make_declared_sizes(fx)
    make_unkept_names(fx)
    check_with_unzip(fx)
    with open(fx.path("fixtures.stamp"), "w") as stamp:
        stamp.write("done\n")


if __name__ == "__main__":
    main()
