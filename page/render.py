#!/usr/bin/env python3
"""Renders the page in its three languages from one template and the text
tables, and writes the resource script that carries the page and its assets.

    render.py OUT_DIR PAGE_DIR LIBRARY_DIR

OUT_DIR receives page-cn.html, page-tr.html, page-en.html, the content-policy
facts of each (page-*.policy, see ui/browserhost/PagePolicy.h) and page.rc.
PAGE_DIR is this folder; LIBRARY_DIR holds the npm packages (node_modules).
The main script is written to OUT_DIR/selvarine.js with the check list
(checklist.json, which the console tool reads too) in place of its marker.
"""
import base64
import hashlib
import json
import os
import re
import sys

LANGUAGES = [("cn", "LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED", "0x04, 0x02"),
             ("tr", "LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL", "0x04, 0x01"),
             ("en", "LANG_ENGLISH, SUBLANG_ENGLISH_US", "0x09, 0x01")]
ITEM_FLAGS = ["antiphishing", "safe", "sign", "cert_update"]


def item_rows(texts):
    rows = []
    for flag in ITEM_FLAGS:
        rows.append(
            f'        <tr id="{flag}_row" class="row" aria-labelledby="{flag}_name {flag}_status">\n'
            f'          <td class="icon"><span id="{flag}_img" class="status_icon unknown" aria-hidden="true"></span></td>\n'
            f'          <td id="{flag}_name" class="name">{texts["item_" + flag]}</td>\n'
            f'          <td id="{flag}_status" class="state"></td>\n'
            f'          <td class="op"><button id="{flag}_fix" class="hidden" '
            f'aria-labelledby="{flag}_fix {flag}_name">{texts["install"]}</button>\n'
            f'            <button id="{flag}_uninstall" class="hidden" '
            f'aria-labelledby="{flag}_uninstall {flag}_name">{texts["uninstall"]}</button></td>\n'
            f'        </tr>')
    return "\n".join(rows)


def render(template, texts):
    values = dict(texts)
    values["item_rows"] = item_rows(texts)

    def replace(match):
        key = match.group(1)
        if key not in values:
            raise SystemExit(f"render.py: no text '{key}' for language {texts['lang']}")
        return values[key]
    return re.sub(r"\{\{([a-z_0-9]+)\}\}", replace, template)


CAUSE_PREFIX = "cause_"


def cause_texts(tables):
    """The texts of the failure causes, by language and cause code (the text
    tables' keys "cause_<code>"), for the page's script. The console tool
    reads the same keys from the text tables it carries."""
    return {code: {key[len(CAUSE_PREFIX):]: text for key, text in tables[code].items() if key.startswith(CAUSE_PREFIX)}
            for code, _, _ in LANGUAGES}


def render_script(page, out, causes):
    """The main script with the check list (checklist.json) and the causes'
    texts written into it."""
    with open(os.path.join(page, "checklist.json"), encoding="utf-8") as f:
        checklist = json.load(f)
    with open(os.path.join(page, "js", "selvarine.js"), encoding="utf-8") as f:
        script = f.read()
    for marker, value in (("/*@checklist@*/null", checklist), ("/*@causes@*/null", causes)):
        if script.count(marker) != 1:
            raise SystemExit(f"render.py: js/selvarine.js must hold the marker {marker} once")
        # Plain ASCII with \u escapes: the page's old script engine reads it whatever the code page.
        script = script.replace(marker, json.dumps(value, ensure_ascii=True, separators=(",", ":")))
    target = os.path.join(out, "selvarine.js")
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write(script)
    return target


BLANKS = " \t\n\v\f\r"


def starts_with_at(page, at, word):
    return page[at:at + len(word)].lower() == word.lower()


def page_policy(page):
    """What the browser host's content policy needs of a page (as bytes), as
    the host reads a page itself (ui/browserhost/PagePolicy.cpp): where our
    script goes, where each script element takes the answer's nonce, and the
    hashes of the inline handlers."""
    head = page.find(b"<head")
    if head < 0:
        head = page.find(b"<HEAD")
    head_end = page.find(b">", head) if head >= 0 else -1
    scripts, hashes, seen = [], "", set()
    at = page.find(b"<")
    while at >= 0:
        if starts_with_at(page, at, b"<!--"):
            end = page.find(b"-->", at)
            if end < 0:
                break
            at = page.find(b"<", end + 1)
            continue
        tag_end = page.find(b">", at)
        if tag_end < 0:
            break
        i = at + 1
        while i + 3 < tag_end:
            if chr(page[i]) in BLANKS and starts_with_at(page, i + 1, b"on"):
                name_end = i + 3
                while name_end < tag_end and chr(page[name_end]).isascii() and chr(page[name_end]).isalpha():
                    name_end += 1
                equals = name_end
                while equals < tag_end and chr(page[equals]) in BLANKS:
                    equals += 1
                if equals < tag_end and page[equals:equals + 1] == b"=":
                    quote = equals + 1
                    while quote < tag_end and chr(page[quote]) in BLANKS:
                        quote += 1
                    if quote < tag_end and page[quote:quote + 1] in (b'"', b"'"):
                        close = page.find(page[quote:quote + 1], quote + 1)
                        if 0 <= close <= tag_end:
                            digest = base64.b64encode(hashlib.sha256(page[quote + 1:close]).digest()).decode()
                            hash_text = f" 'sha256-{digest}'"
                            if hash_text not in seen:
                                seen.add(hash_text)
                                hashes += hash_text
                            i = close
            i += 1
        after = at + 7
        if starts_with_at(page, at, b"<script") and (after >= len(page) or chr(page[after]) in ">" + BLANKS):
            scripts.append(after)
            end = page.find(b"</script", at)
            if end < 0:
                break
            at = end
        at = page.find(b"<", at + 1)
    return "\n".join([f"size {len(page)}", f"head {head_end + 1 if head_end >= 0 else 0}",
                      "scripts " + " ".join(str(s) for s in scripts), "hashes" + hashes]) + "\n"


def rc_path(path):
    return '"' + os.path.abspath(path).replace("\\", "/") + '"'


def main():
    out, page, libraries = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(page, "template.html"), encoding="utf-8") as f:
        template = f.read()
    with open(os.path.join(page, "texts.json"), encoding="utf-8") as f:
        tables = json.load(f)
    keys = set(tables["cn"])
    for code, _, _ in LANGUAGES:
        if set(tables[code]) != keys:
            raise SystemExit(f"render.py: the text tables differ in their keys ({code})")

    causes = cause_texts(tables)

    lines = ["// Generated by page/render.py: the page in three languages and its assets.",
             "#include <winresrc.h>", "#include \"resource.h\"", ""]
    for code, names, numbers in LANGUAGES:
        html = render(template, tables[code])
        target = os.path.join(out, f"page-{code}.html")
        with open(target, "w", encoding="utf-8", newline="\n") as f:
            f.write(html)
        policy = os.path.join(out, f"page-{code}.policy")
        with open(policy, "w", encoding="ascii", newline="\n") as f:
            f.write(page_policy(html.encode("utf-8")))
        lines += [f"LANGUAGE {numbers}  // {names}", f"IDR_PAGE_HTML HTML {rc_path(target)}",
                  f"IDR_PAGE_HTML PAGEPOLICY {rc_path(policy)}", ""]

    # Assets once, in English (1033): type = folder in capitals, name = file in capitals.
    assets = [
        ("CSS", "MAIN.CSS", os.path.join(page, "css", "main.css")),
        ("CSS", "HUADONG.CSS", os.path.join(page, "css", "huadong.css")),
        ("CSS", "MAIN.JS", os.path.join(page, "css", "main.js")),
        ("JS", "SELVARINE.JS", render_script(page, out, causes)),
        ("JS", "JQUERY.MIN.JS", os.path.join(libraries, "jquery", "jquery.min.js")),
        ("JS", "JQUERY-1.8.3.MIN.JS", os.path.join(libraries, "jquery-1.8.3", "tmp", "jquery.js")),
        ("JS", "JSON2.JS", os.path.join(libraries, "json2", "lib", "JSON2", "static", "json2.js")),
        ("JS", "JQUERY.JSON.JS", os.path.join(libraries, "jquery-json", "dist", "jquery.json.min.js")),
    ]
    for image in sorted(os.listdir(os.path.join(page, "images"))):
        if image.endswith(".png"):
            assets.append(("IMAGES", image.upper(), os.path.join(page, "images", image)))
    lines.append("LANGUAGE 0x09, 0x01")
    for kind, name, path in assets:
        if not os.path.isfile(path):
            raise SystemExit(f"render.py: missing {path} (run scripts/bootstrap.sh)")
        lines.append(f'{name} {kind} {rc_path(path)}')
    with open(os.path.join(out, "page.rc"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
