#!/usr/bin/env bash
# The bare drawing of the sample page against the engine's: the texts read back, the same raster.
#   check.sh BENCH_BARE_BINARY FOLDER
set -euo pipefail
bin=$1 dir=$2
rm -rf "$dir"
QT_QPA_PLATFORM=offscreen "$bin" --sample "$dir"
for f in engine bare; do
    pdfinfo "$dir/$f.pdf" >"$dir/$f.info"
    grep -q '^Pages: *1$' "$dir/$f.info" || { echo "$f.pdf: not a one-page PDF" >&2; exit 1; }
    pdftotext -layout "$dir/$f.pdf" "$dir/$f.txt"
done
for expected in 'Proyección de liquidación definitiva' 'PÉREZ GÓMEZ, Ana & contrato 7' \
    'Salario básico 2.350.000,00' 'Total devengado' 'promedio devengado'; do
    grep -qF "$expected" "$dir/bare.txt" || { echo "bare.pdf lacks '$expected'" >&2; cat "$dir/bare.txt" >&2; exit 1; }
done
cmp "$dir/engine.txt" "$dir/bare.txt" || { echo "the texts differ" >&2; diff "$dir/engine.txt" "$dir/bare.txt" >&2; exit 1; }
# Two resolutions: a sub-pixel difference can hide at one of them.
for r in 50 200; do
    pdftoppm -r $r -png "$dir/engine.pdf" "$dir/engine-$r"
    pdftoppm -r $r -png "$dir/bare.pdf" "$dir/bare-$r"
    cmp "$dir/engine-$r-1.png" "$dir/bare-$r-1.png" || { echo "the pages rasterise differently at $r dpi" >&2; exit 1; }
done
