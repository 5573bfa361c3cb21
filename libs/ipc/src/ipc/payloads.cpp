/*
 * Reads and writes the payload unions and enums that have no record template, in two JSON forms.
 * The trusted-device unions and SwitchSidesAction use the name form, a bare "Clear" or
 * {"Remove":[...]}, while the privacy-mode state uses an envelope such as {"t":"OffByPeer"}. Each
 * reader turns the name into an index into a name table, and the index into an enum value or a
 * variant alternative. Tables, enumerators and alternatives must therefore keep the same order.
 */
#include "ipc/payloads.h"

#include <array>

#include "ipc/json_codec.h"

namespace ipc {

namespace {

// Reads a name-form union whose variants are the alternatives of V in order.
template <class V, std::size_t N>
ReadStatus read_named_union(JsonReader& r, V& out, const std::array<std::string_view, N>& names,
                            const std::array<bool, N>& has_content, std::string_view what,
                            ReadStatus (*read_content)(void*, std::size_t, JsonReader&)) {
  // read_content gets &out as an untyped pointer, so a callback must cast it back to the very V
  // passed here.
  auto index = read_name_form(r, names, has_content, what, read_content, &out);
  if (!index) return std::unexpected(std::move(index.error()));
  // Variants without content were not built by read_content.
  if (!has_content[*index]) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == *index ? (void)out.template emplace<I>() : void()), ...);
    }(std::make_index_sequence<N>{});
  }
  return {};
}

constexpr std::array<std::string_view, 2> kSwitchSidesActionNames{"Check", "Consume"};
constexpr std::array<std::string_view, 3> kPrivacyModeStateNames{"OffSucceeded", "OffByPeer", "OffUnknown"};

}  // namespace

ReadStatus read_value(JsonReader& r, SwitchSidesAction& out) {
  static constexpr std::array<bool, 2> kNoContent{false, false};
  // No variant has content, so neither a content callback nor a context for it is needed.
  auto index = read_name_form(r, kSwitchSidesActionNames, kNoContent, "enum SwitchSidesAction", nullptr, nullptr);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<SwitchSidesAction>(*index);
  return {};
}

void write_value(std::string& out, SwitchSidesAction v) {
  // v must be a declared enumerator, since it indexes the table directly.
  write_text(out, kSwitchSidesActionNames[static_cast<std::size_t>(v)]);
}

namespace trusted_device {

ReadStatus read_value(JsonReader& r, TrustedDeviceCommand& out) {
  static constexpr std::array<std::string_view, 4> kNames{"List", "Clear", "Remove", "Renew"};
  static constexpr std::array<bool, 4> kContent{false, false, true, true};
  return read_named_union(r, out, kNames, kContent, "enum TrustedDeviceCommand",
                          [](void* ctx, std::size_t index, JsonReader& reader) -> ReadStatus {
                            auto& command = *static_cast<TrustedDeviceCommand*>(ctx);
                            // Reading into a local first leaves the command as it was when the
                            // list is refused.
                            std::vector<RecordId> ids;
                            IPC_TRY(ipc::read_value(reader, ids));
                            if (index == 2) {
                              command = Remove{std::move(ids)};
                            } else {
                              command = Renew{std::move(ids)};
                            }
                            return {};
                          });
}

void write_value(std::string& out, const TrustedDeviceCommand& v) {
  std::visit(
      [&](const auto& command) {
        using C = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<C, trusted_device::List>) {
          out.append("\"List\"");
        } else if constexpr (std::is_same_v<C, trusted_device::Clear>) {
          out.append("\"Clear\"");
        } else {
          // The two remaining alternatives both hold ids and differ only in name. An added
          // alternative without ids would not compile here.
          out.append(std::is_same_v<C, trusted_device::Remove> ? "{\"Remove\":" : "{\"Renew\":");
          ipc::write_value(out, command.ids);
          out.push_back('}');
        }
      },
      v);
}

ReadStatus read_value(JsonReader& r, TrustedDeviceReply& out) {
  static constexpr std::array<std::string_view, 2> kNames{"Done", "Devices"};
  static constexpr std::array<bool, 2> kContent{false, true};
  return read_named_union(r, out, kNames, kContent, "enum TrustedDeviceReply",
                          [](void* ctx, std::size_t, JsonReader& reader) -> ReadStatus {
                            trusted_device::Devices devices;
                            IPC_TRY(ipc::read_value(reader, devices.json));
                            *static_cast<TrustedDeviceReply*>(ctx) = std::move(devices);
                            return {};
                          });
}

void write_value(std::string& out, const TrustedDeviceReply& v) {
  if (const auto* devices = std::get_if<trusted_device::Devices>(&v)) {
    out.append("{\"Devices\":");
    // The list is JSON inside a JSON string, so its quotes are escaped: {"devices":[]} goes out as
    // "{\"devices\":[]}".
    write_text(out, devices->json);
    out.push_back('}');
  } else {
    out.append("\"Done\"");
  }
}

}  // namespace trusted_device

namespace privacy_mode {

ReadStatus read_value(JsonReader& r, PrivacyModeState& out) {
  static constexpr std::array<ContentMode, 3> kModes{ContentMode::None, ContentMode::None, ContentMode::None};
  // Every mode is None, so the callback has nothing to read or store.
  auto index = read_envelope(
      r, kPrivacyModeStateNames, kModes, [](void*, std::size_t, JsonReader*) -> ReadStatus { return {}; }, nullptr);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<PrivacyModeState>(*index);
  return {};
}

void write_value(std::string& out, PrivacyModeState v) {
  out.append("{\"t\":");
  write_text(out, kPrivacyModeStateNames[static_cast<std::size_t>(v)]);
  out.push_back('}');
}

}  // namespace privacy_mode

}  // namespace ipc
