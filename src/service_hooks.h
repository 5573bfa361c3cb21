#pragma once
// Connects the IPC handler's slots to the modules the service is built with:
// the trusted-device store, the rendezvous latency test, the side-switch
// grant registration, privacy mode and the input service, and points the
// modules that read cached UI options at the service core's cache.

namespace service {

// Call once, before the IPC service accepts its first client.
void install_service_hooks();

}  // namespace service
