#!/usr/bin/env bash
# One private MariaDB server for the SQL tests of a ctest run.
#   mariadb_server.sh start STATE   makes a data directory, starts the server on
#                                   a Unix socket only, makes the test account
#                                   and writes the directory's name to STATE
#   mariadb_server.sh stop STATE    stops that server by its process id and
#                                   removes the directory
# The test account: user "vt", password "vtpw", every right on the databases
# whose names begin with "vt_" (each test makes its own).
set -euo pipefail
action=$1
state=$2

find_tool() {
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
    for dir in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      if [ -x "$dir/$name" ]; then echo "$dir/$name"; return; fi
    done
  done
  echo "mariadb_server.sh: none of $* found (install Debian's mariadb-server)" >&2
  exit 1
}

case "$action" in
start)
  install_db=$(find_tool mariadb-install-db mysql_install_db)
  server=$(find_tool mariadbd mysqld)
  client=$(find_tool mariadb mysql)
  dir=$(mktemp -d /tmp/vell-mariadb-XXXXXX)
  user_args=()
  if [ "$(id -u)" -eq 0 ]; then user_args=(--user=root); fi
  "$install_db" --no-defaults --datadir="$dir/data" --auth-root-authentication-method=socket \
    --skip-test-db "${user_args[@]}" >"$dir/install.log" 2>&1 || {
    cat "$dir/install.log" >&2
    exit 1
  }
  # A temporary folder of its own: two servers sharing /tmp collide on their
  # temporary tables.
  mkdir -p "$dir/tmp"
  "$server" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --skip-networking --socket="$dir/sock" \
    --pid-file="$dir/server.pid" --log-error="$dir/server.log" --innodb-buffer-pool-size=32M \
    --skip-log-bin "${user_args[@]}" </dev/null >/dev/null 2>&1 &
  echo "$dir" >"$state"
  for _ in $(seq 1 300); do
    if "$client" --no-defaults --socket="$dir/sock" -e 'SELECT 1' >/dev/null 2>&1; then
      "$client" --no-defaults --socket="$dir/sock" <<'SQL'
CREATE USER 'vt'@'localhost' IDENTIFIED BY 'vtpw';
GRANT ALL PRIVILEGES ON `vt\_%`.* TO 'vt'@'localhost';
FLUSH PRIVILEGES;
SQL
      exit 0
    fi
    sleep 0.1
  done
  echo "mariadb_server.sh: the server did not answer" >&2
  cat "$dir/server.log" >&2 || true
  exit 1
  ;;
stop)
  [ -f "$state" ] || exit 0
  dir=$(cat "$state")
  rm -f "$state"
  case "$dir" in /tmp/vell-mariadb-*) ;; *) exit 0 ;; esac
  if [ -f "$dir/server.pid" ]; then
    pid=$(cat "$dir/server.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: mariadb_server.sh start|stop STATE" >&2
  exit 2
  ;;
esac
