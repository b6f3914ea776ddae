#!/usr/bin/env bash
# A local PostgreSQL server for trying Korvane on PostgreSQL (not for production):
#   scripts/pg-tryout.sh start [DIR] [PORT]   initdb if needed, start, create database "korvane"
#   scripts/pg-tryout.sh stop  [DIR]
# DIR defaults to ./pg-tryout, PORT to 5439 (loopback only). The server runs as
# the account "postgres" when started by root (initdb refuses root). It prints
# the MDBFile line for Korvane.ini; the password sits in DIR/passfile (mode 0600).
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:-start}
dir=$(realpath -m "${2:-pg-tryout}")
port=${3:-5439}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$bin" ] || { echo "PostgreSQL is not installed: apt-get install postgresql-15" >&2; exit 1; }
as_owner() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

case "$action" in
start)
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    printf '%s\n' "$password" > "$dir/pw"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/pw"
    as_owner "$bin/initdb" -D "$dir/data" -U korvane --pwfile="$dir/pw" -E UTF8 --locale=C.UTF-8 \
      --auth-local=trust --auth-host=scram-sha-256 >/dev/null
    rm -f "$dir/pw"
    # host:port:database:user:password, as libpq reads a password file
    printf '127.0.0.1:%s:*:korvane:%s\n' "$port" "$password" > "$dir/passfile"
    chmod 600 "$dir/passfile"
  fi
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1" start >/dev/null
  as_owner "$bin/psql" -X -q -h "$dir" -p "$port" -U korvane -d postgres -tAc \
    "SELECT 1 FROM pg_database WHERE datname='korvane'" | grep -q 1 \
    || as_owner "$bin/psql" -X -q -h "$dir" -p "$port" -U korvane -d postgres -c "CREATE DATABASE korvane"
  echo "PostgreSQL runs on 127.0.0.1:$port (data in $dir). In Korvane.ini:"
  echo
  echo "[Database]"
  echo "MDBFile=postgresql://korvane@127.0.0.1:$port/korvane?passfile=$dir/passfile&sslmode=disable"
  ;;
stop)
  as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop
  ;;
*)
  echo "usage: $0 start|stop [DIR] [PORT]" >&2
  exit 2
  ;;
esac
