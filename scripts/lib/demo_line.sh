# Sourced by scripts/demo for --line: a line of two simulated stations on a
# throwaway PostgreSQL, and its page. Two drovik-cli processes (line1-station1
# on COM1 and COM2, line1-station2 on COM3 and COM4, the four DROVIK_COMn set
# to simulated modules, the other four pointing nowhere) forward their records
# and keep their health rows on a cluster made with initdb in a temporary
# folder (run as nobody when the demo runs as root); drovik-line serves the
# page from a role that may only read, and the first station serves its
# Prometheus metrics. Each module is reset every few seconds, as an operator
# seats the next one; COM4's first module refuses a frame four times, so its
# unit fails. Ctrl-C ends the stations, the page, the modules and the server, and
# removes the temporary folder.

drovik_demo_line() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -x "$pg_bin/initdb" ] || { echo "PostgreSQL is not installed (no /usr/lib/postgresql/N/bin/initdb)" >&2; exit 1; }
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target drovik-cli drovik-sim drovik-line

  work=$(mktemp -d /tmp/drovik-demo-line.XXXXXX)
  chmod 711 "$work"
  # Globals: the cleanup runs at the exit, after this function's locals.
  pg="$work/pg" as_server=() pids=() stations=() line_pid="" resets_pid=""
  mkdir "$pg"
  if [ "$(id -u)" = 0 ]; then
    chown nobody "$pg"
    as_server=(/usr/sbin/runuser -u nobody --)
  fi
  cleanup() {
    trap - EXIT INT TERM
    set +e  # whatever has ended already, the rest is still cleaned up
    [ -n "$resets_pid" ] && kill "$resets_pid" 2>/dev/null
    # The stations stop as a service's stop does (SIGTERM: a script's
    # background jobs ignore SIGINT): units end, records drain.
    [ "${#stations[@]}" -gt 0 ] && kill -TERM "${stations[@]}" 2>/dev/null
    wait "${stations[@]}" 2>/dev/null
    [ -n "$line_pid" ] && kill "$line_pid" 2>/dev/null
    [ "${#pids[@]}" -gt 0 ] && kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null
    [ -f "$pg/data/postmaster.pid" ] && "${as_server[@]}" "$pg_bin/pg_ctl" -D "$pg/data" -w stop -m fast >/dev/null 2>&1
    rm -rf "$work"
    echo "The demo's stations, page, modules and database are gone."
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM

  free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
  local port metrics_port
  port=$(free_port)
  metrics_port=$(free_port)
  echo "owner-secret" >"$pg/owner.password"
  chmod 644 "$pg/owner.password"
  "${as_server[@]}" "$pg_bin/initdb" -D "$pg/data" -U drovik_owner --pwfile="$pg/owner.password" --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --no-sync --no-instructions >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log" >&2; exit 1; }
  "${as_server[@]}" "$pg_bin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w -t 60 \
    -o "-h 127.0.0.1 -p $port -k $pg -c fsync=off" start >/dev/null || { cat "$pg/server.log" >&2; exit 1; }
  local host="127.0.0.1:$port:drovik"
  printf '%s:drovik_owner:owner-secret\n' "$host" >"$work/owner.pgpass"
  printf '%s:drovik_station:station-secret\n' "$host" >"$work/station.pgpass"
  printf '%s:drovik_page:page-secret\n' "$host" >"$work/page.pgpass"
  chmod 600 "$work"/*.pgpass
  local owner_url="postgresql://drovik_owner@127.0.0.1:$port/drovik?passfile=$work/owner.pgpass"
  local station_url="postgresql://drovik_station@127.0.0.1:$port/drovik?passfile=$work/station.pgpass"
  local page_url="postgresql://drovik_page@127.0.0.1:$port/drovik?passfile=$work/page.pgpass"
  psql_as_owner() { "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$pg" -p "$port" -U drovik_owner -d "$1" -c "$2" >/dev/null; }
  psql_as_owner postgres "CREATE DATABASE drovik"
  psql_as_owner postgres "CREATE ROLE drovik_station LOGIN PASSWORD 'station-secret'"
  psql_as_owner postgres "CREATE ROLE drovik_page LOGIN PASSWORD 'page-secret'"
  psql_as_owner drovik "ALTER DEFAULT PRIVILEGES FOR ROLE drovik_owner IN SCHEMA public GRANT SELECT, INSERT ON TABLES TO drovik_station"
  psql_as_owner drovik "ALTER DEFAULT PRIVILEGES FOR ROLE drovik_owner IN SCHEMA public GRANT SELECT ON TABLES TO drovik_page"
  build/cli/drovik-cli line init --line-db "$owner_url" >/dev/null

  # One block: a unit takes about 6 s (most of it the block's programming pause).
  head -c 40000 /dev/urandom >"$work/camera-v2.pmx"
  local n
  for n in 1 2 3 4; do
    local faults=()
    [ "$n" = 4 ] && faults=(--refuse image:10x4)  # COM4's first module refuses a frame four times: it fails
    build/sim/drovik-sim --loop --watchdog 0 --announce-every 0 --no-start-reset --quiet "${faults[@]}" \
      >"$work/sim$n.out" 2>"$work/sim$n.err" &
    pids+=($!)
  done
  for n in 1 2 3 4; do
    for _ in $(seq 50); do [ -s "$work/sim$n.out" ] && break; sleep 0.1; done
    [ -s "$work/sim$n.out" ] || { echo "drovik-sim $n did not start:" >&2; cat "$work/sim$n.err" >&2; exit 1; }
    export "DROVIK_COM$n=$(head -n 1 "$work/sim$n.out")"
  done
  local s
  for s in 1 2; do
    {
      printf 'name = "line1-station%s"\nimage = "camera-v2.pmx"\nrecords = "station%s.sqlite"\n' "$s" "$s"
      printf 'line_db = "%s"\n' "$station_url"
      [ "$s" = 1 ] && printf 'metrics = "127.0.0.1:%s"\n' "$metrics_port"
      printf '\n[[position]]\nlabel = "A1"\ndevice = "COM%s"\n' $((2 * s - 1))
      printf '\n[[position]]\nlabel = "A2"\ndevice = "COM%s"\n' $((2 * s))
    } >"$work/station$s.toml"
    build/cli/drovik-cli flash --station "$work/station$s.toml" --loop -q >"$work/station$s.log" 2>&1 &
    stations+=($!)
  done
  build/line-page/drovik-line serve --line-db "$page_url" --listen 127.0.0.1:0 --stale-after 10 \
    >"$work/line.out" 2>"$work/line.err" &
  line_pid=$!
  for _ in $(seq 100); do [ -s "$work/line.out" ] && break; sleep 0.1; done
  [ -s "$work/line.out" ] || { echo "drovik-line did not start:" >&2; cat "$work/line.err" >&2; exit 1; }
  # An operator seats the next module on each position every few seconds.
  (
    while sleep 12; do
      for pid in "${pids[@]}"; do kill -USR1 "$pid" 2>/dev/null; sleep 0.5; done
    done
  ) &
  resets_pid=$!
  (sleep 1; for pid in "${pids[@]}"; do kill -USR1 "$pid" 2>/dev/null; done) &
  local address
  address=$(sed -n 's|.*page is on \(http://[^ ]*\).*|\1|p' "$work/line.out")
  cat <<EOT
A line of two simulated stations on a throwaway PostgreSQL (127.0.0.1:$port, in $work):
  line1-station1  A1 on COM1, A2 on COM2; its metrics on http://127.0.0.1:$metrics_port/metrics
  line1-station2  A1 on COM3, A2 on COM4 (COM4's first module refuses a frame: it fails)
Each module is reset every 12 s, as the next one is seated.

The line's page:  $address
  (the same as JSON: ${address}api/v1/stations)
Stop one station (kill ${stations[1]}) and it goes stale on the page after 10 s.
Ctrl-C ends everything and removes the temporary folder.
EOT
  wait "$line_pid"
}
