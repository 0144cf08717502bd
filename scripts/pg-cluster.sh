#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the tests: its own folder, loopback only, a free port.
#   scripts/pg-cluster.sh start DIR   -> prints the connection URI; the cluster lives in DIR
#   scripts/pg-cluster.sh stop DIR    -> stops it and removes DIR
# It also serves TLS with a self-signed certificate for 127.0.0.1 and localhost (DIR/server.crt; a
# second, unrelated one is DIR/other.crt), listens on a Unix socket in DIR, and writes its port to
# DIR/port. The role czetlina_clave (created by the tests that use it) must give its password on
# 127.0.0.1 (scram-sha-256); every other login is trusted.
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?folder}
bin=/usr/lib/postgresql/15/bin

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
    for name in server other; do
        as_owner openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj "/CN=localhost" \
            -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
            -keyout "$dir/$name.key" -out "$dir/$name.crt" >"$dir/openssl.log" 2>&1
    done
    chmod 600 "$dir/server.key" "$dir/other.key"
    hba="$dir/data/pg_hba.conf"
    { echo "host all czetlina_clave 127.0.0.1/32 scram-sha-256"; cat "$hba"; } >"$hba.new"
    as_owner cp "$hba.new" "$hba"
    rm -f "$hba.new"
    # A port found free may be taken by another cluster starting at the same moment: then the
    # server does not come up and the next free port is tried.
    port=55432
    started=0
    for _ in 1 2 3 4 5; do
        while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
        if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300 -c ssl=on -c ssl_cert_file=$dir/server.crt -c ssl_key_file=$dir/server.key" \
            start >/dev/null; then
            started=1
            break
        fi
        port=$((port + 1 + RANDOM % 20))
    done
    if [ "$started" != 1 ]; then
        echo "no se pudo arrancar PostgreSQL (ver $dir/server.log)" >&2
        exit 1
    fi
    as_owner "$bin/createdb" -h 127.0.0.1 -p "$port" -U postgres czetlina_test
    echo "$port" >"$dir/port"
    echo "postgresql://postgres@127.0.0.1:$port/czetlina_test"
    ;;
stop)
    if [ -d "$dir/data" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "uso: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
