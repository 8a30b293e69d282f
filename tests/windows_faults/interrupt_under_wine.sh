#!/bin/sh
# interrupt_under_wine.sh <wine run wrapper> <suite.exe> <stand-in.exe> <wine prefix>
#
# Ctrl+C to the suite under Wine, which hands a console program's SIGINT to its console control
# handler as CTRL_C_EVENT, while four of its tool runs hang (KEZ_STAND_IN_FAULT=hang): the suite
# must end with STATUS_CONTROL_C_EXIT (0xC000013A; Wine's exit status is its low byte, 58), leave
# none of its stand-ins running and none of the fixture homes it made in the prefix's temporary
# directories. Runs alone (RUN_SERIAL): any home that appears meanwhile is the suite's.
set -u
run=$1
suite=$2
stand_in=$3
users="$4/drive_c/users"
k_hung_runs=4

homes() {
  find "$users" -mindepth 3 -maxdepth 3 -path '*/Temp/.tmp*' 2>/dev/null | sort
}

before_file=$(mktemp)
trap 'rm -f "$before_file"' EXIT
homes >"$before_file"
# A session of its own: its pid names the group that holds the suite and every stand-in it starts.
KEZ_STAND_IN_FAULT=hang setsid "$run" "$suite" --tool "$stand_in" --test-threads "$k_hung_runs" &
suite_pid=$!

hung=0
tries=0
while [ "$hung" -lt "$k_hung_runs" ] && [ "$tries" -lt 600 ]; do
  sleep 0.1
  hung=$(pgrep -g "$suite_pid" -f 'misbehaving_kez\.exe' | wc -l)
  tries=$((tries + 1))
done
if [ "$hung" -lt "$k_hung_runs" ]; then
  echo "only $hung of $k_hung_runs hung runs started within a minute"
  kill -s KILL -- "-$suite_pid"
  exit 1
fi

kill -INT "$suite_pid"
wait "$suite_pid"
status=$?

problems=""
if [ "$status" -ne 58 ]; then
  problems="$problems
  exit status $status, expected 58 (STATUS_CONTROL_C_EXIT)"
fi
# A process that has ended but is not reaped yet (its parent was the suite) runs no more.
left=""
for pid in $(pgrep -g "$suite_pid"); do
  case "$(ps -o stat= -p "$pid")" in
    Z* | "") ;;
    *) left="$left
$(ps -o pid=,args= -p "$pid")" ;;
  esac
done
if [ -n "$left" ]; then
  problems="$problems
  still running after the suite ended:$left"
  kill -s KILL -- "-$suite_pid"
fi
new_homes=$(homes | grep -vxF -f "$before_file")
if [ -n "$new_homes" ]; then
  problems="$problems
  fixture homes left behind:
$new_homes"
fi
if [ -n "$problems" ]; then
  printf '%s\n' "interrupted suite:$problems"
  exit 1
fi
echo "interrupted suite: ended with status 58, nothing left running, no home left"
