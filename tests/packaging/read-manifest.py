#!/usr/bin/env python3
"""Prints the application manifest (resource type 24, id 1) of a PE file, as
Windows' loader finds it: through the section table and the resource
directory, not by searching the bytes. Exit 1 when there is none."""
import struct
import sys

RT_MANIFEST = 24


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    spans = []
    for i in range(sections):
        _, size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        spans.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise SystemExit(f"{path}: address {rva:#x} is in no section")

    root = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", data, directory)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name, target

    for name, target in entries(root):
        if name != RT_MANIFEST or not target & 0x80000000:
            continue
        for _, language_dir in entries(root + (target & 0x7FFFFFFF)):
            for _, leaf in entries(root + (language_dir & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", data, root + leaf)
                sys.stdout.write(data[offset(rva):offset(rva) + size].decode("utf-8"))
                return 0
    print(f"{path}: no manifest resource", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
