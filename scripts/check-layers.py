#!/usr/bin/env python3
"""Checks every include of the program's folders against the build's layers.

Reads layers.txt, which the build writes: for every layer target its folder,
kind (PORTABLE or WINDOWS), sources and direct links. Every file of a layer's
folder and its subfolders (down to the folder of another layer) is checked on
its own: a source with the target that compiles it, a header with the target of
its source beside it, and any other file with the widest target of its folder
(the Windows one links the portable one). It may include headers of its own
folder and of the folders of the layers its target links, directly or through
other layers; nothing else of the tree. A portable layer's files, and every
header of the tree they reach, never include a Windows header.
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


def source_paths(root, layer):
    """The target's sources as paths below the root (generated ones left out)."""
    paths = []
    for source in layer["sources"]:
        path = source if os.path.isabs(source) else os.path.join(root, layer["folder"], source)
        relative = os.path.relpath(os.path.normpath(path), root)
        if not relative.startswith(".."):
            paths.append(relative.replace(os.sep, "/"))
    return paths


def folder_files(root, folder, folders):
    """The .h and .cpp files of a layer folder and of its subfolders that belong to no other layer."""
    for directory, subfolders, names in os.walk(os.path.join(root, folder)):
        relative_directory = os.path.relpath(directory, root).replace(os.sep, "/")
        subfolders[:] = sorted(s for s in subfolders if f"{relative_directory}/{s}" not in folders)
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield f"{relative_directory}/{name}"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check-layers.py <source root> <layers.txt>")
    root, layers_file = sys.argv[1], sys.argv[2]
    layers = read_layers(layers_file)
    folders = {layer["folder"] for layer in layers.values()}
    by_folder, target_of_source = {}, {}
    for name, layer in layers.items():
        by_folder.setdefault(layer["folder"], []).append(name)
        for source in source_paths(root, layer):
            target_of_source[source] = name

    def allowed_folders(targets):
        allowed = set(SHARED_FOLDERS)
        for target in targets:
            allowed |= {layers[t]["folder"] for t in closure(layers, target)}
        return allowed

    def targets_of(relative, folder):
        if relative in target_of_source:
            return [target_of_source[relative]]
        if relative.endswith(".h"):
            companion = relative[: -len(".h")] + ".cpp"
            if companion in target_of_source:
                return [target_of_source[companion]]
        return by_folder[folder]

    problems = []
    for folder in sorted(by_folder):
        for relative in folder_files(root, folder, folders):
            targets = targets_of(relative, folder)
            allowed = allowed_folders(targets)
            for kind, header in includes(os.path.join(root, relative)):
                if kind != '"':
                    continue
                if not os.path.exists(os.path.join(root, header)):
                    continue  # generated or a library's
                used = folder_of(header, folders | SHARED_FOLDERS)
                if used is None:
                    problems.append(f"{relative}: includes {header}, which belongs to no layer")
                elif used not in allowed:
                    problems.append(f"{relative}: includes {header}, but {' '.join(targets)} does not link {used}/")

    # Portable layers reach no Windows header, through any header of the tree.
    for name, layer in sorted(layers.items()):
        if layer["kind"] != "PORTABLE":
            continue
        todo = source_paths(root, layer)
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
