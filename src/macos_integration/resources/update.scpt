-- Replaces the application bundle in one transaction. Arguments: the login
-- name of the user, the process ID of the caller (spared when the other
-- processes of the application are stopped), the source (a disk image when a
-- SHA-256 digest is given, else a bundle folder) and the expected digest.
-- Every failure between the swap and the commit puts the old bundle and both
-- property lists back and reloads the daemon and the agent.
on run {user, caller_pid, source, expected_sha}
	set transaction to "user=$1
caller_pid=$2
source=$3
expected_sha=$4
app='/Applications/Corvalis.app'
daemon_label='com.tallowmere.Corvalis_service'
agent_label='com.tallowmere.Corvalis_server'
daemon_plist='/Library/LaunchDaemons/com.tallowmere.Corvalis_service.plist'
agent_plist='/Library/LaunchAgents/com.tallowmere.Corvalis_server.plist'
daemon_socket='/tmp/Corvalis-service/ipc_service'
new_app=\"$app.new.$$\"
old_app=\"$app.old.$$\"
swap_started=0
committed=0
work=''
mount=''
uid=$(id -u \"$user\") || exit 1
agent_socket=\"/tmp/Corvalis-$uid/ipc\"

detach_image() {
  if [ -n \"$mount\" ]; then
    hdiutil detach \"$mount\" -force >/dev/null 2>&1 || diskutil eject force \"$mount\" >/dev/null 2>&1
    rmdir \"$mount\" 2>/dev/null
    mount=''
  fi
}

restore_plist() {
  if [ -e \"$2\" ]; then cp -p \"$2\" \"$1\"; else rm -f \"$1\"; fi
}

rollback() {
  detach_image
  if [ \"$committed\" = 0 ] && [ \"$swap_started\" = 1 ]; then
    launchctl bootout \"gui/$uid/$agent_label\" 2>/dev/null
    launchctl bootout \"system/$daemon_label\" 2>/dev/null || launchctl unload -w \"$daemon_plist\" 2>/dev/null
    if [ -d \"$old_app\" ]; then
      rm -rf \"$app\"
      mv \"$old_app\" \"$app\"
    fi
    restore_plist \"$daemon_plist\" \"$work/daemon.plist.bak\"
    restore_plist \"$agent_plist\" \"$work/agent.plist.bak\"
    launchctl bootstrap system \"$daemon_plist\" 2>/dev/null || launchctl load -w \"$daemon_plist\" 2>/dev/null
    launchctl bootstrap \"gui/$uid\" \"$agent_plist\" 2>/dev/null || launchctl bootstrap \"user/$uid\" \"$agent_plist\" 2>/dev/null || launchctl load -w \"$agent_plist\" 2>/dev/null
  fi
  rm -rf \"$new_app\"
  [ -n \"$work\" ] && rm -rf \"$work\"
}
trap rollback EXIT

if [ -n \"$expected_sha\" ]; then [ -f \"$source\" ] || exit 1; else [ -d \"$source\" ] || exit 1; fi
work=$(mktemp -d /tmp/.corvalisupdate-XXXXXX) || exit 1
chown root:wheel \"$work\" && chmod 700 \"$work\" || exit 1

if [ -n \"$expected_sha\" ]; then
  cp \"$source\" \"$work/update.dmg\" || exit 1
  actual_sha=$(shasum -a 256 \"$work/update.dmg\" | awk '{print $1}')
  if [ \"$actual_sha\" != \"$expected_sha\" ]; then echo 'Update DMG SHA256 mismatch' >&2; exit 1; fi
  mount=$(mktemp -d /tmp/.corvalismount-XXXXXX) || exit 1
  major=$(sw_vers -productVersion | cut -d. -f1)
  if [ \"${major:-0}\" -ge 27 ] && [ -x /usr/sbin/diskutil ]; then
    diskutil image attach --readOnly --nobrowse --mountPoint \"$mount\" \"$work/update.dmg\" >/dev/null || exit 1
  else
    if [ \"${major:-0}\" -ge 27 ]; then echo 'UPDATE_DMG_FALLBACK'; fi
    hdiutil attach -readonly -nobrowse -mountpoint \"$mount\" \"$work/update.dmg\" >/dev/null || exit 1
  fi
  ditto \"$mount/Corvalis.app\" \"$work/Corvalis.app\" || exit 1
  detach_image
else
  ditto \"$source\" \"$work/Corvalis.app\" || exit 1
fi
chown -R root:wheel \"$work/Corvalis.app\" && chmod -R go-w \"$work/Corvalis.app\" || exit 1

old_id=$(/usr/libexec/PlistBuddy -c 'Print :CFBundleIdentifier' \"$app/Contents/Info.plist\") || exit 1
new_id=$(/usr/libexec/PlistBuddy -c 'Print :CFBundleIdentifier' \"$work/Corvalis.app/Contents/Info.plist\") || exit 1
if [ \"$old_id\" != \"$new_id\" ]; then echo 'Update app bundle identifier mismatch' >&2; exit 1; fi

ditto \"$work/Corvalis.app\" \"$new_app\" || exit 1
chown -R root:wheel \"$new_app\" && chmod -R go-w \"$new_app\" || exit 1
xattr -r -d com.apple.quarantine \"$new_app\" 2>/dev/null
if [ -f \"$daemon_plist\" ]; then cp -p \"$daemon_plist\" \"$work/daemon.plist.bak\" || exit 1; fi
if [ -f \"$agent_plist\" ]; then cp -p \"$agent_plist\" \"$work/agent.plist.bak\" || exit 1; fi

swap_started=1
launchctl bootout \"gui/$uid/$agent_label\" 2>/dev/null
launchctl bootout \"system/$daemon_label\" 2>/dev/null || launchctl unload -w \"$daemon_plist\" 2>/dev/null
for pid in $(pgrep -x Corvalis); do
  if [ \"$pid\" != \"$caller_pid\" ]; then kill -9 \"$pid\" 2>/dev/null; fi
done
mv \"$app\" \"$old_app\" || exit 1
mv \"$new_app\" \"$app\" || exit 1

\"$app/Contents/MacOS/service\" --write-plists &
writer=$!
waited=0
while kill -0 \"$writer\" 2>/dev/null; do
  if [ \"$waited\" -ge 60 ]; then
    kill -TERM \"$writer\" 2>/dev/null; sleep 1; kill -KILL \"$writer\" 2>/dev/null
    wait \"$writer\"
    exit 124
  fi
  sleep 1
  waited=$((waited + 1))
done
wait \"$writer\" || exit 1

launchctl bootstrap system \"$daemon_plist\" 2>/dev/null || launchctl load -w \"$daemon_plist\" || exit 1
ready=0
for _ in $(seq 1 30); do
  if launchctl print \"system/$daemon_label\" 2>/dev/null | grep -q 'state = running' && [ -S \"$daemon_socket\" ] && lsof \"$daemon_socket\" >/dev/null 2>&1; then ready=1; break; fi
  sleep 1
done
[ \"$ready\" = 1 ] || exit 1

launchctl bootstrap \"gui/$uid\" \"$agent_plist\" 2>/dev/null || launchctl bootstrap \"user/$uid\" \"$agent_plist\" 2>/dev/null || launchctl load -w \"$agent_plist\" 2>/dev/null || exit 1
launchctl kickstart -k \"gui/$uid/$agent_label\" 2>/dev/null
ready=0
for _ in $(seq 1 30); do
  if [ -S \"$agent_socket\" ] && lsof \"$agent_socket\" >/dev/null 2>&1; then ready=1; break; fi
  sleep 1
done
[ \"$ready\" = 1 ] || exit 1

committed=1
rm -rf \"$old_app\" || echo 'UPDATE_CLEANUP_FAILED_AFTER_COMMIT'
"
	set arguments to " update " & quoted form of user & " " & quoted form of (caller_pid as text) & " " & quoted form of source & " " & quoted form of expected_sha
	do shell script "/bin/bash -c " & quoted form of transaction & arguments with prompt "Corvalis wants to update itself" with administrator privileges
end run
