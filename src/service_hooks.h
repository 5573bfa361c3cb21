#pragma once
// Points the modules that read cached UI options at the service core's cache.

namespace service {

// Call once, before the IPC service accepts its first client.
void install_service_hooks();

}  // namespace service
