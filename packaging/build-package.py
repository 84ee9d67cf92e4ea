#!/usr/bin/env python3
"""Builds the Windows Installer package ChenglanAssistant-<version>.msi.

  build-package.py --version 1.0.0 --assistant ChenglanAssistant.exe
                   --check ChenglanCheck.exe --icon assistant.ico
                   --output ChenglanAssistant-1.0.0.msi [--work DIR]

wixl (msitools) compiles packaging/ChenglanAssistant.wxs; msibuild then
writes what wixl cannot: the conditions of the setting components, the
secure properties, and the summary's codes and times.

The same programs give the same package, byte for byte:
 - the product code is derived from the upgrade code and the version;
 - the files go into the cabinet with one fixed time;
 - the summary's times are fixed, and the package code is derived from a
   digest of the package written with a zero package code.
Prints the package's size and SHA-256 and writes <output>.sha256.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "ChenglanAssistant.wxs")
UPGRADE_CODE = uuid.UUID("7C0E2A54-3F1B-4D8A-9E62-5B7D1C3A9F40")
# The files' time in the cabinet and the summary's times (UTC).
FIXED_TIME = "2026/01/01 00:00:00"
FIXED_EPOCH = 1767225600
ZERO_CODE = "{00000000-0000-0000-0000-000000000000}"

# The machine settings the package writes, each only when its property has a value.
SETTINGS = [
    ("ConfigUrlSetting", "CONFIGURL"),
    ("ConfigSigningKeySetting", "CONFIGSIGNINGKEY"),
    ("UiHostSetting", "UIHOST"),
    ("AllowUserConfigUrlSetting", "ALLOWUSERCONFIGURL"),
]

def product_code(version):
    return "{%s}" % str(uuid.uuid5(UPGRADE_CODE, "ChenglanAssistant " + version)).upper()


def package_code(digest):
    return "{%s}" % str(uuid.uuid5(UPGRADE_CODE, "package " + digest)).upper()


def run(args, env, cwd=None, what=None):
    completed = subprocess.run(args, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if completed.returncode != 0:
        sys.stderr.write(completed.stdout)
        raise SystemExit("build-package: %s failed (%d)%s" % (args[0], completed.returncode,
                                                             ": " + what if what else ""))
    return completed.stdout


def summary_table(path, code):
    with open(path, "w", newline="") as out:
        out.write("PropertyId\tValue\r\ni2\tl255\r\n_SummaryInformation\tPropertyId\r\n")
        out.write("9\t%s\r\n12\t%s\r\n13\t%s\r\n" % (code, FIXED_TIME, FIXED_TIME))


def build(version, assistant, check, icon, output, work):
    # The summary's times are read and written as local time.
    env = dict(os.environ, TZ="UTC")
    stage = os.path.join(work, "files")
    os.makedirs(stage, exist_ok=True)
    staged = {}
    for name, path in (("AssistantExe", assistant), ("CheckExe", check), ("Icon", icon)):
        target = os.path.join(stage, os.path.basename(path))
        shutil.copyfile(path, target)
        os.utime(target, (FIXED_EPOCH, FIXED_EPOCH))
        staged[name] = os.path.basename(path)

    msi = os.path.join(work, "package.msi")
    if os.path.exists(msi):
        os.remove(msi)
    defines = ["-D", "Version=" + version, "-D", "ProductCode=" + product_code(version)]
    for name, path in staged.items():
        defines += ["-D", "%s=%s" % (name, path)]
    # wixl finds the files by name in the folder it runs in.
    run(["wixl", "-a", "x86", "-o", msi] + defines + [SOURCE], env, cwd=stage)

    queries = []
    for component, prop in SETTINGS:
        queries.append("UPDATE `Component` SET `Condition` = '%s' WHERE `Component` = '%s'" % (prop, component))
    secure = run(["msiinfo", "export", msi, "Property"], env)
    current = [line.split("\t")[1] for line in secure.splitlines()[3:] if line.startswith("SecureCustomProperties\t")]
    properties = (current[0].split(";") if current else []) + [prop for _, prop in SETTINGS]
    if current:
        queries.append("UPDATE `Property` SET `Value` = '%s' WHERE `Property` = 'SecureCustomProperties'"
                       % ";".join(properties))
    else:
        queries.append("INSERT INTO `Property` (`Property`, `Value`) VALUES ('SecureCustomProperties', '%s')"
                       % ";".join(properties))
    for query in queries:
        run(["msibuild", msi, "-q", query], env, what=query)

    table = os.path.join(work, "_SummaryInformation.idt")
    summary_table(table, ZERO_CODE)
    run(["msibuild", msi, "-i", table], env)
    with open(msi, "rb") as package:
        digest = hashlib.sha256(package.read()).hexdigest()
    summary_table(table, package_code(digest))
    run(["msibuild", msi, "-i", table], env)

    shutil.copyfile(msi, output)
    with open(output, "rb") as package:
        data = package.read()
    digest = hashlib.sha256(data).hexdigest()
    name = os.path.basename(output)
    with open(output + ".sha256", "w") as out:
        out.write("%s  %s\n" % (digest, name))
    print("%s: %d bytes, product code %s" % (name, len(data), product_code(version)))
    print("%s SHA-256 as wixl and msibuild wrote it: %s" % (name, digest))


def main():
    parser = argparse.ArgumentParser(description="Builds the assistant's Windows Installer package.")
    parser.add_argument("--version", required=True)
    parser.add_argument("--assistant", required=True)
    parser.add_argument("--check", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--work")
    args = parser.parse_args()
    if args.work:
        os.makedirs(args.work, exist_ok=True)
        build(args.version, args.assistant, args.check, args.icon, args.output, args.work)
    else:
        with tempfile.TemporaryDirectory() as work:
            build(args.version, args.assistant, args.check, args.icon, args.output, work)


if __name__ == "__main__":
    main()
