#!/usr/bin/env bash
# The installed tree and the build tree, each moved away from where it was made: layout, library
# names, RUNPATH, and the programs run from there (version, demo database, PDF batch).
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION SANITIZED
set -uo pipefail

# matches ARGS...: grep that reads its whole input (grep -q stops early, and under pipefail the
# writer's SIGPIPE would fail the pipeline at random).
matches() { grep "$@" >/dev/null; }

build=$1
source=$2
version=$3
sanitized=$4
major=${version%%.*}

if [ "$sanitized" = "ON" ]; then
    echo "omitida: compilación con sanitizadores; la instalación y los programas instalados se prueban en la compilación dev, con las mismas reglas"
    exit 77
fi

tmp=$(mktemp -d /tmp/czetlina-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FALLO: $*" >&2
    failures=$((failures + 1))
}

programs=(vzetlina-server czetlina-admin velora-client czetlina-batch czetlina-demo-db)
not_installed=(rpt-sample rpt-engine-bench velora-client-shot bench-load bench-report)
multiarch=$(gcc -print-multiarch)
private=lib/$multiarch/czetlina

# ---- install, then move the prefix --------------------------------------------------------------
if ! cmake --install "$build" --prefix "$tmp/first" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    echo "FALLO: cmake --install" >&2
    exit 1
fi
# The sample configuration listens on loopback only; a second install over the first keeps the
# administrator's edited configuration.
grep -qx 'listen = 127.0.0.1:8211' "$tmp/first/etc/czetlina/vzetlina-server.conf" ||
    fail "la configuración de ejemplo no escucha en 127.0.0.1:8211"
if grep -E '^\s*db\s*=' "$tmp/first/etc/czetlina/vzetlina-server.conf" | matches -E '://[^/@]*:[^/@]*@|password='; then
    fail "la configuración de ejemplo lleva una contraseña"
fi
echo "listen = 127.0.0.1:9999" >>"$tmp/first/etc/czetlina/vzetlina-server.conf"
cmake --install "$build" --prefix "$tmp/first" >"$tmp/install2.log" 2>&1 || fail "segundo cmake --install"
grep -qx 'listen = 127.0.0.1:9999' "$tmp/first/etc/czetlina/vzetlina-server.conf" ||
    fail "un segundo cmake --install reemplazó la configuración editada"
# Outside /usr the unit names the program and the configuration of its own prefix.
grep -qxF "ExecStart=$tmp/first/bin/vzetlina-server --config $tmp/first/etc/czetlina/vzetlina-server.conf" \
    "$tmp/first/lib/systemd/system/vzetlina-server.service" ||
    fail "la unidad no apunta al prefijo: $(grep ExecStart "$tmp/first/lib/systemd/system/vzetlina-server.service")"
cp -a "$tmp/first" "$tmp/moved"
rm -rf "$tmp/first"
root=$tmp/moved

# ---- layout -------------------------------------------------------------------------------------
for p in "${programs[@]}"; do
    [ -x "$root/bin/$p" ] || fail "falta bin/$p"
done
for p in "${not_installed[@]}"; do
    [ ! -e "$root/bin/$p" ] || fail "bin/$p no debería instalarse"
done
if compgen -G "$root/bin/test_*" >/dev/null; then
    fail "se instalaron ejecutables de prueba: $(ls "$root"/bin/test_*)"
fi
[ -f "$root/$private/libCZetlina.so" ] || fail "falta $private/libCZetlina.so"
for lib in rtl data db czdb vzserver rpt rpt_preview report ui; do
    f=$root/$private/libczetlina-$lib.so.$version
    if [ ! -f "$f" ]; then
        fail "falta $private/libczetlina-$lib.so.$version"
        continue
    fi
    soname=$(readelf -d "$f" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libczetlina-$lib.so.$major" ] || fail "SONAME de libczetlina-$lib: '$soname'"
    [ -L "$root/$private/libczetlina-$lib.so.$major" ] || fail "falta el enlace libczetlina-$lib.so.$major"
    [ ! -e "$root/$private/libczetlina-$lib.so" ] || fail "libczetlina-$lib.so (de desarrollo) no debería instalarse"
done
if ls "$root"/lib/*.so* "$root"/lib/"$multiarch"/*.so* >/dev/null 2>&1; then
    fail "bibliotecas fuera de la carpeta privada: $(ls "$root"/lib/*.so* "$root"/lib/"$multiarch"/*.so* 2>/dev/null)"
fi
[ -f "$root/etc/czetlina/vzetlina-server.conf" ] || fail "falta etc/czetlina/vzetlina-server.conf"
[ -f "$root/lib/systemd/system/vzetlina-server.service" ] || fail "falta lib/systemd/system/vzetlina-server.service"
for prog in "${programs[@]}"; do
    [ -e "$source/docs/man/$prog.1" ] || fail "falta la página de manual docs/man/$prog.1"
done
for page in "$source"/docs/man/*.1; do
    [ -e "$page" ] || continue
    gz=$root/share/man/man1/$(basename "$page").gz
    if ! gzip -t "$gz" 2>/dev/null; then
        fail "falta la página de manual $(basename "$gz") o no es gzip"
    elif ! cmp -s <(gzip -dc "$gz") "$page"; then
        fail "$(basename "$gz") no es la página de docs/man"
    fi
done

# ---- every ELF file: our names, RUNPATH only relative, nothing from the build tree ---------------
# check_elf TREE FILE: RUNPATH entries start with $ORIGIN, no DT_RPATH, our libraries needed by their
# versioned names, and ldd resolves each of them inside TREE.
check_elf() {
    local tree=$1 f=$2 dyn runpath entry needed
    dyn=$(readelf -d "$f")
    if grep -q '(RPATH)' <<<"$dyn"; then
        fail "$f lleva DT_RPATH en lugar de RUNPATH"
    fi
    runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dyn")
    [ -n "$runpath" ] || fail "$f no tiene RUNPATH"
    IFS=: read -ra entries <<<"$runpath"
    for entry in "${entries[@]}"; do
        [ -z "$entry" ] && continue
        case $entry in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) fail "$f: RUNPATH con '$entry'" ;;
        esac
    done
    while read -r needed; do
        case $needed in
        libczetlina-*.so."$major") ;;
        lib*.so*)
            # One of our libraries under a plain name would resolve only by accident.
            if [ -e "$build/lib/$needed" ]; then
                fail "$f necesita $needed, una biblioteca nuestra sin prefijo"
            fi
            ;;
        esac
    done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dyn")
    # A path into the source or build tree compiled into the program would be read at run time.
    local baked
    baked=$(readelf -p .rodata "$f" 2>/dev/null | grep -F -e "$build" -e "$source" | head -3)
    [ -z "$baked" ] || fail "$f lleva rutas del árbol de fuentes o de compilación: $baked"
    local ldd_out
    ldd_out=$(ldd "$f" 2>&1)
    if grep -q 'not found' <<<"$ldd_out"; then
        fail "$f: ldd no encuentra: $(grep 'not found' <<<"$ldd_out" | tr -s ' \t' ' ')"
    fi
    if grep -qF "$build" <<<"$ldd_out"; then
        fail "$f: ldd resuelve en el árbol de compilación: $(grep -F "$build" <<<"$ldd_out" | tr -s ' \t' ' ')"
    fi
    while read -r line; do
        local path
        path=$(sed -n 's/.*=> \(.*\) (0x.*/\1/p' <<<"$line")
        case $path in
        "$tree"/*) ;;
        *) fail "$f: $(awk '{print $1}' <<<"$line") se resuelve fuera de $tree: $path" ;;
        esac
    done < <(grep -E '^\s*libczetlina-|^\s*libCZetlina' <<<"$ldd_out")
}

elf_count=0
while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
        check_elf "$root" "$f"
        elf_count=$((elf_count + 1))
    fi
done < <(find "$root" -type f -print0)
echo "archivos ELF instalados revisados: $elf_count"
[ "$elf_count" -ge 20 ] || fail "solo $elf_count archivos ELF instalados"

# ---- the programs run from a tree -----------------------------------------------------------------
export QT_QPA_PLATFORM=offscreen
unset CZETLINA_MODULE LD_LIBRARY_PATH

# check_version TREE PROGRAM: --version names the project version.
check_version() {
    local tree=$1 p=$2 out status
    out=$("$tree/bin/$p" --version 2>&1)
    status=$?
    if [ $status -ne 0 ] || ! grep -qF "$p $version" <<<"$out"; then
        fail "$tree/bin/$p --version no da la versión $version (estado $status: $out)"
    fi
}

# run_logged TREE LOG PROGRAM ARGS...: runs the program with the dynamic loader's log of every object
# it loads, and fails when one came from the build tree (the tree was moved, that must not matter).
run_logged() {
    local tree=$1 log=$2
    shift 2
    local status=0
    LD_DEBUG=files LD_DEBUG_OUTPUT=$log "$@" >"$log.out" 2>&1 || status=$?
    if [ $status -ne 0 ]; then
        fail "$* terminó con estado $status: $(tail -5 "$log.out")"
    fi
    if cat "$log".* 2>/dev/null | grep -a 'file=' | matches -F "$build/"; then
        fail "$*: cargó archivos del árbol de compilación: $(cat "$log".* | grep -a 'file=' | grep -F "$build/" | head -3)"
    fi
    return $status
}

# check_runs TREE LABEL: versions, a demo database checked by the admin command, a PDF batch on it
# whose module is the tree's own.
check_runs() {
    local tree=$1 label=$2 work=$tmp/run-$2
    mkdir -p "$work"
    for p in "${programs[@]}"; do
        check_version "$tree" "$p"
    done
    if run_logged "$tree" "$work/demo" "$tree/bin/czetlina-demo-db" --employees 12 "$work/demo.sqlite"; then
        run_logged "$tree" "$work/check" "$tree/bin/czetlina-admin" --db "$work/demo.sqlite" schema check
        "$tree/bin/czetlina-admin" --db "$work/demo.sqlite" user list 2>&1 | matches -w demo ||
            fail "$label: la base de demostración no tiene el usuario demo"
    fi
    CZETLINA_PASSWORD=demo run_logged "$tree" "$work/batch" "$tree/bin/czetlina-batch" \
        --server "$work/demo.sqlite" --user demo --company 1 --concept 90 --prototype 1 \
        --pdf "$work/pdf" --jobs 1
    local pdfs=("$work"/pdf/*.pdf)
    if [ ! -f "${pdfs[0]}" ]; then
        fail "$label: czetlina-batch no escribió ningún PDF"
    elif ! pdftotext "${pdfs[0]}" - 2>/dev/null | matches '[[:alpha:]]'; then
        fail "$label: ${pdfs[0]} no se lee como PDF con texto"
    fi
    if ! cat "$work"/batch.* 2>/dev/null | grep -a 'file=' | matches "file=$tree/.*libCZetlina.so"; then
        fail "$label: czetlina-batch no cargó el módulo de $tree"
    fi
    echo "$label: ${#pdfs[@]} PDF escritos"
}

check_runs "$root" instalado

# ---- the build's own bin/ and lib/, copied elsewhere ----------------------------------------------
copy=$tmp/buildcopy
mkdir -p "$copy/bin"
for p in "${programs[@]}"; do
    cp -a "$build/bin/$p" "$copy/bin/"
done
cp -a "$build/lib" "$copy/lib"
for p in "${programs[@]}"; do
    check_elf "$copy" "$copy/bin/$p"
done
check_runs "$copy" compilado

if [ $failures -ne 0 ]; then
    echo "$failures fallos" >&2
    exit 1
fi
echo "instalación correcta"
