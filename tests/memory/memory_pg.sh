#!/usr/bin/env bash
# The PostgreSQL memory store under load and attack, against a throwaway server: parallel
# writers, first use of an empty database by many processes, a locked table, killed writers,
# bad URIs, refused logins, an upgrade, TLS, read-only access, a host list, a database in
# another encoding, a missing client library. With POOL_MODE (transaction or session), the
# part up to the locked table, through PgBouncer. Usage: memory_pg.sh PATH/TO/q9 [POOL_MODE]
set -u
q9=$1
pooled=${2:-}
. "$(dirname "$0")/pg_server.sh"
. "$(dirname "$0")/kill_writers.sh"
pg_start_or_skip
work=$PG_DIR/work
mkdir -p "$work"
export OPENCODE_CONFIG_DIR=$work/cfg
fail() { echo "FAIL: $*"; exit 1; }
db=0
fresh() {  # a new empty database, chosen for what follows
  db=$((db + 1))
  pg_createdb "d$db" >/dev/null || fail "createdb d$db"
  export Q9_MEMORY_URL
  Q9_MEMORY_URL=$($url_for "d$db")
}
errors() { cat "$work"/err.* 2>/dev/null | head -3; }
url_for=pg_url first_use="6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 100"
# PgBouncer, as managed services put it in front of the server (speaking no TLS here).
pgb_url() { printf 'postgresql://127.0.0.1:%s/%s?user=q9' "$pgb_port" "$1"; }
if command -v pgbouncer >/dev/null; then
  pgb_port=$(pgb_start "${pooled:-session}") || fail "cannot start PgBouncer: $pgb_port"
  [ -z "$pooled" ] || url_for=pgb_url first_use="6 6 6"
elif [ -n "${CI:-}" ]; then
  fail "PgBouncer (Debian: pgbouncer) is not installed"
elif [ -n "$pooled" ]; then
  echo "skipped: PgBouncer (Debian: pgbouncer) is not installed"
  exit 77
fi

# Six processes, 200 distinct facts each, on one entity of an empty database.
fresh
rm -f "$work"/err.*
for w in 1 2 3 4 5 6; do
  (
    for i in $(seq 1 200); do
      "$q9" record fact Parallel general "w$w fact $i" --source s >/dev/null 2>>"$work/err.$w" ||
        echo "exit $?" >>"$work/err.$w"
    done
  ) &
done
wait
[ -z "$(errors)" ] || fail "parallel writers: $(errors)"
count=$("$q9" memory recall parallel | grep -c '"claim"')
[ "$count" = 1200 ] || fail "parallel: $count facts instead of 1200"

# Six processes recording the same 50 facts: each stored once.
for w in 1 2 3 4 5 6; do
  ( for i in $(seq 1 50); do "$q9" record fact Same general "fact $i" --date 2024-01-01 >/dev/null 2>>"$work/err.$w"; done ) &
done
wait
[ -z "$(errors)" ] || fail "same facts: $(errors)"
count=$("$q9" memory recall same | grep -c '"claim"')
[ "$count" = 50 ] || fail "same facts: $count instead of 50"

# First commands against an empty database, all at once: 20 rounds of six, one of 100.
rounds=0
for n in $first_use; do
  fresh
  rm -f "$work"/err.*
  for w in $(seq 1 "$n"); do
    case $((w % 4)) in
      0) set -- memory init ;;
      1) set -- memory list ;;
      2) set -- memory recall "First $w" ;;
      *) set -- record fact "First $w" general "c" ;;
    esac
    ( "$q9" "$@" >/dev/null 2>>"$work/err.$w" || echo "exit $? for $*" >>"$work/err.$w" ) &
  done
  wait
  [ -z "$(errors)" ] || fail "first use by $n processes: $(errors)"
  want=$(( n / 4 + (n % 4 >= 3 ? 1 : 0) ))
  got=$("$q9" memory list | wc -l)
  [ "$got" = "$want" ] || fail "first use by $n processes: $got entities instead of $want"
  rounds=$((rounds + 1))
done

# A database whose default isolation is stricter than READ COMMITTED: first use and six
# writers of 25 distinct facts each on one entity, all without an error.
for iso in "repeatable read" serializable; do
  fresh
  pg_sql "ALTER DATABASE d$db SET default_transaction_isolation = '$iso'" || fail "set $iso"
  rm -f "$work"/err.*
  for w in 1 2 3 4 5 6; do
    ( for i in $(seq 1 25); do "$q9" record fact Strict general "w$w $i" >/dev/null 2>>"$work/err.$w"; done ) &
  done
  wait
  [ -z "$(errors)" ] && [ "$("$q9" memory recall strict | grep -c '"claim"')" = 150 ] || fail "$iso: $(errors)"
done

# Writers killed at random moments leave no partial record: every entity has its fact,
# and every fact reported as recorded is there. The moments spread over one whole run.
fresh
kill_writers 100 "Crash %d" "$work/reported" || fail "record"
"$q9" memory list >"$work/list" || fail "store unreadable after kills"
empty=$(grep -c 'facts=  0' "$work/list")
[ "$empty" = 0 ] || fail "$empty entities without their fact after kills"
while read -r i; do
  grep -q "^Crash $i " "$work/list" || fail "reported Crash $i lost after kills"
done <"$work/reported"
killed="$(wc -l <"$work/reported") finished / $(wc -l <"$work/list") stored of 101"

# Bad URIs, a closed port, a refused password: one line on standard error, exit 1, and
# the password nowhere.
pg_sql "CREATE ROLE analyst LOGIN PASSWORD 'Right-pw-7781'" || fail "create role"
check_refused() {  # URI, expected start of the message, secret...
  local uri=$1 want=$2 command
  shift 2
  for command in "record fact Acme general c" "memory init" "memory list" "memory recall Acme"; do
    # shellcheck disable=SC2086
    Q9_MEMORY_URL=$uri "$q9" $command >"$work/out" 2>"$work/err"
    local status=$?
    [ $status = 1 ] || fail "$uri, $command: exit $status"
    [ ! -s "$work/out" ] || fail "$uri, $command: printed $(cat "$work/out")"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$uri, $command: not one line: $(cat "$work/err")"
    grep -q "^q9: error: $want" "$work/err" || fail "$uri, $command: $(cat "$work/err")"
    for secret in "$@"; do
      grep -qF "$secret" "$work/err" && fail "$uri: the password shows: $(cat "$work/err")"
    done
  done
  return 0
}
check_refused "postgresql://analyst:Wrong-pw%zz@/d1?host=$PG_DIR&port=$PG_PORT" \
  "Q9_MEMORY_URL is not a valid PostgreSQL URI" Wrong-pw
check_refused "postgres://analyst:Wrong-pw-1234@/d1?host=$PG_DIR&port=$PG_PORT&bogus=1" \
  "Q9_MEMORY_URL is not a valid PostgreSQL URI" Wrong-pw-1234
check_refused "mysql://analyst:Wrong-pw-1234@localhost/d1" \
  "Q9_MEMORY_URL must be empty (the SQLite store) or a postgresql:// or postgres:// URI" Wrong-pw-1234
check_refused "postgresql://analyst:Wrong-pw-1234@127.0.0.1:1/d1" \
  'memory store postgresql://127.0.0.1:1/d1: connection to server at "127.0.0.1", port 1 failed: Connection refused' \
  Wrong-pw-1234
check_refused "postgresql://analyst:Wrong-pw-1234@/d1?host=$PG_DIR&port=$PG_PORT" \
  "memory store postgresql://%2Ftmp%2Fq9pg\.[A-Za-z0-9]*:$PG_PORT/d1: connection to server on socket .* failed: FATAL:  password authentication failed for user \"analyst\"" \
  Wrong-pw-1234 Right-pw-7781
# The right password from a password file; nothing printed shows it.
printf '*:*:*:analyst:Right-pw-7781\n' >"$work/pgpass"
chmod 600 "$work/pgpass"
# The rights the README lists are enough.
pg_sql "GRANT SELECT ON q9_schema TO analyst; GRANT SELECT, INSERT ON q9_entities, q9_records TO analyst;
  GRANT UPDATE ON q9_entities TO analyst" d1 ||
  fail "grant"
out=$(export PGPASSFILE=$work/pgpass Q9_MEMORY_URL="postgresql://analyst@/d1?host=$PG_DIR&port=$PG_PORT"
  "$q9" record fact "Granted Co" general c && "$q9" memory recall 2>&1) || fail "password file: $out"
printf '%s' "$out" | grep -qF Right-pw && fail "recall shows the password"
printf '%s' "$out" | grep -q "\"store\": \"postgresql://%2Ftmp%2Fq9pg\.[A-Za-z0-9]*:$PG_PORT/d1\"," || fail "store: $out"

# A locked table ends in an error within seconds, never a hang.
fresh
"$q9" memory init >/dev/null || fail "init"
"$PG_BIN/psql" -X -q -h "$PG_DIR" -p "$PG_PORT" -U q9 -d "d$db" \
  -c "BEGIN; LOCK TABLE q9_records; SELECT pg_sleep(60);" >/dev/null 2>&1 &
locker=$!
sleep 0.5
start=$SECONDS
"$q9" record fact Locked general c >"$work/out" 2>"$work/err" && fail "recorded into a locked table"
took=$((SECONDS - start))
kill "$locker" 2>/dev/null
pg_sql "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep%' AND pid <> pg_backend_pid()" >/dev/null
wait "$locker" 2>/dev/null
[ "$took" -le 15 ] || fail "a locked table held q9 for $took s"
grep -q '^q9: error: memory store .*: canceling statement due to lock timeout$' "$work/err" ||
  fail "locked table: $(cat "$work/err")"

if [ -n "$pooled" ]; then
  echo "memory pg through PgBouncer, $pooled pooling: 1200/1200 parallel facts, 50/50 same" \
    "facts, first use in $rounds rounds, kills: $killed, lock timeout after ${took}s"
  echo "1 passed, 0 failed"
  exit 0
fi

# A reader slower than the statement timeout (the database's, 2 s) gets the whole entity:
# q9 reads it before it writes. With standard output closed, nothing reaches the connection.
fresh
"$q9" record fact Big general first >/dev/null || fail "record"
pg_sql "INSERT INTO q9_records (entity_id, kind, section, text, source, fact_date, version, recorded_at)
  SELECT 1, 'fact', 'general', 'claim ' || i || repeat('x', 300), 's', '', 0, '' FROM generate_series(1, 20000) i;
  ALTER DATABASE d$db SET statement_timeout = '2s'" "d$db" || fail "insert"
got=$("$q9" memory recall big 2>&1 | (sleep 4; grep -c '"claim"'))
[ "$got" = 20001 ] || fail "slow reader: $got facts"
for command in "memory list" "memory recall big" "record fact Closed general c"; do
  # shellcheck disable=SC2086
  got=$("$q9" $command 2>&1 >&-)
  [ $? = 1 ] && [ "$got" = "q9: error: standard output: Bad file descriptor" ] || fail "$command >&-: $got"
done

# A server that stops answering ends in an error within seconds too.
postmaster=$(head -n 1 "$PG_DIR/data/postmaster.pid")
kill -STOP "$postmaster"
start=$SECONDS
"$q9" memory list >"$work/out" 2>"$work/err" && fail "listed from a stopped server"
dead=$((SECONDS - start))
kill -CONT "$postmaster"
[ "$dead" -le 15 ] || fail "a stopped server held q9 for $dead s"
grep -q '^q9: error: memory store postgresql://.*: timeout expired$' "$work/err" ||
  fail "stopped server: $(cat "$work/err")"

# A store written by a newer q9 is refused, not rewritten.
pg_sql "UPDATE q9_schema SET version = 99" "d$db" || fail "bump schema"
err=$("$q9" memory list 2>&1) && fail "read a newer schema"
printf '%s' "$err" | grep -q "^q9: error: memory store postgresql://%2Ftmp%2Fq9pg\.[A-Za-z0-9]*:$PG_PORT/d$db has schema version 99, newer than this q9 understands (2)$" ||
  fail "newer schema: $err"

# A store of the first schema is upgraded, and takes keys of any length from then on.
fresh
"$q9" record fact "Old Co" general kept >/dev/null || fail "record before upgrade"
pg_sql "DROP INDEX q9_entities_key; ALTER TABLE q9_entities ADD UNIQUE (key); UPDATE q9_schema SET version = 1" "d$db"
long=$(head -c 2250 /dev/urandom | base64 -w 0)  # 3,000 characters that do not compress
"$q9" record fact "$long" general c >/dev/null 2>"$work/err" || fail "long name after upgrade: $(cat "$work/err")"
"$q9" memory recall "old co" | grep -q '"claim": "kept"' || fail "record lost in the upgrade"

# TLS with a CA of the test's own: verify-full works; a wrong CA, and TLS required of a
# pooler without it, are refused in one line.
tls="postgresql://localhost:$PG_PORT/d$db?user=q9&sslmode=verify-full&sslrootcert=$PG_DIR/tls"
out=$(Q9_MEMORY_URL="$tls/ca.crt" "$q9" memory list 2>&1) || fail "verify-full: $out"
check_refused "$tls/other.crt" "memory store postgresql://localhost:$PG_PORT/d$db: .*certificate verify failed (the server's certificate is not signed by a certificate in $PG_DIR/tls/other\.crt)$"
[ -z "${pgb_port:-}" ] || check_refused "$(pgb_url "d$db")&sslmode=require" \
  "memory store postgresql://127.0.0.1:$pgb_port/d$db: .*: server does not support SSL, but SSL was required$"

# A role that may only read, and a database set read-only: a record is refused in one line
# naming the cause; recall still answers.
pg_sql "CREATE ROLE reader LOGIN PASSWORD 'Reader-pw-5520'; GRANT SELECT ON q9_schema, q9_entities, q9_records TO reader" "d$db"
printf '*:*:*:reader:Reader-pw-5520\n' >>"$work/pgpass"
cause="permission denied for table q9_entities"
for url in "postgresql://reader@/d$db?host=$PG_DIR&port=$PG_PORT" "$Q9_MEMORY_URL"; do
  export PGPASSFILE=$work/pgpass Q9_MEMORY_URL=$url
  "$q9" record fact "Old Co" general new >"$work/out" 2>"$work/err" && fail "$url: recorded"
  [ "$(wc -l <"$work/err")" = 1 ] && grep -q ": $cause$" "$work/err" || fail "$url: $(cat "$work/err")"
  "$q9" memory recall "old co" | grep -q '"claim": "kept"' || fail "$url: recall"
  pg_sql "ALTER DATABASE d$db SET default_transaction_read_only = on"  # for the next round
  cause="cannot execute INSERT in a read-only transaction"
done

# A host list whose first host is down leads to the second, which the store names.
out=$(Q9_MEMORY_URL="postgresql:///d$db?host=$work/down,$PG_DIR&port=$PG_PORT&user=q9" "$q9" memory init 2>&1)
[ "$out" = "memory store ready: postgresql://${PG_DIR//\//%2F}:$PG_PORT/d$db" ] || fail "host list: $out"

# A database in another encoding cannot hold every name: refused at first use.
pg_sql "CREATE DATABASE latin1 TEMPLATE template0 ENCODING 'LATIN1' LOCALE 'C'"
check_refused "$(pg_url latin1)" "memory store .*/latin1: the database's encoding is LATIN1; the memory store needs a database created with ENCODING 'UTF8'$"

# Without libpq: one line naming the package (a private mount hides the library).
lib=$(ldconfig -p | sed -n 's/.*libpq\.so\.5 (.*) => //p' | head -n 1)
if readelf -d "$q9" 2>/dev/null | grep -q 'NEEDED.*libpq'; then
  nolib="not checked (q9 is linked with libpq)"
elif [ "$(id -u)" = 0 ] && [ -n "$lib" ] && unshare -m true 2>/dev/null; then
  err=$(unshare -m sh -c "mount --bind /dev/null '$(readlink -f "$lib")' && '$q9' memory list" 2>&1) &&
    fail "ran without libpq"
  [ "$err" = "q9: error: the PostgreSQL store needs the client library libpq.so.5, which is not installed (Debian: apt-get install libpq5)" ] ||
    fail "without libpq: $err"
  nolib="checked"
else
  nolib="not checked (needs root and mount namespaces)"
fi

echo "memory pg: 1200/1200 parallel facts, 50/50 same facts, first use in $rounds rounds," \
  "REPEATABLE READ and SERIALIZABLE by default, a reader slower than the statement timeout," \
  "standard output closed," \
  "kills: $killed, bad URIs and logins refused without the password, lock timeout after ${took}s," \
  "connect timeout after ${dead}s, upgrade, TLS, reader role, read-only database, host list," \
  "LATIN1 refused, missing libpq $nolib"
echo "1 passed, 0 failed"
