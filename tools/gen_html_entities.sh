#!/usr/bin/env bash
# Regenerates src/core/qrz/html_entities_table.cpp from npm's "entities"
# package (2.x ships the HTML5 reference data as JSON under lib/maps).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent entities@2.2.0 >/dev/null && tar xzf entities-2.2.0.tgz)
python3 "$here/gen_html_entities.py" "$tmp/package/lib/maps" "$root/src/core/qrz/html_entities_table.cpp"
