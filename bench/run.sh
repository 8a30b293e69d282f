#!/usr/bin/env bash
# Times kez's hooks, its deliver and the hook-chain suite against /bin/true and prints a
# Markdown table: figure, our median, the reference's median, the ratio, the goal, met or not.
# Every ratio comes from one hyperfine run that timed both commands side by side.
#
# Usage: bench/run.sh [BUILD_DIR]   (default: build, the release preset's directory)
# Knobs (environment): KEZ_BENCH_RUNS (timed runs per kez figure, default 300),
# KEZ_BENCH_SUITE_RUNS (timed runs per suite figure, default 40).
#
# Exits non-zero only when something fails (a missing tool, a command that errs, a check of
# the spool); an unmet goal is printed, not an error.
set -euo pipefail

fail() {
  echo "bench: $*" >&2
  exit 1
}

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" 2>/dev/null && pwd) ||
  fail "no build directory '${1:-$repo/build}'; configure with: cmake --preset default"
kez=$build/kez/kez
suite=$build/tests/hook_chain
runs=${KEZ_BENCH_RUNS:-300}
suite_runs=${KEZ_BENCH_SUITE_RUNS:-40}
warmup=20
reference=/bin/true

# The spool of goal 2 holds this many pending rows on every timed run: each run drains one
# budget's worth (10,000 characters of context), so the seed adds a budget's worth of rows for
# every run hyperfine makes, and the count is checked once all runs are done.
readonly k_many_rows=100000
readonly k_body_bytes=120

for tool in hyperfine jq sqlite3 /usr/bin/time; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing; run scripts/setup.sh"
done
for program in "$kez" "$suite"; do
  [ -x "$program" ] || fail "'$program' is missing; build with: cmake --build --preset default --target hook_chain"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kez-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

home=$work/home
export ZEB_HOME=$home/.zeb
kezery=$ZEB_HOME/kezery
unset KEZ_SESSION_ID

# ---------------------------------------------------------------------------
# Fixtures: perches laid out as the hook-chain suite lays them out.

# make_perch AGENT SESSION: <kezery>/AGENT with an empty inbox, its info.json and an empty ready.
make_perch() {
  local perch=$kezery/$1
  mkdir -p "$perch/inbox"
  printf '{"kez_id":"%s","started":"12:00:00 PDT","mode":"listen","pid":%d,"session_id":"%s","state":"listener"}' \
    "$1" "$$" "$2" >"$perch/info.json"
  : >"$perch/ready"
}

# hook_check SESSION: one hook-check as the host runs it, the event on stdin; prints its stdout.
hook_check() {
  printf '{"session_id":"%s"}' "$1" | "$kez" hook-check
}

pending_count() {
  sqlite3 "$1" 'SELECT COUNT(*) FROM messages WHERE delivered = 0'
}

body=$(printf 'b%.0s' $(seq "$k_body_bytes"))
printf '%s' "$body" >"$work/body.txt"
printf '{"session_id":"bench-session-idle","hook_event_name":"UserPromptSubmit"}' >"$work/event.json"

mkdir -p "$kezery"
# Other agents in the kezery, as on a machine with several sessions.
for n in 1 2 3 4 5; do make_perch "other-agent-$n" "other-session-$n"; done

# Goal 1: a registered perch (no spool yet), and one whose spool holds only delivered rows.
make_perch fresh-agent bench-session-fresh
make_perch idle-agent bench-session-idle
for n in 1 2 3; do "$kez" deliver idle-agent bench-sender <"$work/body.txt"; done
hook_check bench-session-idle >/dev/null
hook_check bench-session-fresh >/dev/null
[ "$(pending_count "$kezery/idle-agent/spool.db")" = 0 ] || fail "idle-agent's spool still holds pending rows"
[ ! -e "$kezery/fresh-agent/spool.db" ] || fail "hook-check created a spool in fresh-agent"

# Goal 2: one perch, first with one pending row before each run (delivered by the run's
# preparation, as after a message), then with the big spool swapped in.
make_perch drain-agent bench-session-drain
drain=$kezery/drain-agent
"$kez" deliver drain-agent bench-sender <"$work/body.txt"
hook_check bench-session-drain >/dev/null
# The big spool starts as kez made it (table, index, WAL mode), then takes the rest in bulk.
make_perch seed-agent bench-session-seed
"$kez" deliver seed-agent bench-sender <"$work/body.txt"
extra_rows=$(((runs + warmup + 10) * 100))
many_rows=$((k_many_rows + extra_rows))
sqlite3 "$kezery/seed-agent/spool.db" "
  WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < $many_rows)
  INSERT INTO messages (from_id, body, created_at, ttl_seconds)
  SELECT 'bench-sender', printf('%0${k_body_bytes}d', i), strftime('%s', 'now'), 0 FROM n;"
mv "$kezery/seed-agent/spool.db" "$work/many.db"
rm -rf "$kezery/seed-agent"

cat >"$work/deliver-one" <<EOF
#!/bin/sh
exec '$kez' deliver drain-agent bench-sender <'$work/body.txt'
EOF
cat >"$work/place-many" <<EOF
#!/bin/sh
if [ -e '$work/many.db' ]; then
  rm -f '$drain/spool.db-wal' '$drain/spool.db-shm'
  mv '$work/many.db' '$drain/spool.db'
fi
EOF
chmod +x "$work/deliver-one" "$work/place-many"

# Goal 3: a perch whose spool exists, holding a few delivered and pending rows.
make_perch mail-agent bench-session-mail
for n in 1 2 3; do "$kez" deliver mail-agent bench-sender <"$work/body.txt"; done
printf 'short message' >"$work/short.txt"
mail_rows_before=$(sqlite3 "$kezery/mail-agent/spool.db" 'SELECT COUNT(*) FROM messages')

# ---------------------------------------------------------------------------
# Timing

# median JSON INDEX: the median of result INDEX of a hyperfine JSON export, in seconds.
median() {
  jq -r ".results[$2].median" "$1"
}

rows=()
# add_row FIGURE OURS_SECONDS REFERENCE_NAME REFERENCE_SECONDS GOAL: GOAL is the largest ratio
# allowed, or "-" for a figure shown for comparison only.
add_row() {
  rows+=("$(awk -v f="$1" -v o="$2" -v rn="$3" -v rs="$4" -v g="$5" 'BEGIN {
    r = o / rs
    goal = (g == "-") ? "-" : "<= " g
    met = (g == "-") ? "-" : (sprintf("%.2f", r) + 0 <= g + 0) ? "yes" : "**no**"
    printf "| %s | %.2f ms | %s %.2f ms | %.2f | %s | %s |", f, o * 1000, rn, rs * 1000, r, goal, met
  }')")
}

# hf ARGS...: one hyperfine run; its warnings (outliers on a busy machine) go to a log that is
# shown only when hyperfine fails.
hf() {
  hyperfine --style none "$@" >/dev/null 2>"$work/hyperfine.log" || {
    cat "$work/hyperfine.log" >&2
    fail "hyperfine $* failed"
  }
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Goals 1: hook-check on an idle perch; the session id comes from KEZ_SESSION_ID, since
# hyperfine gives a command no stdin.
KEZ_SESSION_ID=bench-session-fresh hf -N --warmup "$warmup" --runs "$runs" --export-json "$work/g1.json" \
  -n true "$reference" -n check "$kez hook-check"
add_row "1 hook-check, registered perch, nothing pending" "$(median "$work/g1.json" 1)" \
  /bin/true "$(median "$work/g1.json" 0)" 1.5
KEZ_SESSION_ID=bench-session-idle hf -N --warmup "$warmup" --runs "$runs" --export-json "$work/g1b.json" \
  -n true "$reference" -n check "$kez hook-check"
add_row "1b hook-check, perch whose spool holds only delivered rows" \
  "$(median "$work/g1b.json" 1)" /bin/true "$(median "$work/g1b.json" 0)" 1.5

# The hook of a session that is no agent (the host runs hooks for every session): it finds no
# perch naming the session, says so on stderr and exits 0.
KEZ_SESSION_ID=bench-session-unknown hf -N --warmup "$warmup" --runs "$runs" \
  --export-json "$work/g1e.json" -n true "$reference" -n check "$kez hook-check"
add_row "1e hook-check of a session that no perch names" "$(median "$work/g1e.json" 1)" \
  /bin/true "$(median "$work/g1e.json" 0)" 1.5

# Goal 2: the same hook-check with one pending row and with 100,000.
KEZ_SESSION_ID=bench-session-drain hf -N --warmup "$warmup" --runs "$runs" --export-json "$work/g2.json" \
  --prepare "$reference" -n true "$reference" \
  --prepare "$work/deliver-one" -n one-row "$kez hook-check" \
  --prepare "$work/place-many" -n many-rows "$kez hook-check"
one_row=$(median "$work/g2.json" 1)
add_row "1c hook-check, one pending row" "$one_row" /bin/true "$(median "$work/g2.json" 0)" -
add_row "2 hook-check, >= 100,000 pending rows" "$(median "$work/g2.json" 2)" \
  "one-row hook-check" "$one_row" 2
left=$(pending_count "$drain/spool.db")
[ "$left" -ge "$k_many_rows" ] || fail "the big spool holds $left pending rows, fewer than $k_many_rows"
peak_kib=0
for n in 1 2 3 4 5; do
  KEZ_SESSION_ID=bench-session-drain /usr/bin/time -f %M -o "$work/rss" "$kez" hook-check >"$work/drained"
  [ -s "$work/drained" ] || fail "hook-check on the big spool printed nothing"
  kib=$(cat "$work/rss")
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
done

# Goal 3: deliver reads its body on stdin, so both commands run under sh with a redirection;
# hyperfine subtracts the shell's own start-up from each.
hf -S sh --warmup "$warmup" --runs "$runs" --export-json "$work/g3.json" \
  -n true "exec $reference < '$work/short.txt'" \
  -n deliver "exec '$kez' deliver mail-agent bench-sender < '$work/short.txt'" \
  -n check-event "exec '$kez' hook-check < '$work/event.json'"
add_row "3 deliver of a short message into an existing spool" "$(median "$work/g3.json" 1)" \
  "/bin/true (under sh)" "$(median "$work/g3.json" 0)" 3
add_row "1d hook-check of 1b with the event on stdin" "$(median "$work/g3.json" 2)" \
  "/bin/true (under sh)" "$(median "$work/g3.json" 0)" 1.5
mail_rows_after=$(sqlite3 "$kezery/mail-agent/spool.db" 'SELECT COUNT(*) FROM messages')
delivered_runs=$((mail_rows_after - mail_rows_before))
deliver_runs=$((runs + warmup))
[ "$delivered_runs" -eq "$deliver_runs" ] ||
  fail "$deliver_runs delivers stored $delivered_runs rows"

# Goal 4: the whole suite, default run and one thread.
hf -N --warmup 3 --runs "$suite_runs" --export-json "$work/g4.json" \
  -n true "$reference" -n default "$suite" -n one-thread "$suite --test-threads 1"
add_row "4a suite, default run" "$(median "$work/g4.json" 1)" \
  "suite --test-threads 1" "$(median "$work/g4.json" 2)" 0.6
add_row "4b suite, default run" "$(median "$work/g4.json" 1)" /bin/true "$(median "$work/g4.json" 0)" 12

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------------------
# Report

echo "| figure | ours (median) | reference (median) | ratio | goal | met |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
met=$(awk -v k="$peak_kib" 'BEGIN { print (k <= 8192) ? "yes" : "**no**" }')
echo "| 2m peak memory of hook-check, >= 100,000 pending rows (max of 5) | $peak_kib KiB | | | <= 8192 KiB | $met |"
echo
echo "- big spool: $left pending rows after the timed runs (seeded with $many_rows)"
echo "- deliver: $deliver_runs runs stored $delivered_runs rows"
echo "- runs: $runs per kez figure (+$warmup warm-up), $suite_runs per suite figure (+3 warm-up)"
echo "- machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), Linux $(uname -r)"
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average before $load_before, after $load_after"
