#!/usr/bin/env bash
# The Debian packages cpack makes from a build tree, read back with dpkg-deb: names and version,
# contents, conffile, maintainer scripts, dependencies, and the systemd unit checked by systemd.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION SANITIZED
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
    echo "omitida: los paquetes se hacen con la compilación dev o release, no con sanitizadores"
    exit 77
fi
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null; then
        echo "omitida: falta $tool (scripts/install-deps.sh instala dpkg-dev)"
        exit 77
    fi
done

tmp=$(mktemp -d /tmp/czetlina-packages.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FALLO: $*" >&2
    failures=$((failures + 1))
}

started=$(date +%s.%N)
if ! cpack -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log" >&2
    echo "FALLO: cpack" >&2
    exit 1
fi
echo "cpack: $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"

arch=$(dpkg --print-architecture)
multiarch=$(gcc -print-multiarch)
private=./usr/lib/$multiarch/czetlina

declare -A deb
for name in common server client demo; do
    f=$tmp/out/czetlina-${name}_${version}_${arch}.deb
    if [ -f "$f" ]; then
        deb[$name]=$f
    else
        fail "falta el paquete czetlina-${name}_${version}_${arch}.deb (hay: $(ls "$tmp/out"/*.deb 2>/dev/null))"
    fi
done
((${#deb[@]} == 4)) || {
    echo "$failures fallos" >&2
    exit 1
}

for name in "${!deb[@]}"; do
    dpkg-deb -c "${deb[$name]}" | awk '{ print $6 }' | sed 's| -> .*||' >"$tmp/$name.files"
    dpkg-deb -c "${deb[$name]}" >"$tmp/$name.list"
    [ "$(dpkg-deb -f "${deb[$name]}" Package)" = "czetlina-$name" ] || fail "$name: campo Package"
    [ "$(dpkg-deb -f "${deb[$name]}" Version)" = "$version" ] || fail "$name: versión $(dpkg-deb -f "${deb[$name]}" Version)"
done

# has PACKAGE PATH...: each path is in the package.
has() {
    local name=$1 path
    shift
    for path in "$@"; do
        grep -qxF "$path" "$tmp/$name.files" || fail "czetlina-$name no contiene $path"
    done
}
# depends_on PACKAGE DEP...: each package name appears in Depends.
depends_on() {
    local name=$1 dep depends
    shift
    depends=$(dpkg-deb -f "${deb[$name]}" Depends)
    for dep in "$@"; do
        grep -qE "(^|, )$dep( \(|,|$)" <<<"$depends" || fail "czetlina-$name no depende de $dep (Depends: $depends)"
    done
}

# ---- contents -----------------------------------------------------------------------------------
has common "$private/libczetlina-rtl.so.$version" "$private/libczetlina-rtl.so.$major" \
    "$private/libczetlina-db.so.$version" "$private/libczetlina-czdb.so.$version"
has server ./usr/bin/vzetlina-server ./usr/bin/czetlina-admin \
    ./etc/czetlina/vzetlina-server.conf ./lib/systemd/system/vzetlina-server.service
has client ./usr/bin/velora-client ./usr/bin/czetlina-batch "$private/libCZetlina.so" \
    "$private/libczetlina-rpt.so.$version" "$private/libczetlina-rpt_preview.so.$version" \
    "$private/libczetlina-report.so.$version"
has demo ./usr/bin/czetlina-demo-db "$private/libczetlina-czdemo.so.$version" \
    ./usr/share/man/man1/czetlina-demo-db.1.gz

# Every man page of docs/man is in the package of its program (or in common), gzipped.
for page in "$source"/docs/man/*.1; do
    [ -e "$page" ] || continue
    gz=./usr/share/man/man1/$(basename "$page").gz
    cat "$tmp"/*.files | matches -xF "$gz" || fail "ningún paquete contiene $gz"
done
for prog in vzetlina-server czetlina-admin; do
    has server "./usr/share/man/man1/$prog.1.gz"
done
for prog in velora-client czetlina-batch; do
    has client "./usr/share/man/man1/$prog.1.gz"
done

# Nothing else: no test or development program, no unversioned library link, no file outside the
# folders of the layout, and no file in two packages.
for name in "${!deb[@]}"; do
    grep -v '/$' "$tmp/$name.files" >"$tmp/$name.plain"
    stray=$(grep -vE "^(\./usr/bin/[^/]+|$private/[^/]+|\./usr/share/man/man1/[^/]+\.1\.gz|\./usr/share/doc/czetlina-$name/[^/]+|\./etc/czetlina/vzetlina-server\.conf|\./lib/systemd/system/vzetlina-server\.service)$" \
        "$tmp/$name.plain")
    [ -z "$stray" ] || fail "czetlina-$name contiene archivos fuera de lugar: $stray"
    bad=$(grep -E '/(test_[^/]*|rpt-sample|rpt-engine-bench|velora-client-shot|bench-[^/]*|libczetlina-[^/]*\.so)$' "$tmp/$name.plain")
    [ -z "$bad" ] || fail "czetlina-$name contiene $bad"
done
dups=$(cat "$tmp"/*.plain | sort | uniq -d)
[ -z "$dups" ] || fail "archivos en más de un paquete: $dups"
grep -q "root/root.*$private/libczetlina-rtl.so.$version" "$tmp/common.list" || fail "los archivos no son de root"

# ---- conffile and maintainer scripts --------------------------------------------------------------
mkdir -p "$tmp/control"
dpkg-deb -e "${deb[server]}" "$tmp/control"
grep -qxF /etc/czetlina/vzetlina-server.conf "$tmp/control/conffiles" 2>/dev/null ||
    fail "vzetlina-server.conf no es un conffile"
if [ -f "$tmp/control/postinst" ]; then
    [ -x "$tmp/control/postinst" ] || fail "postinst no es ejecutable"
    # Continued lines joined, so that a command reads as one line.
    sed -e ':a' -e '/\\$/N; s/\\\n\s*/ /; ta' "$tmp/control/postinst" >"$tmp/postinst.joined"
    grep -qE 'adduser --system --group --home /var/lib/czetlina .*--shell /usr/sbin/nologin.* czetlina( |$)' \
        "$tmp/postinst.joined" ||
        fail "postinst no crea el usuario de sistema czetlina"
    grep -q 'daemon-reload' "$tmp/control/postinst" || fail "postinst no recarga systemd"
    if grep -vE '^\s*#' "$tmp/control/postinst" | matches -E 'systemctl[^|;&]*\b(start|restart|enable)\b|deb-systemd-invoke'; then
        fail "postinst arranca o habilita el servicio"
    fi
    sh -n "$tmp/control/postinst" || fail "postinst no es sh válido"
else
    fail "czetlina-server no tiene postinst"
fi
for script in prerm postrm; do
    [ -f "$tmp/control/$script" ] && sh -n "$tmp/control/$script" || fail "$script falta o no es sh válido"
done

# ---- dependencies -----------------------------------------------------------------------------------
depends_on common libqt6core6 libc6 libstdc\\+\\+6
depends_on server libqt6core6 libpq5 libqt6sql6-psql libqt6sql6-sqlite czetlina-common adduser
depends_on client libqt6core6 libqt6widgets6 czetlina-common qt6-translations-l10n libqt6sql6-sqlite \
    fonts-liberation
depends_on demo libqt6core6 czetlina-common libqt6sql6-sqlite
for name in server client demo; do
    dpkg-deb -f "${deb[$name]}" Depends | matches -F "czetlina-common (= $version)" ||
        fail "czetlina-$name no pide czetlina-common de la misma versión"
done
for name in "${!deb[@]}"; do
    # A library of ours must never be looked for in another package.
    if dpkg-deb -f "${deb[$name]}" Depends | matches -E 'libczetlina|lib(rtl|db|ui|rpt)[0-9]'; then
        fail "czetlina-$name depende de una biblioteca propia como paquete"
    fi
done
grep -qF 'czetlina-common' <<<"$(dpkg-deb -f "${deb[common]}" Depends)" && fail "czetlina-common depende de sí mismo"

# ---- the unit, read by systemd --------------------------------------------------------------------
if command -v systemd-analyze >/dev/null; then
    unitroot=$tmp/root
    for name in "${!deb[@]}"; do dpkg-deb -x "${deb[$name]}" "$unitroot"; done
    unit=$unitroot/lib/systemd/system/vzetlina-server.service
    # The system's own units beside ours, for the targets every service depends on.
    cp -an /lib/systemd/system/. "$unitroot/lib/systemd/system/"
    # verify resolves ExecStart's program in the unpacked tree; man pages are not installed here.
    if ! (cd "$unitroot" && systemd-analyze verify --root="$unitroot" --man=no "$unit") >"$tmp/verify.log" 2>&1; then
        fail "systemd-analyze verify: $(cat "$tmp/verify.log")"
    elif [ -s "$tmp/verify.log" ]; then
        fail "systemd-analyze verify avisa: $(cat "$tmp/verify.log")"
    fi
    security=$(systemd-analyze security --offline=yes --root="$unitroot" "$unit" 2>&1 | tail -1)
    echo "systemd-analyze security: $security"
    exposure=$(sed -n 's/.*exposure level for .*: \([0-9.]*\).*/\1/p' <<<"$security")
    if [ -z "$exposure" ]; then
        fail "systemd-analyze security no dio una cifra: $security"
    elif ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
        fail "exposición del servicio $exposure (se espera 2.0 o menos)"
    fi
    for want in 'User=czetlina' 'Group=czetlina' 'ExecStart=/usr/bin/vzetlina-server --config /etc/czetlina/vzetlina-server.conf' \
        'StateDirectory=czetlina' 'CapabilityBoundingSet=' 'ProtectSystem=strict' 'Restart=on-failure'; do
        grep -qxF "$want" "$unit" || fail "la unidad no tiene $want"
    done
else
    echo "aviso: sin systemd-analyze (paquete systemd), la unidad no se verifica"
fi

if [ $failures -ne 0 ]; then
    echo "$failures fallos" >&2
    exit 1
fi
echo "paquetes correctos: ${deb[*]##*/}"
