/*
 * Turns native values and bridge errors into text for messages; to_string uses describe for the
 * details, and describe calls itself for nested lists.
 */
#include "bridge/bridge_error.h"

#include <QStringList>

namespace ui {

// The last branch takes what QString::number accepts, so a new non-numeric kind in the storage
// needs its own branch to compile. Quotes inside a text are not escaped.
QString describe(const engine::NativeValue& value) {
  using engine::ByteData;
  using engine::NativeValue;
  return std::visit(
      [](const auto& v) -> QString {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return QStringLiteral("null");
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? QStringLiteral("true") : QStringLiteral("false");
        } else if constexpr (std::is_same_v<V, std::string>) {
          return QLatin1Char('"') + QString::fromStdString(v) + QLatin1Char('"');
        } else if constexpr (std::is_same_v<V, NativeValue::List>) {
          QStringList items;
          for (const auto& item : v) items << describe(item);
          return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
        } else if constexpr (std::is_same_v<V, ByteData>) {
          // Only the size is shown, which keeps a large pixel buffer out of a message.
          return QStringLiteral("<%1 bytes>").arg(v.size_in_bytes());
        } else {
          return QString::number(v);
        }
      },
      value.storage());
}

// One arg call fills all three places in a single pass, so a "%2" inside the message stays as it
// is.
QString BridgeError::to_string() const {
  return QStringLiteral("BridgeError(%1, %2, %3)")
      .arg(code, message, details ? describe(*details) : QStringLiteral("null"));
}

}  // namespace ui
