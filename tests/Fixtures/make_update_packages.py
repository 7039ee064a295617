#!/usr/bin/env python3
"""Real package archives for the update cycle, made on the build machine.

  fixtures --out DIR [--program EXE] [--uninstaller EXE]
      The archives of the update-cycle tests: for each NAME, DIR/NAME.zip and DIR/NAME.manifest-hash
      (the SHA-256 of the archive's package-manifest.json, upper-case hex). Most are written with
      Python's zipfile, some with Info-ZIP's zip (when it is installed), and some are damaged or
      hostile on purpose. With --program, the packages of a real program (that file, the test
      package program) are made too, and with --uninstaller as well those of the lifecycle (below),
      named life-alpha-1.0, life-alpha-2.0, life-alpha-2.0-slim, life-alpha-3.0 and life-beta-1.0.

  bench --out DIR [--files N] [--changed K]
      The in-place update benchmark's package Bench.App (N files of 1 KiB to 1 MiB) in versions 1.0 and
      2.0 (K files changed), with a slim 2.0 archive holding those K: the archives in
      DIR/files/dl/pkg and three trees for --packages: DIR/install (2.0 required, full archive only),
      DIR/update-from (1.0 required) and DIR/update-to (2.0 required, slim archive offered).

  bench-memory --out DIR --bytes N [--files N]
      Bench.Big, one package of about N bytes (stored, files of at most 256 MiB; with --files, that
      many deflated files of equal size), with DIR/files and DIR/packages as for the service tree.

  lifecycle --out DIR --program EXE --uninstaller EXE
      The packages of the whole lifecycle (Life.Alpha 1.0, 2.0 with a slim archive, 3.0; Life.Beta
      1.0), each carrying the program, a registry payload, a Start-menu name and an uninstall command
      (the uninstaller, which records its run in "%TEMP%\FenwixTest-<id>-uninstalled.txt"): the
      archives in DIR/files/dl/pkg and, for --packages, one tree per step of the road in DIR/steps
      (1-install, 2-start, 3-update, 4-failed-update, 5-removal).

  service --out DIR --count N [--prefix PREFIX] [--program EXE] [--round 2]
      A tree the local test update service serves with --packages DIR/packages --files DIR/files:
      package-config.json listing N packages, packages/<id>/<version>.json with their download
      information (base address ${SERVICE_BASE}/dl), and files/dl/pkg/<archive>.zip. With
      --program, each package carries that program as its own and starts it. Round 2 is the next
      release: the first package in a new version, the last one no longer listed.

  large --out DIR --files N --megabytes M [--id ID]
      DIR/packages and DIR/files as for the service tree, with one package of N files holding M MiB
      in all (half text, half random bytes, sizes from 1 KiB to a few MiB), plus DIR/checksums.sha256
      (its files for sha256sum -c), DIR/manifest-hash and DIR/archive-path (the archive's path below
      the download base).
"""

import argparse
import hashlib
import io
import json
import math
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

FIXED_TIME = (2026, 1, 1, 12, 0, 0)
MANIFEST = "package-manifest.json"


def sha256(data):
    return hashlib.sha256(data).hexdigest().upper()


def registry_payload(key, extra_line="", hive="HKEY_CURRENT_USER"):
    return ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[%s\\Software\\Fenwix Tests\\%s]\r\n\"InstallDir\"=\"%%INSTALLDIRECTORY%%\"\r\n%s"
            % (hive, key, extra_line)).encode("utf-8")


class Package:
    """A package's files (name -> bytes, registry payloads ending in .hkcu.reg) and its manifest."""

    def __init__(self, package_id, version, files, install_path=None, launch=None, extra=None):
        self.package_id = package_id
        self.version = version
        self.files = dict(files)
        document = {
            "packageId": package_id,
            "packageVersion": version,
            # Below the local application data's Fenwix folder, which the tests' clean-up removes.
            "installPath": install_path or "Fenwix\\Test Packages\\" + package_id,
            "launch": launch,
            "autoStart": True,
            "files": [{"name": name.replace("/", "\\"), "hash": sha256(data),
                       "location": "Registry" if name.endswith(".hkcu.reg") else "PackageContent"}
                      for name, data in sorted(self.files.items())],
        }
        document.update(extra or {})
        self.manifest = json.dumps(document, indent=2).encode("utf-8")

    @property
    def manifest_hash(self):
        return sha256(self.manifest)

    def entries(self, names=None):
        """The archive's entries: the manifest first, then the files (all, or only those named)."""
        chosen = sorted(self.files) if names is None else names
        return [(MANIFEST, self.manifest)] + [(name, self.files[name]) for name in chosen]


def write_zip(path, entries, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = compression
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)


def write_info_zip(path, entries, streamed):
    """Info-ZIP's zip over a real folder; streamed writes to a pipe, so entries carry data descriptors."""
    with tempfile.TemporaryDirectory() as folder:
        names = []
        for name, data in entries:
            target = pathlib.Path(folder, name)
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            os.utime(target, (1767268800, 1767268800))
            names.append(name)
        if streamed:
            with open(path, "wb") as output:
                subprocess.run(["zip", "-q", "-X", "-", *names], cwd=folder, stdout=output, check=True)
        else:
            subprocess.run(["zip", "-q", "-X", str(pathlib.Path(path).resolve()), *names], cwd=folder, check=True)


def flip_byte_of_stored_entry(path, name, keep_crc):
    """Flips one byte in the middle of a stored entry's data. keep_crc leaves every header as it was,
    so the CRC-32 no longer matches; otherwise both headers get the new data's CRC-32, so the archive
    itself is sound and only the manifest's SHA-256 tells."""
    data = bytearray(pathlib.Path(path).read_bytes())
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo(name)
    header = info.header_offset
    name_length = int.from_bytes(data[header + 26:header + 28], "little")
    extra_length = int.from_bytes(data[header + 28:header + 30], "little")
    start = header + 30 + name_length + extra_length
    data[start + info.compress_size // 2] ^= 0x01
    if not keep_crc:
        crc = zlib.crc32(bytes(data[start:start + info.compress_size])).to_bytes(4, "little")
        data[header + 14:header + 18] = crc
        end = bytes(data).rindex(b"PK\x05\x06")
        offset = int.from_bytes(data[end + 16:end + 20], "little")
        while data[offset:offset + 4] == b"PK\x01\x02":
            if int.from_bytes(data[offset + 42:offset + 46], "little") == header:
                data[offset + 16:offset + 20] = crc
            lengths = [int.from_bytes(data[offset + at:offset + at + 2], "little") for at in (28, 30, 32)]
            offset += 46 + sum(lengths)
    pathlib.Path(path).write_bytes(bytes(data))


def app_one(version):
    files = {
        "bin/app.txt": ("App One program %s\n" % version).encode() * 40,
        "data/readme.txt": b"App One, the package of the update-cycle tests.\n" * 20,
        "config/settings.hkcu.reg": registry_payload("App One"),
    }
    if version == "2.0":
        files["data/extra.txt"] = b"New in 2.0\n" * 30
        files["config/settings.hkcu.reg"] = registry_payload("App One", "\"Version\"=\"2.0\"\r\n")
    return Package("App.One", version, files)


def app_full():
    """A package with every registration value: program, uninstall command, shortcut, shutdown event."""
    files = {
        "bin/tool.exe": b"Stands in for a program; never started.\n",
        "bin/uninst.exe": b"Stands in for an uninstaller.\n",
        "config/settings.hkcu.reg": registry_payload("App Full"),
    }
    return Package("App.Full", "1.0", files, launch="bin\\tool.exe", extra={
        "uninstall": "bin\\uninst.exe /quiet /all", "startMenuName": "FenwixTest Apps\\App Full",
        "shutdownEvent": "Fenwix-Test-Full-Shutdown", "autoStart": False})


def program_files(program, executable, version, event, lifetime=120000):
    """The test package program as a package's own program, with its options beside it."""
    options = "--event\n%s\n--lifetime\n%d\n" % (event, lifetime)
    return {
        "bin/" + executable: pathlib.Path(program).read_bytes(),
        "bin/%s.args" % executable: options.encode(),
        "data/version.txt": ("%s\n" % version).encode(),
    }


def app_prog(program, version):
    files = program_files(program, "App.Prog.exe", version, "Fenwix-Test-Prog-Shutdown")
    return Package("App.Prog", version, files,
                   launch="bin\\App.Prog.exe", extra={
                       "startMenuName": "FenwixTest Apps\\App Prog", "shutdownEvent": "Fenwix-Test-Prog-Shutdown"})


# The lifecycle's packages: (fixture name, package, files of its slim archive or None).
LIFE_SLIM_FILES = ["config/settings.hkcu.reg", "data/changes.txt", "data/version.txt"]


def life_package(program, uninstaller, package_id, version):
    name = package_id.replace(".", " ")
    executable = package_id + ".exe"
    event = "Fenwix-%s-Shutdown" % package_id
    files = program_files(program, executable, version, event, 600000)
    files["bin/uninst.exe"] = pathlib.Path(uninstaller).read_bytes()
    settings = "\"Version\"=\"%s\"\r\n" % version
    if version == "1.0":
        settings += "\"Legacy\"=\"from 1.0\"\r\n"
    else:
        files["data/changes.txt"] = ("Changes of %s %s\n" % (package_id, version)).encode() * 10
    files["config/settings.hkcu.reg"] = registry_payload(name, settings)
    return Package(package_id, version, files, launch="bin\\" + executable, extra={
        "startMenuName": "FenwixTest Life\\" + name, "shutdownEvent": event,
        "uninstall": "bin\\uninst.exe /quiet %%TEMP%%\\FenwixTest-%s-uninstalled.txt" % package_id})


def life_packages(program, uninstaller):
    alpha_2 = life_package(program, uninstaller, "Life.Alpha", "2.0")
    return [("life-alpha-1.0", life_package(program, uninstaller, "Life.Alpha", "1.0"), None),
            ("life-alpha-2.0", alpha_2, None),
            ("life-alpha-2.0-slim", alpha_2, LIFE_SLIM_FILES),
            ("life-alpha-3.0", life_package(program, uninstaller, "Life.Alpha", "3.0"), None),
            ("life-beta-1.0", life_package(program, uninstaller, "Life.Beta", "1.0"), None)]


def write_life_archive(path, package, slim_files):
    write_zip(path, package.entries(slim_files))


def make_lifecycle_tree(out, program, uninstaller):
    """The archives, and the service's tree for each step: which versions it requires and offers."""
    if out.exists():
        shutil.rmtree(out)
    files = out / "files" / "dl" / "pkg"
    files.mkdir(parents=True)
    packages = {}
    for name, package, slim_files in life_packages(program, uninstaller):
        write_life_archive(files / (name + ".zip"), package, slim_files)
        packages[name] = package
    steps = {
        "1-install": ["life-alpha-1.0", "life-beta-1.0"],
        "2-start": ["life-alpha-1.0", "life-beta-1.0"],
        "3-update": ["life-alpha-2.0", "life-beta-1.0"],
        "4-failed-update": ["life-alpha-3.0", "life-beta-1.0"],
        "5-removal": ["life-alpha-2.0"],
    }
    for step, names in steps.items():
        folder = out / "steps" / step
        required = []
        for name in names:
            package = packages[name]
            info = {"downloadBaseUri": "${SERVICE_BASE}/dl", "full": "pkg/%s.zip" % name,
                    "packageManifestHash": package.manifest_hash}
            if name == "life-alpha-2.0":
                info["slim"] = "pkg/life-alpha-2.0-slim.zip"
            versions = folder / "packages" / package.package_id
            versions.mkdir(parents=True)
            (versions / (package.version + ".json")).write_text(json.dumps(info, indent=2) + "\n")
            required.append({"packageId": package.package_id, "version": package.version})
        (folder / "package-config.json").write_text(json.dumps(required, indent=2) + "\n")


def write_fixture(out, name, package, writer):
    writer(out / (name + ".zip"))
    (out / (name + ".manifest-hash")).write_text(package.manifest_hash + "\n")


def make_fixtures(out, program=None, uninstaller=None):
    out.mkdir(parents=True, exist_ok=True)
    one_1 = app_one("1.0")
    one_2 = app_one("2.0")
    write_fixture(out, "app-one-1.0", one_1, lambda p: write_zip(p, one_1.entries()))
    write_fixture(out, "app-one-2.0", one_2, lambda p: write_zip(p, one_2.entries()))
    # What changed since 1.0, plus the registry payload, which installed folders never hold.
    write_fixture(out, "app-one-2.0-slim", one_2, lambda p: write_zip(
        p, one_2.entries(["bin/app.txt", "data/extra.txt", "config/settings.hkcu.reg"])))

    two = Package("App.Two", "1.0", {"app-two.txt": b"App Two\n" * 50, "docs/guide.txt": b"Guide\n" * 80})
    three = Package("App.Three", "3.1", {"three.txt": b"App Three\n" * 50, "sub/dir/deep.txt": b"Deep\n" * 10})
    if shutil.which("zip"):
        write_fixture(out, "app-two-1.0", two, lambda p: write_info_zip(p, two.entries(), streamed=False))
        write_fixture(out, "app-three-3.1", three, lambda p: write_info_zip(p, three.entries(), streamed=True))
    else:
        write_fixture(out, "app-two-1.0", two, lambda p: write_zip(p, two.entries()))
        write_fixture(out, "app-three-3.1", three, lambda p: write_zip(p, three.entries()))

    # Hostile and damaged archives: each carries a manifest that the service would announce.
    slip = Package("Evil.Slip", "1.0", {"payload.txt": b"payload\n"})
    write_fixture(out, "evil-slip-1.0", slip, lambda p: write_zip(
        p, slip.entries() + [("../../slipped.txt", b"written outside\n")]))
    write_fixture(out, "evil-slip-backslash-1.0", slip, lambda p: write_zip(
        p, slip.entries() + [("..\\..\\slipped-backslash.txt", b"written outside\n")]))

    def truncated(path):
        write_zip(path, one_1.entries())
        data = path.read_bytes()
        path.write_bytes(data[:len(data) // 2])
    write_fixture(out, "app-one-1.0-truncated", one_1, truncated)

    flip = Package("App.Flip", "1.0", {"data.bin": bytes(range(256)) * 8})

    def flipped(path, keep_crc):
        write_zip(path, flip.entries(), compression=zipfile.ZIP_STORED)
        flip_byte_of_stored_entry(path, "data.bin", keep_crc)
    write_fixture(out, "app-flip-1.0", flip, lambda p: flipped(p, keep_crc=False))
    write_fixture(out, "app-flip-crc-1.0", flip, lambda p: flipped(p, keep_crc=True))

    other = Package("Other.Package", "1.0", {"other.txt": b"other\n"})
    write_fixture(out, "other-package-1.0", other, lambda p: write_zip(p, other.entries()))

    full = app_full()
    write_fixture(out, "app-full-1.0", full, lambda p: write_zip(p, full.entries()))
    # Manifests whose program or uninstaller lie outside the installation folder.
    for name, extra in (("evil-launch-1.0", {"launch": "..\\..\\outside.exe"}),
                        ("evil-uninstall-1.0", {"uninstall": "..\\outside\\uninst.exe /quiet"})):
        evil = Package("App.Evil", "1.0", {"evil.txt": b"evil\n"}, extra=extra)
        write_fixture(out, name, evil, lambda p, evil=evil: write_zip(p, evil.entries()))
    # A payload for the machine's hive inside a file for the user's: refused before installing.
    bad = Package("App.BadReg", "1.0", {"bad.txt": b"bad\n", "config/bad.hkcu.reg": registry_payload(
        "App BadReg", hive="HKEY_LOCAL_MACHINE")})
    write_fixture(out, "app-badreg-1.0", bad, lambda p: write_zip(p, bad.entries()))

    if program:
        for version in ("1.0", "2.0"):
            prog = app_prog(program, version)
            write_fixture(out, "app-prog-" + version, prog, lambda p, prog=prog: write_zip(p, prog.entries()))
        if uninstaller:
            for name, package, slim_files in life_packages(program, uninstaller):
                write_fixture(out, name, package, lambda p, package=package, slim_files=slim_files:
                              write_life_archive(p, package, slim_files))


def make_service_tree(out, count, prefix, program=None, round_number=1):
    packages, files = out / "packages", out / "files" / "dl" / "pkg"
    if out.exists():
        shutil.rmtree(out)
    files.mkdir(parents=True)
    required = []
    listed = range(1, count + 1) if round_number == 1 else range(1, count)
    for number in listed:
        package_id = "%s.%03d" % (prefix, number)
        version = ("2.0.%d" if round_number > 1 and number == 1 else "1.0.%d") % number
        contents = {
            "bin/%s.txt" % prefix.lower(): ("%s program %d\n" % (prefix, number)).encode() * 60,
            "data/notes.txt": ("Notes of %s\n" % package_id).encode() * 40,
        }
        launch, extra = None, None
        if program:
            executable = package_id + ".exe"
            event = "Fenwix-%s-Shutdown" % package_id
            contents.update(program_files(program, executable, "%s %s" % (package_id, version), event, 600000))
            launch = "bin\\" + executable
            extra = {"startMenuName": "FenwixTest %s\\%s" % (prefix, package_id), "shutdownEvent": event}
        package = Package(package_id, version, contents, launch=launch, extra=extra)
        archive = "%s-%s.zip" % (package_id.lower(), version)
        write_zip(files / archive, package.entries())
        info = {"downloadBaseUri": "${SERVICE_BASE}/dl", "full": "pkg/" + archive,
                "packageManifestHash": package.manifest_hash}
        folder = packages / "packages" / package_id
        folder.mkdir(parents=True)
        (folder / (version + ".json")).write_text(json.dumps(info, indent=2) + "\n")
        required.append({"packageId": package_id, "version": version})
    (packages / "package-config.json").write_text(json.dumps(required, indent=2) + "\n")


def write_service_tree(folder, package, archive, slim_archive=None):
    """One --packages tree requiring the package, its download information naming the archives."""
    info = {"downloadBaseUri": "${SERVICE_BASE}/dl", "full": "pkg/" + archive,
            "packageManifestHash": package.manifest_hash}
    if slim_archive:
        info["slim"] = "pkg/" + slim_archive
    versions = folder / "packages" / package.package_id
    versions.mkdir(parents=True)
    (versions / (package.version + ".json")).write_text(json.dumps(info, indent=2) + "\n")
    required = [{"packageId": package.package_id, "version": package.version}]
    (folder / "package-config.json").write_text(json.dumps(required, indent=2) + "\n")


def make_bench_tree(out, count, changed):
    """Sizes like an application's folder: log-uniform from 1 KiB to 1 MiB (median about 32 KiB), half
    of the files text and half binary-like (incompressible) bytes."""
    import math
    import random
    rng = random.Random(11)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    salad = b" ".join(rng.choice(words) for _ in range(400_000))

    def content(number):
        size = int(math.exp(rng.uniform(math.log(1024), math.log(1 << 20))))
        if number % 2:
            return rng.randbytes(size)
        start = rng.randrange(len(salad) - size)
        return salad[start:start + size]

    base = {"files/%02d/file-%04d.dat" % (number % 40, number): content(number) for number in range(count)}
    newer = dict(base)
    changed_names = sorted(base)[::max(1, count // max(1, changed))][:changed]
    for name in changed_names:
        newer[name] = b"changed in 2.0\n" + base[name]
    one = Package("Bench.App", "1.0", base)
    two = Package("Bench.App", "2.0", newer)
    if out.exists():
        shutil.rmtree(out)
    files = out / "files" / "dl" / "pkg"
    files.mkdir(parents=True)
    write_zip(files / "bench.app-1.0.zip", one.entries())
    write_zip(files / "bench.app-2.0.zip", two.entries())
    write_zip(files / "bench.app-2.0-slim.zip", two.entries(changed_names))
    write_service_tree(out / "install", two, "bench.app-2.0.zip")
    write_service_tree(out / "update-from", one, "bench.app-1.0.zip")
    write_service_tree(out / "update-to", two, "bench.app-2.0.zip", "bench.app-2.0-slim.zip")


def make_memory_tree(out, total, files=None):
    """Bench.Big: total bytes in stored entries of 256 MiB; or, with files, in that many deflated files
    of equal size in 40 folders, half word text, half random bytes."""
    if out.exists():
        shutil.rmtree(out)
    folder = out / "files" / "dl" / "pkg"
    folder.mkdir(parents=True)
    rng = random.Random(5)
    block = rng.randbytes(1 << 20)
    if files is None:
        chunk = 256 << 20
        sizes = [chunk] * (total // chunk) + ([total % chunk] if total % chunk else [])
        entries = [("data/part-%02d.bin" % index, size, block, zipfile.ZIP_STORED) for index, size in enumerate(sizes)]
    else:
        words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
                 for _ in range(5000)]
        text = b" ".join(rng.choice(words) for _ in range(200_000))[:1 << 20]
        entries = [("data/%02d/%05d.%s" % (index % 40, index, "txt" if index % 2 == 0 else "bin"), total // files,
                    text if index % 2 == 0 else block, zipfile.ZIP_DEFLATED) for index in range(files)]
    document_files = []
    archive = folder / "bench.big-1.0.zip"
    with zipfile.ZipFile(archive, "w", allowZip64=True, compresslevel=1) as zf:
        for name, size, source, method in entries:
            digest = hashlib.sha256()
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = method
            with zf.open(info, "w", force_zip64=True) as entry:
                left = size
                while left > 0:
                    piece = source[:min(left, len(source))]
                    entry.write(piece)
                    digest.update(piece)
                    left -= len(piece)
            document_files.append({"name": name.replace("/", "\\"), "hash": digest.hexdigest().upper(),
                                   "location": "PackageContent"})
        manifest = json.dumps({"packageId": "Bench.Big", "packageVersion": "1.0",
                               "installPath": "Fenwix\\Test Packages\\Bench.Big", "launch": None,
                               "autoStart": True, "files": document_files}, indent=2).encode()
        zf.writestr(zipfile.ZipInfo(MANIFEST, FIXED_TIME), manifest)
    package = Package("Bench.Big", "1.0", {})
    package.manifest = manifest
    write_service_tree(out / "packages", package, archive.name)


def large_package_files(count, total_bytes):
    """count files of sizes spread evenly on a log scale, scaled to total_bytes; even ones text."""
    rng = random.Random(14)
    weights = [math.exp(rng.uniform(math.log(1 << 10), math.log(4 << 20))) for _ in range(count)]
    sizes = [max(1, int(w * total_bytes / sum(weights))) for w in weights]
    sizes[-1] += total_bytes - sum(sizes)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
             for _ in range(5000)]
    salad = b" ".join(rng.choice(words) for _ in range(2_000_000))
    files = {}
    for index, size in enumerate(sizes):
        if index % 2 == 0:
            start = rng.randrange(max(1, len(salad) - size))
            data = (salad[start:start + size] * (size // len(salad) + 1))[:size]
            files["data/%02d/%04d.txt" % (index % 40, index)] = data
        else:
            files["bin/%02d/%04d.bin" % (index % 40, index)] = rng.randbytes(size)
    return files


def make_large_tree(out, count, megabytes, package_id):
    package = Package(package_id, "1.0.0", large_package_files(count, megabytes << 20))
    if out.exists():
        shutil.rmtree(out)
    files = out / "files" / "dl" / "pkg"
    files.mkdir(parents=True)
    archive = "%s-%s.zip" % (package_id.lower(), package.version)
    write_zip(files / archive, package.entries())
    write_service_tree(out / "packages", package, archive)
    (out / "checksums.sha256").write_text("".join(
        "%s  %s\n" % (sha256(data).lower(), name) for name, data in sorted(package.files.items())))
    (out / "manifest-hash").write_text(package.manifest_hash + "\n")
    (out / "archive-path").write_text("pkg/%s\n" % archive)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    fixtures = commands.add_parser("fixtures")
    fixtures.add_argument("--out", required=True)
    fixtures.add_argument("--program")
    fixtures.add_argument("--uninstaller")
    bench = commands.add_parser("bench")
    bench.add_argument("--out", required=True)
    bench.add_argument("--files", type=int, default=2000)
    bench.add_argument("--changed", type=int, default=20)
    memory = commands.add_parser("bench-memory")
    memory.add_argument("--out", required=True)
    memory.add_argument("--bytes", type=int, required=True)
    memory.add_argument("--files", type=int)
    lifecycle = commands.add_parser("lifecycle")
    lifecycle.add_argument("--out", required=True)
    lifecycle.add_argument("--program", required=True)
    lifecycle.add_argument("--uninstaller", required=True)
    service = commands.add_parser("service")
    service.add_argument("--out", required=True)
    service.add_argument("--count", type=int, required=True)
    service.add_argument("--prefix", default="Demo")
    service.add_argument("--program")
    service.add_argument("--round", type=int, default=1)
    large = commands.add_parser("large")
    large.add_argument("--out", required=True)
    large.add_argument("--files", type=int, required=True)
    large.add_argument("--megabytes", type=int, required=True)
    large.add_argument("--id", default="Bench.Large")
    arguments = parser.parse_args()
    if arguments.command == "fixtures":
        make_fixtures(pathlib.Path(arguments.out), arguments.program, arguments.uninstaller)
    elif arguments.command == "bench":
        make_bench_tree(pathlib.Path(arguments.out), arguments.files, arguments.changed)
    elif arguments.command == "lifecycle":
        make_lifecycle_tree(pathlib.Path(arguments.out), arguments.program, arguments.uninstaller)
    elif arguments.command == "bench-memory":
        make_memory_tree(pathlib.Path(arguments.out), arguments.bytes, arguments.files)
    elif arguments.command == "large":
        make_large_tree(pathlib.Path(arguments.out), arguments.files, arguments.megabytes, arguments.id)
    else:
        make_service_tree(pathlib.Path(arguments.out), arguments.count, arguments.prefix, arguments.program,
                          arguments.round)
    return 0


if __name__ == "__main__":
    sys.exit(main())
