#!/usr/bin/env bash
# Starts (or stops) the database servers that the database tests use:
# PostgreSQL, MariaDB and, when its Debian server package is there (or installs
# unattended), Firebird. Each runs on loopback only, on a non-default port,
# with its data in one folder of the test run; its connection facts go into an
# env file that the tests read.
#   scripts/test_servers.sh start|stop|status
# Folder: $LAPORA_TEST_SERVERS_DIR, default /tmp/lapora-test-servers.
# Env file: <folder>/servers.env (tests skip the servers it does not list).
set -uo pipefail

dir="${LAPORA_TEST_SERVERS_DIR:-/tmp/lapora-test-servers}"
envfile="$dir/servers.env"
pg_port=54329
my_port=33069
fb_port=30509
user=lapora
password='lapora_pw'
db=lapora_test

log() { echo "test_servers: $*" >&2; }
is_root() { [[ $(id -u) -eq 0 ]]; }
# Runs a command as a system user when root, else as ourselves.
as_user() {
  local u="$1"; shift
  if is_root; then runuser -u "$u" -- "$@"; else "$@"; fi
}

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  is_root || { log "missing ${missing[*]} (not root: cannot install)"; return 1; }
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Keep the distribution's own service from starting on the default port.
  apt-get update -qq >/dev/null 2>&1
  timeout 600 apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$dir/apt.log" 2>&1
}

# --- PostgreSQL ----------------------------------------------------------
pg_bin() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  [[ -n "$d" ]] && echo "$d"
}

start_pg() {
  install_missing postgresql || return 1
  local bin; bin=$(pg_bin) || { log "PostgreSQL binaries not found"; return 1; }
  local pd="$dir/pg" owner=postgres
  is_root || owner=$(id -un)
  mkdir -p "$pd"
  is_root && chown "$owner" "$pd"
  if [[ ! -f "$pd/data/PG_VERSION" ]]; then
    as_user "$owner" "$bin/initdb" -D "$pd/data" -U postgres -E UTF8 --locale=C \
      --auth-local=trust --auth-host=scram-sha-256 >"$pd/initdb.log" 2>&1 ||
      { log "PostgreSQL initdb failed (see $pd/initdb.log)"; return 1; }
  fi
  if ! as_user "$owner" "$bin/pg_ctl" -D "$pd/data" status >/dev/null 2>&1; then
    as_user "$owner" "$bin/pg_ctl" -D "$pd/data" -l "$pd/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $pd -c fsync=off -c full_page_writes=off" \
      start >/dev/null 2>&1 || { log "PostgreSQL did not start (see $pd/server.log)"; return 1; }
  fi
  local psql=("$bin/psql" -h "$pd" -p "$pg_port" -U postgres -d postgres -q -v ON_ERROR_STOP=1 -tA)
  as_user "$owner" "${psql[@]}" -c "DO \$\$BEGIN
      IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '$user') THEN
        CREATE ROLE $user LOGIN PASSWORD '$password';
      END IF; END\$\$;" >/dev/null || return 1
  for spec in "$db:UTF8" "lapora_ascii:SQL_ASCII"; do
    local name=${spec%%:*} enc=${spec##*:}
    if [[ -z $(as_user "$owner" "${psql[@]}" -c "SELECT 1 FROM pg_database WHERE datname='$name'") ]]; then
      as_user "$owner" "${psql[@]}" -c "CREATE DATABASE $name OWNER $user ENCODING '$enc' \
        TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'" >/dev/null || return 1
    fi
  done
  cat >>"$envfile.new" <<EOF
PG_HOST=127.0.0.1
PG_PORT=$pg_port
PG_USER=$user
PG_PASSWORD=$password
PG_DATABASE=$db
PG_ASCII_DATABASE=lapora_ascii
EOF
  log "PostgreSQL on 127.0.0.1:$pg_port"
}

stop_pg() {
  local bin; bin=$(pg_bin) || return 0
  [[ -f "$dir/pg/data/PG_VERSION" ]] || return 0
  local owner=postgres
  is_root || owner=$(id -un)
  as_user "$owner" "$bin/pg_ctl" -D "$dir/pg/data" -m fast -w stop >/dev/null 2>&1 || true
}

# --- MariaDB -------------------------------------------------------------
start_my() {
  install_missing mariadb-server || return 1
  local md="$dir/my" owner=mysql
  is_root || owner=$(id -un)
  mkdir -p "$md"
  is_root && chown "$owner" "$md"
  if [[ ! -d "$md/data/mysql" ]]; then
    mariadb-install-db --no-defaults --user="$owner" --datadir="$md/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$md/install.log" 2>&1 ||
      { log "MariaDB install-db failed (see $md/install.log)"; return 1; }
  fi
  local sock="$md/mysqld.sock"
  if ! mariadb-admin --no-defaults -S "$sock" -u root ping >/dev/null 2>&1; then
    (mariadbd --no-defaults --user="$owner" --datadir="$md/data" --port=$my_port \
      --bind-address=127.0.0.1 --socket="$sock" --pid-file="$md/mysqld.pid" \
      --log-error="$md/error.log" --skip-name-resolve --innodb-flush-log-at-trx-commit=0 \
      --innodb-buffer-pool-size=64M --max-allowed-packet=64M </dev/null >/dev/null 2>&1 &)
    local i
    for i in $(seq 1 120); do
      mariadb-admin --no-defaults -S "$sock" -u root ping >/dev/null 2>&1 && break
      sleep 0.5
    done
    mariadb-admin --no-defaults -S "$sock" -u root ping >/dev/null 2>&1 ||
      { log "MariaDB did not start (see $md/error.log)"; return 1; }
  fi
  mariadb --no-defaults -S "$sock" -u root -e "
    CREATE DATABASE IF NOT EXISTS $db CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
    CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$password';
    CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$password';
    GRANT ALL ON $db.* TO '$user'@'127.0.0.1';
    GRANT ALL ON $db.* TO '$user'@'localhost';" || return 1
  cat >>"$envfile.new" <<EOF
MY_HOST=127.0.0.1
MY_PORT=$my_port
MY_USER=$user
MY_PASSWORD=$password
MY_DATABASE=$db
EOF
  log "MariaDB on 127.0.0.1:$my_port"
}

stop_my() {
  local md="$dir/my"
  [[ -f "$md/mysqld.pid" ]] || return 0
  mariadb-admin --no-defaults -S "$md/mysqld.sock" -u root shutdown >/dev/null 2>&1 || true
}

# --- Firebird ------------------------------------------------------------
# A private server instance: its own root folder with a copy of the
# configuration and the security database, on its own port.
start_fb() {
  install_missing firebird3.0-server || { log "Firebird server not available: its tests skip"; return 1; }
  local fd="$dir/fb" owner=firebird
  is_root || owner=$(id -un)
  local sys=/var/lib/firebird/3.0/system lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
  [[ -x /usr/sbin/firebird && -f $sys/security3.fdb ]] || { log "Firebird files missing"; return 1; }
  mkdir -p "$fd/data" "$fd/root" "$fd/lock" "$fd/tmp"
  if [[ ! -f "$fd/root/firebird.conf" ]]; then
    # Real copies (-L): the installed folder links its .conf files to /etc,
    # which must stay untouched.
    cp -rL "$lib/UDF" "$lib/intl" "$lib/plugins" "$lib/firebird.msg" "$fd/root/" 2>/dev/null
    cp -L /etc/firebird/3.0/plugins.conf "$fd/root/plugins.conf"
    cp -L "$sys/security3.fdb" "$fd/root/security3.fdb"
    cat >"$fd/root/firebird.conf" <<EOF
RemoteServicePort = $fb_port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $fd/root/security3.fdb
IpcName = lapora_test_fb
ServerMode = Super
EOF
    printf 'security.db = %s\n' "$fd/root/security3.fdb" >"$fd/root/databases.conf"
    rm -f "$fd/users.done"
  fi
  is_root && chown -R "$owner" "$fd"
  local fbenv=(env FIREBIRD="$fd/root" FIREBIRD_LOCK="$fd/lock" FIREBIRD_TMP="$fd/tmp")
  # The passwords live in the private security database; set them through
  # the embedded engine before the server holds the file.
  if [[ ! -f "$fd/users.done" ]] && ! (exec 3<>"/dev/tcp/127.0.0.1/$fb_port") 2>/dev/null; then
    as_user "$owner" "${fbenv[@]}" isql-fb -q -user SYSDBA "$fd/root/security3.fdb" \
      >"$fd/users.log" 2>&1 <<EOF
CREATE OR ALTER USER SYSDBA PASSWORD 'masterkey' USING PLUGIN Srp;
CREATE OR ALTER USER LAPORA PASSWORD '$password' USING PLUGIN Srp;
COMMIT;
EOF
    grep -q "Statement failed" "$fd/users.log" && { log "Firebird users not set (see $fd/users.log)"; return 1; }
    touch "$fd/users.done"
  fi
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$fb_port") 2>/dev/null; then
    # A session of its own, so that stop ends the whole process group.
    local run=("${fbenv[@]}" /usr/sbin/firebird -p "$fb_port")
    is_root && run=(runuser -u "$owner" -- "${run[@]}")
    setsid "${run[@]}" </dev/null >"$fd/server.log" 2>&1 &
    echo $! >"$fd/firebird.pid"
    local i
    for i in $(seq 1 60); do
      (exec 3<>"/dev/tcp/127.0.0.1/$fb_port") 2>/dev/null && break
      sleep 0.5
    done
    (exec 3<>"/dev/tcp/127.0.0.1/$fb_port") 2>/dev/null ||
      { log "Firebird did not start (see $fd/server.log)"; return 1; }
  fi
  local dbfile="$fd/data/lapora_test.fdb"
  if [[ ! -f "$dbfile" ]]; then
    as_user "$owner" "${fbenv[@]}" isql-fb -q >"$fd/create.log" 2>&1 <<EOF
CREATE DATABASE '127.0.0.1/$fb_port:$dbfile' USER 'SYSDBA' PASSWORD 'masterkey' DEFAULT CHARACTER SET UTF8;
GRANT CREATE TABLE TO USER LAPORA;
COMMIT;
EOF
    [[ -f "$dbfile" ]] || { log "Firebird database not created (see $fd/create.log)"; return 1; }
  fi
  cat >>"$envfile.new" <<EOF
FB_HOST=127.0.0.1
FB_PORT=$fb_port
FB_USER=SYSDBA
FB_PASSWORD=masterkey
FB_DATABASE=$dbfile
EOF
  log "Firebird on 127.0.0.1:$fb_port"
}

stop_fb() {
  local fd="$dir/fb"
  [[ -f "$fd/firebird.pid" ]] || return 0
  local pid
  pid=$(cat "$fd/firebird.pid")
  # The server runs in the session this pid leads (its own process group may differ).
  [[ "$pid" =~ ^[0-9]+$ ]] && { kill -TERM -- "-$pid" 2>/dev/null; pkill -TERM -s "$pid" 2>/dev/null; }
  rm -f "$fd/firebird.pid"
}

case "${1:-}" in
  start)
    mkdir -p "$dir"
    chmod 755 "$dir"
    rm -f "$envfile.new"
    : >"$envfile.new"
    start_pg || log "PostgreSQL unavailable: its tests skip"
    start_my || log "MariaDB unavailable: its tests skip"
    start_fb || true
    mv "$envfile.new" "$envfile"
    chmod 644 "$envfile"
    ;;
  stop)
    rm -f "$envfile"
    stop_pg
    stop_my
    stop_fb
    ;;
  status)
    [[ -f "$envfile" ]] && cat "$envfile" || echo "not started"
    ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
exit 0
