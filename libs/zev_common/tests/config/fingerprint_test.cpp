/*
 * Checks how device facts are collected and turned into a fingerprint. The pure tests feed
 * sample_facts() or a single brand text to fingerprint_of() with a fixed AES key and compare the
 * result with known digests or with blocks rebuilt by hand. The StandInCommands tests put shell
 * scripts named route and networksetup first on PATH and then call hardware_address() or
 * collect_device_facts(), so a script has to be written before the call that runs it. Where those
 * commands give no usable address, the interface list of the fixture's platform object answers
 * instead.
 */
#include "zev_common/fingerprint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "config_test_support.h"
#include "zev_common/hardware_info.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace zev_common {
namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}
template <size_t N>
std::string hex(const std::array<uint8_t, N>& bytes) {
  return hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

constexpr AesKey kTestKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// fingerprint_of() gives this value alone when the selected facts add up to no text, and as its
// first 64 bytes when the text has at most 32 bytes.
const std::string kSha512OfNothing =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

DeviceFacts sample_facts() {
  return {"\n", "LE", "Test CPU 3000", "3000", "8", "4", "17179869184", "macos", "aarch64", "123456789", "A1B2C3D4E5F6"};
}

TEST(Aes128, EncryptsTheStandardsExampleBlock) {
  const AesBlock plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(hex(aes128_encrypt_block(kTestKey, plain)), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(Fingerprint, NoMatchingNameGivesTheDigestOfNothing) {
  // "EOL" and "id " differ from the facts eol and id by case and by a trailing space, so names
  // have to match exactly.
  for (const std::vector<std::string>& names : {std::vector<std::string>{}, {"nothing", "EOL", "id "}}) {
    EXPECT_EQ(hex(fingerprint_of(sample_facts(), names, kTestKey)), kSha512OfNothing);
  }
}

TEST(Fingerprint, UpdateCheckSelectionMatchesAKnownValue) {
  // Computed independently: SHA-512 of all but the last 32 bytes of the
  // concatenated facts, then the last 32 bytes under AES-128 in two blocks.
  EXPECT_EQ(hex(fingerprint_of(sample_facts(), update_check_fact_names(), kTestKey)),
            "f03f5cf11d57851654d7b3a215522fb3b0f726e02be921dda66fd8b7336e0abe"
            "0a7796e5242d2e5cea372554f8fffd156fb0545e35725cc388a112a36e31d681"
            "6f4b578a40db0d6538b5c34b65242d2f6fb943477c8de692d08a3596ad252196");
  // The same facts joined in another order must give another fingerprint. Both iterators have to
  // belong to one container, so update_check_fact_names() must return a reference to a lasting
  // list.
  std::vector<std::string> reversed(update_check_fact_names().rbegin(), update_check_fact_names().rend());
  EXPECT_NE(fingerprint_of(sample_facts(), reversed, kTestKey),
            fingerprint_of(sample_facts(), update_check_fact_names(), kTestKey));
}

// A text of up to 32 bytes is all tail: nothing is left to hash, and the tail fills two blocks.
// With length 20 the first block holds "0123" and twelve zero bytes, the second
// "456789abcdefghij", the last 16 bytes.
TEST(Fingerprint, ShortTailsAreLaidOutInTwoBlocks) {
  const std::string text = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes
  struct Case {
    size_t length;
    size_t first_block_bytes;  // taken from the start of the tail; the rest of that block is zero
  };
  for (const Case& c : {Case{1, 1}, Case{16, 16}, Case{17, 1}, Case{20, 4}, Case{31, 15}, Case{32, 16}}) {
    DeviceFacts facts;
    facts.brand = text.substr(0, c.length);
    std::array<uint8_t, 32> block{};
    std::copy_n(facts.brand.begin(), c.first_block_bytes, block.begin());
    // Up to 16 bytes the second block stays all zero, and it is still encrypted and appended. The
    // guard also keeps end() - 16 inside the text.
    if (c.length > 16) std::copy_n(facts.brand.end() - 16, 16, block.begin() + 16);
    AesBlock first, second;
    std::copy_n(block.begin(), 16, first.begin());
    std::copy_n(block.begin() + 16, 16, second.begin());
    EXPECT_EQ(hex(fingerprint_of(facts, {"brand"}, kTestKey)),
              kSha512OfNothing + hex(aes128_encrypt_block(kTestKey, first)) + hex(aes128_encrypt_block(kTestKey, second)))
        << c.length;
  }
}

// Stand-in route and networksetup scripts first on PATH, a temporary HOME and
// a machine whose interface list is known.
class StandInCommands : public config::testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    bin_dir_.emplace("zev-bin");
    bin_ = bin_dir_->path();
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", bin_.string() + ":" + (path ? path : ""));
  }
  // Undoes SetUp in reverse: PATH stops naming the directory before the directory goes, and the
  // base fixture is torn down last.
  void TearDown() override {
    path_.reset();
    bin_dir_.reset();
    ConfigTest::TearDown();
  }
  void script(const std::string& name, const std::string& body) {
    const fs::path file = bin_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
  }
  // Only the stand-ins are found: real tools of this machine are hidden.
  void hide_real_tools() { ::setenv("PATH", bin_.c_str(), 1); }

  std::optional<test_support::TempDir> bin_dir_;
  std::optional<test_support::ScopedEnv> path_;
  fs::path bin_;
};

const char* kRouteOutput = R"(printf '   route to: default\ndestination: default\n  interface: en7\n      flags: <UP,GATEWAY>\n')";
// Prints an address just for en7, so a match proves that the name found in the route output was
// passed on. The sh delimiter is needed because the text itself contains )".
const char* kNetworksetupForEn7 =
    R"sh([ "$1" = "-getmacaddress" ] && [ "$2" = "en7" ] && echo "Ethernet Address: a1:B2:c3:d4:e5:f6 (Device: en7)")sh";

TEST_F(StandInCommands, AddressOfTheDefaultRouteInterfaceKeepsItsCase) {
  script("route", kRouteOutput);
  script("networksetup", kNetworksetupForEn7);
  EXPECT_EQ(hardware_address(), "a1B2c3d4e5f6");
}

TEST_F(StandInCommands, FailuresFallBackToTheInterfaceList) {
  struct Case {
    const char* what;
    const char* route;         // null: no such program
    const char* networksetup;  // null: no such program
  };
  const Case cases[] = {
      {"no interface line", "echo 'gateway: 10.0.0.1'", kNetworksetupForEn7},
      {"address without colons", kRouteOutput, "echo 'Ethernet Address: a1-b2-c3-d4-e5-f6'"},
      {"short address", kRouteOutput, "echo 'Ethernet Address: a1:b2:c3:d4:e5'"},
      {"no networksetup", kRouteOutput, nullptr},
      {"no route", nullptr, kNetworksetupForEn7},
  };
  // A null entry has to mean a missing program even on a machine with its own route or
  // networksetup.
  hide_real_tools();
  for (const Case& c : cases) {
    fs::remove(bin_ / "route");
    fs::remove(bin_ / "networksetup");
    if (c.route) script("route", c.route);
    if (c.networksetup) script("networksetup", c.networksetup);
    // The first six-byte address that is not all zero, in upper case.
    EXPECT_EQ(hardware_address(), "001A2B3C4D5E") << c.what;
  }
  // The last case left no route script, so these calls reach the interface list: lo is all zero
  // and ib0 has eight bytes instead of six, which leaves no address.
  platform_->links = {{"lo", {0, 0, 0, 0, 0, 0}}, {"ib0", {1, 2, 3, 4, 5, 6, 7, 8}}};
  EXPECT_EQ(hardware_address(), "");
  platform_->links_fail = true;
  EXPECT_EQ(hardware_address(), "");
}

TEST_F(StandInCommands, CollectedFactsHoldTheFixedTextsAndFallbacks) {
  script("route", kRouteOutput);
  script("networksetup", kNetworksetupForEn7);
  const DeviceFacts facts = collect_device_facts();
  EXPECT_EQ(facts.eol, "\n");
  EXPECT_EQ(facts.endianness, "LE");
  EXPECT_EQ(facts.platform, "macos");
  EXPECT_EQ(facts.arch, "aarch64");
  EXPECT_EQ(facts.addr, "a1B2c3d4e5f6");
  const std::string id = config::get_id();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(facts.id, id.substr(0, 16));
  const SystemInfo info = read_system_info();
  EXPECT_EQ(facts.cores, std::to_string(info.processors.size()));
  EXPECT_EQ(facts.brand.empty(), info.processors.empty());
  EXPECT_EQ(facts.mem_total, std::to_string(static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                            static_cast<uint64_t>(::sysconf(_SC_PAGESIZE))));
  EXPECT_GE(std::stoul(facts.physical_cores), 1u);
  // std::stoul() accepts leading blanks and trailing text, so the digits are checked separately.
  EXPECT_EQ(facts.physical_cores.find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(StandInCommands, SpeedIsTheMaximumFrequencyWhichScalingDoesNotMove) {
  struct Case {
    const char* what;
    const char* cpuinfo;
    const char* max_khz;  // null: no cpufreq file
    const char* speed_max;
  };
  // The differing frequencies show that the first processor counts. 3600000 kHz becomes 3600 MHz,
  // and 1200.250 loses its fraction.
  const char* kTwoProcessors =
      "processor\t: 0\nmodel name\t: Stand-in CPU\ncpu MHz\t\t: 1200.250\n\n"
      "processor\t: 1\nmodel name\t: Stand-in CPU\ncpu MHz\t\t: 2900.000\n";
  const Case cases[] = {
      {"maximum of the first processor", kTwoProcessors, "3600000\n", "3600"},
      {"no cpufreq: the current frequency", kTwoProcessors, nullptr, "1200"},
      {"unreadable maximum: the current frequency", kTwoProcessors, "fast\n", "1200"},
      {"no processor", "", "3600000\n", ""},
  };
  script("route", kRouteOutput);
  script("networksetup", kNetworksetupForEn7);
  for (const Case& c : cases) {
    // A new folder for each case keeps one case's cpufreq file from supplying the maximum to the
    // next.
    test_support::TempDir sys("zev-sys");
    FingerprintSettings settings;
    settings.hardware = {sys.path() / "cpuinfo", sys.path() / "cpu"};
    std::ofstream(settings.hardware.cpuinfo) << c.cpuinfo;
    if (c.max_khz) {
      fs::create_directories(settings.hardware.cpu_folder / "cpu0" / "cpufreq");
      std::ofstream(settings.hardware.cpu_folder / "cpu0" / "cpufreq" / "cpuinfo_max_freq") << c.max_khz;
    }
    EXPECT_EQ(collect_device_facts(settings).speed_max, c.speed_max) << c.what;
  }
}

}  // namespace
}  // namespace zev_common
