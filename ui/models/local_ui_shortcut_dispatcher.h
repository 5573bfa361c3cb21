#pragma once
// The local shortcut dispatcher of one session's input model: matches key
// combinations of a view-only session against the shortcut bindings and
// consumes the whole press of a key that fired one. This form consumes
// nothing and fires nothing.

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "models/key_source.h"

namespace ui {

class LocalUiShortcutDispatcher {
 public:
  using Matcher = std::function<std::optional<QString>()>;

  // `onAction` runs a fired action.
  explicit LocalUiShortcutDispatcher(std::function<void(const QString&)> onAction) : onAction_(std::move(onAction)) {}

  // True when the event is consumed.
  bool tryDispatch(const KeyEventData& event, Matcher match = {}, bool viewOnly = false) {
    (void)event;
    (void)match;
    (void)viewOnly;
    return false;
  }
  // The modifier keys (full USB HID usages) to press again on the peer before
  // `event` is forwarded.
  std::vector<quint32> takeModifiersToRestore(const KeyEventData& event, const std::set<quint32>& held) {
    (void)event;
    (void)held;
    return {};
  }
  // True when it scheduled a restore of the held modifiers.
  bool resumeModifiersAfterViewOnly(quint32 key, const std::set<quint32>& held) {
    (void)key;
    (void)held;
    return false;
  }
  void clear() {}

 private:
  std::function<void(const QString&)> onAction_;
};

}  // namespace ui
