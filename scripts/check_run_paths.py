#!/usr/bin/env python3
"""Reads the dynamic section of every ELF program and shared library under a
folder and fails when a run path (DT_RUNPATH or DT_RPATH) has an empty entry:
the loader takes an empty entry for the working directory, so whoever controls
that folder would choose the libraries the program loads."""
import mmap
import os
import struct
import sys

DT_NULL, DT_STRTAB, DT_RPATH, DT_RUNPATH = 0, 5, 15, 29
PT_LOAD, PT_DYNAMIC = 1, 2
ET_EXEC, ET_DYN = 2, 3


def run_paths(data):
    """The run paths of an ELF image (bytes), or None when it is no ELF file."""
    if len(data) < 64 or data[:4] != b"\x7fELF":
        return None
    is64 = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    if is64:
        phoff, = struct.unpack_from(order + "Q", data, 32)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 54)
        ph_format, dyn_format = order + "IIQQQQQQ", order + "qQ"
    else:
        phoff, = struct.unpack_from(order + "I", data, 28)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 42)
        ph_format, dyn_format = order + "IIIIIIII", order + "iI"
    loads, dynamic = [], None
    for index in range(phnum):
        fields = struct.unpack_from(ph_format, data, phoff + index * phentsize)
        if is64:
            p_type, _, p_offset, p_vaddr, _, p_filesz = fields[:6]
        else:
            p_type, p_offset, p_vaddr, _, p_filesz = fields[:5]
        if p_type == PT_LOAD:
            loads.append((p_vaddr, p_offset, p_filesz))
        elif p_type == PT_DYNAMIC:
            dynamic = (p_offset, p_filesz)
    if dynamic is None:
        return []
    entries = []
    size = struct.calcsize(dyn_format)
    for at in range(dynamic[0], dynamic[0] + dynamic[1] - size + 1, size):
        tag, value = struct.unpack_from(dyn_format, data, at)
        if tag == DT_NULL:
            break
        entries.append((tag, value))
    strtab = next((value for tag, value in entries if tag == DT_STRTAB), None)
    if strtab is None:
        return []
    # DT_STRTAB holds an address: the file offset is found through the segment that maps it.
    base = next((offset + strtab - vaddr for vaddr, offset, filesz in loads
                 if vaddr <= strtab < vaddr + filesz), None)
    if base is None:
        return []
    paths = []
    for tag, value in entries:
        if tag in (DT_RPATH, DT_RUNPATH):
            end = data.find(b"\0", base + value)
            paths.append(data[base + value:end].decode("utf-8", "replace"))
    return paths


def empty_entries(path_text):
    return any(entry == "" for entry in path_text.split(":"))


def main(argv):
    if len(argv) != 2:
        print("usage: check_run_paths.py <folder>", file=sys.stderr)
        return 2
    bad, checked = [], 0
    for folder, _, names in os.walk(argv[1]):
        for name in names:
            file = os.path.join(folder, name)
            if os.path.islink(file) or not os.path.isfile(file):
                continue
            with open(file, "rb") as stream:
                head = stream.read(18)
                if len(head) < 18 or head[:4] != b"\x7fELF":
                    continue
                # Only programs and shared libraries are loaded; object files (most of a build) are not.
                e_type, = struct.unpack_from("<H" if head[5] == 1 else ">H", head, 16)
                if e_type not in (ET_EXEC, ET_DYN):
                    continue
                # Mapped, so that only the headers and the string table are read of a large file.
                with mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ) as data:
                    paths = run_paths(data)
            if paths is None:
                continue
            checked += 1
            bad.extend(f"{file}: run path '{text}' has an empty entry" for text in paths if empty_entries(text))
    for line in bad:
        print(line)
    print(f"{checked} ELF files read, {len(bad)} with an empty run path entry")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
