-- Installs the launch daemon and the launch agent and gives root the
-- user's configuration. Arguments: the daemon property-list text, the agent
-- property-list text and the login name of the installing user.
on run {daemon_plist, agent_plist, user}
	set daemon_label to "com.tallowmere.Corvalis_service"
	set daemon_path to "/Library/LaunchDaemons/com.tallowmere.Corvalis_service.plist"
	set agent_path to "/Library/LaunchAgents/com.tallowmere.Corvalis_server.plist"
	set user_config to "/Users/" & user & "/Library/Preferences/com.tallowmere.Corvalis/"
	set root_config to "/var/root/Library/Preferences/com.tallowmere.Corvalis/"

	set write_daemon to "printf '%s' " & quoted form of daemon_plist & " > " & quoted form of daemon_path & " && chown root:wheel " & quoted form of daemon_path & ";"
	set write_agent to "printf '%s' " & quoted form of agent_plist & " > " & quoted form of agent_path & " && chown root:wheel " & quoted form of agent_path & ";"
	set copy_config to "mkdir -p " & quoted form of root_config & "; cp -f " & quoted form of (user_config & "Corvalis.toml") & " " & quoted form of (user_config & "Corvalis2.toml") & " " & quoted form of root_config & ";"
	set remove_daemon to "launchctl bootout system/" & daemon_label & " 2>/dev/null || launchctl unload -w " & quoted form of daemon_path & " 2>/dev/null;"
	set load_daemon to "launchctl bootstrap system " & quoted form of daemon_path & " 2>/dev/null || launchctl load -w " & quoted form of daemon_path & ";"

	do shell script write_daemon & write_agent & copy_config & remove_daemon & load_daemon with prompt "Corvalis wants to install daemon and agent" with administrator privileges
end run
