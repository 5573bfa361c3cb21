#pragma once
// Everything that the IPC handler calls for trusted devices: the policy, the
// grant store, the management and credential tasks, and Options writes.
#include "trusted_devices/trusted_device_grants.h"
#include "trusted_devices/trusted_device_management.h"
#include "trusted_devices/trusted_device_options.h"
#include "trusted_devices/trusted_device_policy.h"
#include "trusted_devices/trusted_device_settings.h"
#include "trusted_devices/trusted_device_storage.h"
