#!/usr/bin/env python3
"""Checks every include of the program's folders against the build's layers.

Reads layers.txt, which the build writes: for every layer target its folder,
kind (PORTABLE or WINDOWS), sources and direct links. A file of a layer may
include headers of its own folder and of the folders of the layers it links,
directly or through other layers; nothing else of the tree. A portable layer's
files, and every header of the tree they reach, never include a Windows header.
Prints each violation and exits 1 when there is one.
"""
import os
import re
import sys

WINDOWS_HEADERS = re.compile(
    r"^(windows|winsock2|ws2tcpip|wincrypt|winhttp|wininet|winsvc|windns|winreg|winbase|winuser|"
    r"oaidl|oleauto|objbase|ole2|olectl|ocidl|exdisp|exdispid|mshtml|mshtmhst|mshtmdid|urlmon|"
    r"shlobj|shellapi|shlwapi|commctrl|dbt|setupapi|tlhelp32|wtsapi32|userenv|dispex|servprov|"
    r"iphlpapi|winioctl|usbioctl|usbiodef|cfgmgr32|wbemidl|strsafe|tchar)\.h$|^wrl/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# Folders every layer may use: the named resource ids.
SHARED_FOLDERS = {"resources"}


def read_layers(path):
    layers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split(" ", 2)
            if len(parts) < 3:
                continue
            what, target, rest = parts[0], parts[1], parts[2].strip()
            if what == "layer":
                kind, folder = rest.split(" ", 1)
                layers[target] = {"kind": kind, "folder": folder, "links": [], "sources": []}
            elif what == "links":
                layers[target]["links"] = [x for x in rest.split(" ") if x]
            elif what == "sources":
                layers[target]["sources"] = [x for x in rest.split(" ") if x]
    return layers


def closure(layers, target):
    seen, todo = set(), [target]
    while todo:
        current = todo.pop()
        if current in seen:
            continue
        seen.add(current)
        todo.extend(link for link in layers[current]["links"] if link in layers)
    return seen


def folder_of(relative, folders):
    """The longest layer folder that holds the file (base/win before base)."""
    best = None
    for folder in folders:
        if relative.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def includes(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return INCLUDE.findall(f.read())
    except OSError:
        return []


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check-layers.py <source root> <layers.txt>")
    root, layers_file = sys.argv[1], sys.argv[2]
    layers = read_layers(layers_file)
    folders = {layer["folder"] for layer in layers.values()}
    by_folder = {}
    for name, layer in layers.items():
        by_folder.setdefault(layer["folder"], []).append(name)

    def allowed_folders(target):
        return {layers[t]["folder"] for t in closure(layers, target)} | SHARED_FOLDERS

    problems = []

    # Every file of every layer folder, with the widest target of its folder
    # (the Windows one links the portable one).
    for folder, targets in sorted(by_folder.items()):
        folder_path = os.path.join(root, folder)
        allowed = set()
        for target in targets:
            allowed |= allowed_folders(target)
        for name in sorted(os.listdir(folder_path)):
            if not name.endswith((".h", ".cpp")):
                continue
            relative = f"{folder}/{name}"
            for kind, header in includes(os.path.join(folder_path, name)):
                if kind != '"':
                    continue
                if not os.path.exists(os.path.join(root, header)):
                    continue  # generated or a library's
                used = folder_of(header, folders | SHARED_FOLDERS)
                if used is None:
                    problems.append(f"{relative}: includes {header}, which belongs to no layer")
                elif used not in allowed:
                    problems.append(f"{relative}: includes {header}, but its layer does not link {used}/")

    # Portable layers reach no Windows header, through any header of the tree.
    for name, layer in sorted(layers.items()):
        if layer["kind"] != "PORTABLE":
            continue
        todo = [os.path.join(layer["folder"], s) if not os.path.isabs(s) else os.path.relpath(s, root)
                for s in layer["sources"]]
        seen = set()
        while todo:
            relative = os.path.normpath(todo.pop())
            if relative in seen:
                continue
            seen.add(relative)
            for kind, header in includes(os.path.join(root, relative)):
                if kind == "<" and WINDOWS_HEADERS.search(header.lower()):
                    problems.append(f"{relative}: portable layer {name} reaches the Windows header <{header}>")
                elif kind == '"' and os.path.exists(os.path.join(root, header)):
                    todo.append(header)

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layers")
        return 1
    print(f"layers: {len(layers)} targets, every include allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
