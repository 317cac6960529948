#!/usr/bin/env python3
"""Writes the wheel of the Python package with the built library inside.

    make_wheel.py --version 0.2.0 --platform linux_x86_64 --library liborvane.so
                  --source python/ --output dist/

A wheel is a zip: the package's files, then METADATA, WHEEL and RECORD in
<name>-<version>.dist-info/. Written with the standard library alone, so that
it builds offline; the entries are sorted and dated 1980-01-01, so that the
same inputs give the same bytes.
"""

import argparse
import base64
import hashlib
import pathlib
import re
import sys
import zipfile

NAME = "orvane"
SUMMARY = "The work-cell device library from Python: force/torque sensor, I/O card, gripper"
REQUIRES_PYTHON = ">=3.8"
EPOCH = (1980, 1, 1, 0, 0, 0)


def package_version(package):
    """The __version__ that the package's __init__.py sets."""
    match = re.search(r'^__version__ = "([^"]+)"$', (package / "__init__.py").read_text(), re.MULTILINE)
    return match.group(1) if match else None


def package_files(package, library):
    """(name in the wheel, bytes) of every module, of the marker that the package carries its types
    (py.typed), and of the library."""
    kept = sorted(package.glob("*.py")) + [package / "py.typed"]
    files = [(f"{NAME}/{path.name}", path.read_bytes()) for path in kept]
    files.append((f"{NAME}/{library.name}", library.read_bytes()))
    return files


def metadata(version, readme):
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {version}\n"
        f"Summary: {SUMMARY}\n"
        f"Requires-Python: {REQUIRES_PYTHON}\n"
        "Description-Content-Type: text/markdown\n"
        "\n"
        f"{readme}"
    )


def wheel_info(tag):
    return f"Wheel-Version: 1.0\nGenerator: orvane make_wheel.py\nRoot-Is-Purelib: false\nTag: {tag}\n"


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def write_wheel(path, files, info_dir):
    record_name = f"{info_dir}/RECORD"
    record = "".join(record_line(name, data) for name, data in files) + f"{record_name},,\n"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files + [(record_name, record.encode())]:
            entry = zipfile.ZipInfo(name, EPOCH)
            entry.compress_type = zipfile.ZIP_DEFLATED
            # Regular files; the library must stay executable to be mapped.
            mode = 0o755 if name.endswith(".so") else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            wheel.writestr(entry, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--platform", required=True, help="the platform tag, e.g. linux_x86_64")
    parser.add_argument("--library", required=True, type=pathlib.Path, help="the built library to carry")
    parser.add_argument("--source", required=True, type=pathlib.Path, help="the folder holding the package")
    parser.add_argument("--output", required=True, type=pathlib.Path, help="the folder to write the wheel into")
    args = parser.parse_args()

    package = args.source / NAME
    found = package_version(package)
    if found != args.version:
        sys.exit(f"make_wheel.py: {package}/__init__.py says __version__ {found!r}, the project {args.version!r}")
    tag = f"py3-none-{args.platform}"
    info_dir = f"{NAME}-{args.version}.dist-info"
    files = package_files(package, args.library)
    files += [
        (f"{info_dir}/METADATA", metadata(args.version, (args.source / "README.md").read_text()).encode()),
        (f"{info_dir}/WHEEL", wheel_info(tag).encode()),
    ]
    args.output.mkdir(parents=True, exist_ok=True)
    path = args.output / f"{NAME}-{args.version}-{tag}.whl"
    write_wheel(path, files, info_dir)
    print(path)


if __name__ == "__main__":
    main()
