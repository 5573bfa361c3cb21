#pragma once
// The silent root install: a downloaded image whose size and digest matched
// the signed metadata is mounted privately, its bundle copied out and
// checked, the launchd property lists backed up, and the update transaction
// script written and started, detached. Nothing before that launch touches
// the installed bundle, the property lists or the launchd jobs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/root_update_settings.h"
#include "zev_common/result.h"

namespace updater {

// Returns once the transaction script runs. Called only by the scheduler's
// pass, which holds the update lock.
zev_common::Status install_update_as_root(const std::filesystem::path& image, std::string_view expected_version,
                                          const RootUpdaterSettings& settings);

// Attaches the image read-only and hidden at a new private mount folder.
zev_common::Result<std::filesystem::path> attach_verified_dmg(const std::filesystem::path& image,
                                                              const RootUpdaterSettings& settings);
// Detaches the image and removes its mount folder; failures are logged.
void detach_dmg_mount(const std::filesystem::path& mount, const RootUpdaterSettings& settings);
// Removes an empty mount folder; a failure other than "not found" is logged.
void remove_dmg_mount_dir(const std::filesystem::path& folder);

// Every file of the bundle is a regular file or a folder, and every symbolic
// link lies inside a ".framework" folder and points inside it.
zev_common::Status check_update_bundle_tree(const std::filesystem::path& path,
                                            const std::optional<std::filesystem::path>& framework_root);

// CFBundleIdentifier of <bundle>/Contents/Info.plist.
zev_common::Result<std::string> read_bundle_plist_value(const std::filesystem::path& bundle,
                                                        const RootUpdaterSettings& settings);
// CFBundleShortVersionString of an Info.plist.
zev_common::Result<std::string> read_staged_bundle_version(const std::filesystem::path& plist,
                                                           const RootUpdaterSettings& settings);
// Copies an installed property list, which must be a regular file, with its permissions.
zev_common::Status backup_installed_plist(const std::filesystem::path& source, const std::filesystem::path& backup);

}  // namespace updater
