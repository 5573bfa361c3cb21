#pragma once
// The hardware-codec configuration of the process: what a probe of the
// machine's hardware encoders and decoders found, as the user's processes
// report it over IPC. It is kept in memory, written to the "_hwcodec" file of
// the configuration folder (never read back), and, while nothing has been
// reported, the probe can be started once per process as a child run of this
// executable with "--check-hwcodec-config". Nothing here probes codecs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zev_common/result.h"

namespace scrap::hwcodec {

inline constexpr std::string_view kLogHwcodec = "scrap::common::hwcodec";
inline constexpr std::string_view kHwcodecSuffix = "_hwcodec";
inline constexpr std::string_view kCheckSwitch = "--check-hwcodec-config";

enum class CodecFormat { H264, H265, VP8, VP9, AV1 };

enum class HwDeviceType {
  AV_HWDEVICE_TYPE_NONE,
  AV_HWDEVICE_TYPE_VDPAU,
  AV_HWDEVICE_TYPE_CUDA,
  AV_HWDEVICE_TYPE_VAAPI,
  AV_HWDEVICE_TYPE_DXVA2,
  AV_HWDEVICE_TYPE_QSV,
  AV_HWDEVICE_TYPE_VIDEOTOOLBOX,
  AV_HWDEVICE_TYPE_D3D11VA,
  AV_HWDEVICE_TYPE_DRM,
  AV_HWDEVICE_TYPE_OPENCL,
  AV_HWDEVICE_TYPE_MEDIACODEC,
  AV_HWDEVICE_TYPE_VULKAN,
};

struct CodecInfo {
  std::string name;
  std::optional<std::string> mc_name;  // never in the JSON form
  CodecFormat format = CodecFormat::H264;
  int32_t priority = 0;
  HwDeviceType hwdevice = HwDeviceType::AV_HWDEVICE_TYPE_NONE;
  bool operator==(const CodecInfo&) const = default;
};

struct HwCodecConfig {
  uint64_t signature = 0;
  std::vector<CodecInfo> ram_encode;
  std::vector<CodecInfo> ram_decode;
  bool operator==(const HwCodecConfig&) const = default;
};

// Reads the JSON form: members in any order, unknown ones skipped; a member
// given twice, an unknown enumeration name or a number that does not fit
// fails. An array of the members in their written order is accepted too.
zev_common::Result<HwCodecConfig> parse_hwcodec_config(std::string_view json);

// The JSON form without any white space (the IPC answer).
std::string hwcodec_config_to_json(const HwCodecConfig& config);
// The JSON form one member per line, indented by two spaces (the stored text).
std::string hwcodec_config_to_pretty_json(const HwCodecConfig& config);
// A rendering for the debug log that names every member, mc_name included.
std::string hwcodec_config_debug(const HwCodecConfig& config);

// Takes a report: text that is no valid configuration counts as the default
// configuration. Stores it (a failure is logged), caches it and marks the
// configuration as received.
void set_hwcodec_config(std::string json);
// The cached configuration once one was received; nothing before.
std::optional<HwCodecConfig> cached_hwcodec_config();
bool hwcodec_config_received();

// Durations and the program of the check, for tests.
struct HwcodecCheckSettings {
  std::filesystem::path executable;  // empty: the running executable
  int attempts = 30;
  std::chrono::milliseconds attempt_interval{1000};
  std::chrono::milliseconds after_kill_pause{30};
};
HwcodecCheckSettings& hwcodec_check_settings();

// Starts the check thread unless "enable-hwcodec" is exactly "N", a
// configuration was received, or the check was started before in this
// process. Returns at once.
void start_check_hwcodec();
// The body of the check thread: runs the child, waits for it at most
// `attempts` intervals, kills it when it is still running, logs the outcome.
void check_hwcodec_thread();

// Forgets the cache, the flag and the started check (tests).
void reset_hwcodec_state();

}  // namespace scrap::hwcodec
