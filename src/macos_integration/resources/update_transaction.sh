#!/bin/sh
# shellcheck shell=bash
# The update transaction: stops the launch daemon and the launch agents, swaps
# the application bundle, lets the new service rewrite its property lists,
# starts everything again and only deletes the old bundle once the daemon and
# every agent have been seen running twice. Any exit before that point rolls
# the whole transaction back (EXIT trap) and leaves the failure marker.
#
# Run by /bin/bash in a process group of its own: stopping the daemon ends the
# service that started this script, and the script must go on without it.
#
# The inputs below are rendered by the service, one quoted assignment each;
# nothing else in this text changes between runs, and every use of an input is
# quoted. A "$" in an input is meant literally.
# shellcheck disable=SC2016
@SCRIPT_INPUTS@
export PATH

# Signals go to the system's kill program rather than the shell's built-in, so
# that every tool this script relies on is the one found on PATH.
enable -n kill

LOG_FILE="$WORK_DIR/corvalis_root_update.log"
WRITE_PLISTS_LOG="$WORK_DIR/write-plists.log"
DAEMON_SOCKET="$SOCKET_ROOT/$APP_NAME-service/ipc_service"
NEW_SERVICE="$APP_PATH/Contents/MacOS/service"
AGENT_EXECUTABLE="$APP_PATH/Contents/MacOS/$APP_NAME"
SERVER_WORD='(^|[[:space:]])--server([[:space:]]|$)'
NOT_A_WINDOW_WORD='(^|[[:space:]])--(server|service|update)([[:space:]]|$)'
PID_LINE='^[[:space:]]*pid = '
RUNNING_LINE='^[[:space:]]*state = running[[:space:]]*$'
ASID_LINE='^[[:space:]]*asid = [0-9]+[[:space:]]*$'

rollback_done=0
bundle_swapped=0
stopping_loginwindow_asid=""
stopping_agent_pids=""
agent_pids=""
daemon_pid=""
stopping_daemon_pid=""
restore_failed=0
gui_uids=""
staged_bundle=""
write_pid=""

log() {
  echo "[root-update] $1" >>"$LOG_FILE"
}

pause() {
  sleep "$1"
}

is_number() {
  case "$1" in
    '' | *[!0-9]*) return 1 ;;
  esac
  return 0
}

agent_socket() {
  printf '%s\n' "$SOCKET_ROOT/$APP_NAME-$1/ipc"
}

# Field 3 of the first "pid = N" line of a `launchctl print` report.
pid_from_print() {
  local line pid
  while IFS= read -r line; do
    if [[ $line =~ $PID_LINE ]]; then
      read -r _ _ pid _ <<<"$line"
      is_number "$pid" || return 1
      printf '%s\n' "$pid"
      return 0
    fi
  done <<<"$1"
  return 1
}

print_shows_running() {
  local line
  while IFS= read -r line; do
    if [[ $line =~ $RUNNING_LINE ]]; then return 0; fi
  done <<<"$1"
  return 1
}

process_owner() {
  local owner
  owner=$(ps -o uid= -p "$1" 2>/dev/null) || return 1
  owner=${owner//[[:space:]]/}
  is_number "$owner" || return 1
  printf '%s\n' "$owner"
}

process_args() {
  ps -o args= -p "$1" 2>/dev/null
}

# Processes of the user named like the application.
user_app_pids() {
  local pid
  for pid in $(pgrep -u "$1" -x "$APP_NAME" 2>/dev/null); do
    if is_number "$pid"; then printf '%s\n' "$pid"; fi
  done
}

agent_args_match() {
  case "$1" in
    *"$AGENT_EXECUTABLE"*) ;;
    *) return 1 ;;
  esac
  [[ $1 =~ $SERVER_WORD ]]
}

agent_process_matches() {
  local owner args
  owner=$(process_owner "$2") || return 1
  [ "$owner" = "$1" ] || return 1
  args=$(process_args "$2") || return 1
  agent_args_match "$args"
}

agent_pids_of() {
  local pid
  for pid in $(user_app_pids "$1"); do
    if agent_process_matches "$1" "$pid"; then printf '%s\n' "$pid"; fi
  done
}

is_bundle_args() {
  case "$1" in
    *"$APP_PATH/"*) return 0 ;;
  esac
  return 1
}

bundle_pids_of() {
  local pid args
  for pid in $(user_app_pids "$1"); do
    args=$(process_args "$pid") || continue
    if is_bundle_args "$args"; then printf '%s\n' "$pid"; fi
  done
}

has_gui_window() {
  local pid args
  for pid in $(user_app_pids "$1"); do
    args=$(process_args "$pid") || continue
    if is_bundle_args "$args" && ! [[ $args =~ $NOT_A_WINDOW_WORD ]]; then return 0; fi
  done
  return 1
}

bootstrap_agent() {
  if [ "$1" != 0 ]; then
    launchctl bootstrap "gui/$1" "$AGENT_PLIST" 2>/dev/null ||
      launchctl bootstrap "user/$1" "$AGENT_PLIST" 2>/dev/null ||
      launchctl load -w "$AGENT_PLIST" 2>/dev/null
  else
    # The login window has no gui/0 domain.
    launchctl load -w -S LoginWindow "$AGENT_PLIST" 2>/dev/null ||
      launchctl load -w "$AGENT_PLIST" 2>/dev/null
  fi
}

bootstrap_agents() {
  local uid
  for uid in $AGENT_UIDS; do
    bootstrap_agent "$uid" || return 1
  done
  return 0
}

loginwindow_asid() {
  local report line asid
  report=$(launchctl print user/0 2>/dev/null) || return 1
  while IFS= read -r line; do
    if [[ $line =~ $ASID_LINE ]]; then
      read -r _ _ asid _ <<<"$line"
      is_number "$asid" || return 1
      printf '%s\n' "$asid"
      return 0
    fi
  done <<<"$report"
  return 1
}

# Requests only: whether the agents are gone is judged by stop_agents.
bootout_agents() {
  local uid
  for uid in $AGENT_UIDS; do
    if [ "$uid" != 0 ]; then
      launchctl bootout "gui/$uid/$AGENT_LABEL" 2>/dev/null
      launchctl bootout "user/$uid/$AGENT_LABEL" 2>/dev/null
    else
      launchctl unload -w -S LoginWindow "$AGENT_PLIST" 2>/dev/null
      stopping_loginwindow_asid=$(loginwindow_asid) || stopping_loginwindow_asid=""
      if [ -n "$stopping_loginwindow_asid" ]; then
        launchctl bootout "login/$stopping_loginwindow_asid/$AGENT_LABEL" 2>/dev/null
      fi
      launchctl bootout "user/0/$AGENT_LABEL" 2>/dev/null
      launchctl bootout "system/$AGENT_LABEL" 2>/dev/null
      launchctl unload -w "$AGENT_PLIST" 2>/dev/null
    fi
  done
  return 0
}

find_agent_pid() {
  local pid
  for pid in $(agent_pids_of "$1"); do
    printf '%s\n' "$pid"
    return 0
  done
  return 1
}

launchd_agent_pid() {
  local report
  report=$(launchctl print "gui/$1/$AGENT_LABEL" 2>/dev/null) ||
    report=$(launchctl print "user/$1/$AGENT_LABEL" 2>/dev/null) ||
    return 1
  print_shows_running "$report" || return 1
  pid_from_print "$report"
}

agent_pid_for_uid() {
  if [ "$1" = 0 ]; then
    find_agent_pid 0
  else
    launchd_agent_pid "$1"
  fi
}

capture_stopping_agent_pids() {
  local uid pid
  stopping_agent_pids=""
  for uid in $AGENT_UIDS; do
    for pid in $(agent_pids_of "$uid"); do
      stopping_agent_pids="$stopping_agent_pids $pid"
    done
  done
}

terminate_agent_processes() {
  local uid pid
  for uid in $AGENT_UIDS; do
    for pid in $(agent_pids_of "$uid"); do
      kill -KILL "$pid" 2>/dev/null
    done
  done
}

terminate_user_bundle_processes() {
  local uid pid
  for uid in $AGENT_UIDS; do
    for pid in $(bundle_pids_of "$uid"); do
      kill -KILL "$pid" 2>/dev/null
    done
  done
}

user_bundle_processes_absent() {
  local uid
  for uid in $AGENT_UIDS; do
    [ -z "$(bundle_pids_of "$uid")" ] || return 1
  done
  return 0
}

stop_user_bundle_processes() {
  local round=0
  terminate_user_bundle_processes
  while [ "$round" -lt "$WAIT_ROUNDS" ]; do
    if user_bundle_processes_absent; then
      pause "$CONFIRM_PAUSE"
      if user_bundle_processes_absent; then return 0; fi
    else
      terminate_user_bundle_processes
    fi
    pause "$ROUND_PAUSE"
    round=$((round + 1))
  done
  return 1
}

agent_jobs_absent() {
  local uid
  for uid in $AGENT_UIDS; do
    if [ "$uid" != 0 ]; then
      launchctl print "gui/$uid/$AGENT_LABEL" >/dev/null 2>&1 && return 1
      launchctl print "user/$uid/$AGENT_LABEL" >/dev/null 2>&1 && return 1
    else
      launchctl print "system/$AGENT_LABEL" >/dev/null 2>&1 && return 1
      launchctl print "user/0/$AGENT_LABEL" >/dev/null 2>&1 && return 1
      if [ -n "$stopping_loginwindow_asid" ]; then
        launchctl print "login/$stopping_loginwindow_asid/$AGENT_LABEL" >/dev/null 2>&1 && return 1
      fi
    fi
    find_agent_pid "$uid" >/dev/null && return 1
  done
  return 0
}

captured_agent_pids_gone() {
  local pid
  for pid in $stopping_agent_pids; do
    kill -0 "$pid" 2>/dev/null && return 1
  done
  return 0
}

agents_stopped() {
  captured_agent_pids_gone && agent_jobs_absent
}

stop_agents() {
  local round=0
  bootout_agents
  terminate_agent_processes
  while [ "$round" -lt "$WAIT_ROUNDS" ]; do
    if agents_stopped; then
      pause "$CONFIRM_PAUSE"
      if agents_stopped; then return 0; fi
    else
      terminate_agent_processes
    fi
    pause "$ROUND_PAUSE"
    round=$((round + 1))
  done
  return 1
}

agent_entry_holds() {
  local uid=$1 pid=$2
  [ -S "$(agent_socket "$uid")" ] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  agent_process_matches "$uid" "$pid"
}

capture_agent_snapshot() {
  local uid pid
  agent_pids=""
  for uid in $AGENT_UIDS; do
    pid=$(agent_pid_for_uid "$uid") || return 1
    agent_entry_holds "$uid" "$pid" || return 1
    agent_pids="$agent_pids $uid:$pid"
  done
  return 0
}

agent_snapshot_stable() {
  local entry uid pid current
  [ -n "$agent_pids" ] || return 1
  for entry in $agent_pids; do
    uid=${entry%%:*}
    pid=${entry#*:}
    current=$(agent_pid_for_uid "$uid") || return 1
    [ "$current" = "$pid" ] || return 1
    agent_entry_holds "$uid" "$pid" || return 1
  done
  return 0
}

agent_ready() {
  local round=0
  while [ "$round" -lt "$WAIT_ROUNDS" ]; do
    if capture_agent_snapshot; then
      pause "$CONFIRM_PAUSE"
      if agent_snapshot_stable; then return 0; fi
    fi
    pause "$ROUND_PAUSE"
    round=$((round + 1))
  done
  return 1
}

daemon_report() {
  launchctl print "system/$DAEMON_LABEL" 2>/dev/null
}

daemon_snapshot_stable() {
  local report pid
  [ -n "$daemon_pid" ] || return 1
  report=$(daemon_report) || return 1
  print_shows_running "$report" || return 1
  pid=$(pid_from_print "$report") || return 1
  [ "$pid" = "$daemon_pid" ] || return 1
  [ -S "$DAEMON_SOCKET" ] || return 1
  kill -0 "$pid" 2>/dev/null
}

daemon_ready() {
  local round=0 report pid
  daemon_pid=""
  while [ "$round" -lt "$WAIT_ROUNDS" ]; do
    if report=$(daemon_report) && pid=$(pid_from_print "$report") &&
      print_shows_running "$report" && [ -S "$DAEMON_SOCKET" ] &&
      kill -0 "$pid" 2>/dev/null; then
      daemon_pid=$pid
      pause "$CONFIRM_PAUSE"
      if daemon_snapshot_stable; then return 0; fi
    fi
    pause "$ROUND_PAUSE"
    round=$((round + 1))
  done
  return 1
}

capture_stopping_daemon_pid() {
  local report
  stopping_daemon_pid=""
  if report=$(daemon_report); then
    stopping_daemon_pid=$(pid_from_print "$report") || stopping_daemon_pid=""
  fi
}

daemon_stopped() {
  if [ -n "$stopping_daemon_pid" ] && kill -0 "$stopping_daemon_pid" 2>/dev/null; then
    return 1
  fi
  ! launchctl print "system/$DAEMON_LABEL" >/dev/null 2>&1
}

stop_daemon() {
  local round=0
  capture_stopping_daemon_pid
  launchctl bootout "system/$DAEMON_LABEL" 2>/dev/null ||
    launchctl unload -w "$DAEMON_PLIST" 2>/dev/null
  while [ "$round" -lt "$WAIT_ROUNDS" ]; do
    if daemon_stopped; then
      pause "$CONFIRM_PAUSE"
      if daemon_stopped; then return 0; fi
    fi
    pause "$ROUND_PAUSE"
    round=$((round + 1))
  done
  return 1
}

load_daemon() {
  launchctl load -w "$DAEMON_PLIST" 2>/dev/null ||
    launchctl bootstrap system "$DAEMON_PLIST" 2>/dev/null
}

write_new_plists() {
  local polls=0
  "$NEW_SERVICE" --write-plists >"$WRITE_PLISTS_LOG" 2>&1 </dev/null &
  write_pid=$!
  while [ "$polls" -lt "$WRITE_PLISTS_POLLS" ]; do
    if ! kill -0 "$write_pid" 2>/dev/null; then
      wait "$write_pid"
      return $?
    fi
    pause "$ROUND_PAUSE"
    polls=$((polls + 1))
  done
  kill -TERM "$write_pid" 2>/dev/null
  pause "$ROUND_PAUSE"
  kill -KILL "$write_pid" 2>/dev/null
  wait "$write_pid" 2>/dev/null
  return 124
}

exists_or_link() {
  [ -e "$1" ] || [ -L "$1" ]
}

restore_old_bundle() {
  local backup="$APP_PATH.bak" failed="$APP_PATH.failed-update"
  [ "$bundle_swapped" = 1 ] || return 0
  if [ ! -d "$backup" ] || [ -L "$backup" ]; then
    log "CRITICAL: valid application backup is unavailable"
    return 1
  fi
  if exists_or_link "$APP_PATH"; then
    if exists_or_link "$failed" || ! mv "$APP_PATH" "$failed" 2>/dev/null; then
      log "CRITICAL: could not vacate failed bundle safely"
      return 1
    fi
  fi
  if ! mv "$backup" "$APP_PATH" 2>/dev/null; then
    log "CRITICAL: failed to restore application bundle"
    if ! exists_or_link "$APP_PATH" && exists_or_link "$failed"; then
      mv "$failed" "$APP_PATH" 2>/dev/null
    fi
    return 1
  fi
  rm -rf "$failed"
  bundle_swapped=0
  return 0
}

rollback_transaction() {
  [ "$rollback_done" = 1 ] && return 0
  rollback_done=1
  restore_failed=0
  stop_daemon || restore_failed=1
  capture_stopping_agent_pids
  stop_agents || restore_failed=1
  restore_old_bundle || restore_failed=1
  cp "$DAEMON_PLIST_BACKUP" "$DAEMON_PLIST" 2>/dev/null || restore_failed=1
  cp "$AGENT_PLIST_BACKUP" "$AGENT_PLIST" 2>/dev/null || restore_failed=1
  touch "$FAILURE_MARKER" 2>/dev/null || restore_failed=1
  load_daemon || restore_failed=1
  daemon_ready || restore_failed=1
  bootstrap_agents || restore_failed=1
  agent_ready || restore_failed=1
  if [ "$restore_failed" = 0 ]; then
    { daemon_snapshot_stable && agent_snapshot_stable; } || restore_failed=1
  fi
  if [ "$restore_failed" = 1 ]; then
    log "CRITICAL: rollback restoration failed"
  else
    log "Rollback daemon and agents verified healthy"
  fi
}

trap rollback_transaction EXIT

# Only users who had a window open get the application back afterwards.
for uid in $AGENT_UIDS; do
  if has_gui_window "$uid"; then
    case " $gui_uids " in
      *" $uid "*) ;;
      *) gui_uids="$gui_uids $uid" ;;
    esac
  fi
done

if ! capture_agent_snapshot; then
  log "old LaunchAgent readiness check failed before shutdown"
  exit 1
fi
capture_stopping_agent_pids

if ! stop_daemon; then
  log "daemon did not stop before bundle swap"
  exit 1
fi
if ! stop_agents; then
  log "old LaunchAgent did not stop before bundle swap"
  exit 1
fi
# No process may keep the old bundle mapped while it is moved.
if ! stop_user_bundle_processes; then
  log "Corvalis GUI process did not stop before bundle swap"
  exit 1
fi

staged_bundle="$WORK_DIR/staged.app"
if exists_or_link "$staged_bundle"; then
  log "staged bundle path already exists, aborting"
  exit 1
fi
if ! ditto "$EXTRACTED_BUNDLE" "$staged_bundle" 2>/dev/null; then
  log "ditto failed, aborting update"
  rm -rf "$staged_bundle"
  exit 1
fi
staged_macos="$staged_bundle/Contents/MacOS"
if [ ! -d "$staged_macos" ] || [ -L "$staged_macos" ] ||
  [ ! -f "$staged_macos/$APP_NAME" ] || [ -L "$staged_macos/$APP_NAME" ] ||
  [ ! -f "$staged_macos/service" ] || [ -L "$staged_macos/service" ] ||
  [ ! -f "$staged_macos/service-daemon" ] || [ -L "$staged_macos/service-daemon" ] ||
  [ ! -f "$staged_bundle/Contents/Info.plist" ] || [ -L "$staged_bundle/Contents/Info.plist" ]; then
  log "staged bundle validation failed, aborting"
  rm -rf "$staged_bundle"
  exit 1
fi

# A left-over backup would swallow the installed bundle instead of taking its
# place, so an occupied backup path fails this step too.
if exists_or_link "$APP_PATH.bak" || ! mv "$APP_PATH" "$APP_PATH.bak" 2>/dev/null; then
  log "backup mv failed, aborting"
  rm -rf "$staged_bundle"
  exit 1
fi
bundle_swapped=1
if ! mv "$staged_bundle" "$APP_PATH" 2>/dev/null; then
  log "replacement mv failed, restoring backup"
  exit 1
fi

# The daemon runs code from the bundle as root: nothing in it may stay
# writable by users.
if ! chown -R root:wheel "$APP_PATH" 2>/dev/null || ! chmod -R go-w "$APP_PATH" 2>/dev/null; then
  log "chown failed, restoring backup"
  exit 1
fi
xattr -r -d com.apple.quarantine "$APP_PATH" 2>/dev/null
# "service" is what launchd starts; it runs "service-daemon" beside it.
for hardened in "$APP_PATH" "$APP_PATH/Contents" "$APP_PATH/Contents/MacOS" \
  "$APP_PATH/Contents/MacOS/service" "$APP_PATH/Contents/MacOS/service-daemon" \
  "$APP_PATH/Contents/MacOS/$APP_NAME"; do
  if ! chown root:wheel "$hardened" 2>/dev/null || ! chmod 755 "$hardened" 2>/dev/null; then
    log "hardening failed, restoring backup"
    exit 1
  fi
done

if ! write_new_plists; then
  log "CRITICAL: new binary failed to write plists"
  cat "$WRITE_PLISTS_LOG" >>"$LOG_FILE" 2>/dev/null
  exit 1
fi
log "Plist definitions written by new binary"

if ! load_daemon; then
  log "CRITICAL: daemon reload failed, restoring backup"
  exit 1
fi
if ! daemon_ready; then
  log "CRITICAL: daemon failed readiness check, restoring"
  exit 1
fi
if ! bootstrap_agents || ! agent_ready; then
  log "CRITICAL: agent bootstrap failed, rolling back"
  exit 1
fi
if ! daemon_snapshot_stable || ! agent_snapshot_stable; then
  log "CRITICAL: daemon or agent stopped before commit, restoring"
  exit 1
fi

# Commit: from here on nothing is rolled back.
rollback_done=1
bundle_swapped=0
if ! rm -rf "$APP_PATH.bak" 2>/dev/null; then
  log "WARNING: committed update but could not remove backup"
fi

for uid in $gui_uids; do
  launchctl asuser "$uid" open -a "$APP_PATH" 2>/dev/null
done

log "Done!"
rm -rf "$WORK_DIR"
