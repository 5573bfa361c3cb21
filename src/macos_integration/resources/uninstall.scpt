-- Unloads the launch daemon and removes both property lists.
set daemon_path to "/Library/LaunchDaemons/com.tallowmere.Corvalis_service.plist"
set agent_path to "/Library/LaunchAgents/com.tallowmere.Corvalis_server.plist"

set unload_daemon to "launchctl unload -w " & quoted form of daemon_path & ";"
set remove_files to "rm -f " & quoted form of daemon_path & " " & quoted form of agent_path & ";"

do shell script unload_daemon & remove_files with prompt "Corvalis wants to unload daemon" with administrator privileges
