#!/usr/bin/env bash
# Makes a signing key and a configuration signed with the bank's signing
# script, for the configuration tests under Wine: <out>/key.hex,
# <out>/item.xml and <out>/item.xml.sig.
set -euo pipefail
root=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
"$root/scripts/sign-config.sh" new-key "$out/key.pem" >"$out/key.hex"
cat >"$out/item.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="签名的控件" name_tr="簽名的控件" name_en="Signed control" type="plugin" keyid="096e0006" flag="FT"/>
  <data name="client_url">https://bank.example/client.exe</data>
</checkitems>
XML
"$root/scripts/sign-config.sh" sign "$out/key.pem" "$out/item.xml" 1766300000
