#!/usr/bin/env bash
# The container type as a desktop sees it: the MIME package file is compiled with
# update-mime-database into a scratch database beside the standard types, and files are looked
# up in it as file dialogs and file managers do (by name, then by the signature).
#
# Usage: mime_type.sh MIME_LOOKUP MIME_XML
set -euo pipefail

lookup=$1
xml=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-mime.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "mime: $*" >&2; exit 1; }

mkdir -p "$scratch/share/mime/packages" "$scratch/home" "$scratch/files"
cp /usr/share/mime/packages/freedesktop.org.xml "$scratch/share/mime/packages/"
cp "$xml" "$scratch/share/mime/packages/velmora.xml"
XDG_DATA_DIRS="$scratch/share" update-mime-database "$scratch/share/mime" || fail "update-mime-database refused the package file"

cd "$scratch/files"
printf 'KRVMtxt\x1e\0\0\0\x78\xda' > report.qzf    # a container
cp report.qzf backup                                 # one renamed without an extension
printf 'damaged at the start' > damaged.qzf          # named as one, no signature
printf 'KRVM is how these notes begin\n' > notes.txt  # the name wins over the signature

expected="report.qzf application/x-velmora-qzf velmora
backup application/x-velmora-qzf velmora
damaged.qzf application/x-velmora-qzf velmora
notes.txt text/plain text-plain"
got=$(XDG_DATA_DIRS="$scratch/share" XDG_DATA_HOME="$scratch/home" "$lookup" report.qzf backup damaged.qzf notes.txt)
[ "$got" = "$expected" ] || fail "lookups differ:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
echo "mime: the database names .qzf files and KRVM files application/x-velmora-qzf, with the program's icon"
