# shellcheck shell=bash
# The simulated macOS the update script talks to in tests. Every stub sources
# this file. State lives beside the stub folder:
#   state/config        APP_NAME, APP_PATH, labels, property lists, SOCKET_ROOT
#   state/calls         one line per stub call: tool and arguments
#   state/procs/<pid>   a simulated process: lines uid, comm, args, socket;
#                       emptied when the process ends
#   state/jobs/<domain>/<label>   a loaded launchd job; holds its pid
#   state/knobs/<name>  failure switches set by a test
# Simulated pids start at 5000000, above any real pid, so that the kill stub
# can hand real ones (the script's own children) to the system's kill.
# Machines under load make every started program slow: the stubs keep to
# shell built-ins where they can.
STATE="${BASH_SOURCE[0]%/*}/../state"
# shellcheck source=/dev/null
. "$STATE/config"
# shellcheck disable=SC2034 # read by the stubs that source this file
ASID=100017

record() {
  printf '%s\n' "$*" >>"$STATE/calls"
}

knob() {
  [ -e "$STATE/knobs/$1" ]
}

is_simulated() {
  case "$1" in '' | *[!0-9]*) return 1 ;; esac
  [ "$1" -ge 5000000 ]
}

proc_alive() {
  is_simulated "$1" && [ -s "$STATE/procs/$1" ]
}

# proc_field pid n -> line n (1 uid, 2 comm, 3 args, 4 socket) of the process
proc_field() {
  local uid comm args socket
  { IFS= read -r uid; IFS= read -r comm; IFS= read -r args; IFS= read -r socket; } <"$STATE/procs/$1" || true
  case "$2" in
    1) printf '%s\n' "$uid" ;;
    2) printf '%s\n' "$comm" ;;
    3) printf '%s\n' "$args" ;;
    4) printf '%s\n' "$socket" ;;
  esac
}

make_socket() {
  [ -d "${1%/*}" ] || mkdir -p "${1%/*}"
  /usr/bin/python3 -c 'import os, socket, sys
if os.path.lexists(sys.argv[1]): os.unlink(sys.argv[1])
socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$1"
}

# spawn_proc uid comm args [socket] -> prints the new pid
spawn_proc() {
  local n=0 pid
  if [ -f "$STATE/next_pid" ]; then read -r n <"$STATE/next_pid"; fi
  echo $((n + 1)) >"$STATE/next_pid"
  pid=$((5000000 + n))
  printf '%s\n%s\n%s\n%s\n' "$1" "$2" "$3" "${4:-}" >"$STATE/procs/$pid"
  if [ -n "${4:-}" ]; then make_socket "$4"; fi
  printf '%s\n' "$pid"
}

kill_proc() {
  local uid comm args socket
  proc_alive "$1" || return 1
  { IFS= read -r uid; IFS= read -r comm; IFS= read -r args; IFS= read -r socket; } <"$STATE/procs/$1" || true
  : >"$STATE/procs/$1"
  if [ -n "$socket" ]; then rm -f "$socket"; fi
}
