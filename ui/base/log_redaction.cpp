#include "base/log_redaction.h"

#include <QRegularExpression>

#include <optional>

#include "base/json_values.h"
#include "ground/json_read.h"

namespace ui {

namespace {

bool is_secret_key(const QString& key) {
  static const QStringList kKeys{QStringLiteral("password"), QStringLiteral("connToken"),
                                 QStringLiteral("access_token")};
  for (const auto& k : kKeys) {
    if (key.compare(k, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Texts are masked too: a window message can carry a link or JSON in a text.
nlohmann::json redact_json(const nlohmann::json& value) {
  if (value.is_object()) {
    auto out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
      out[key] = is_secret_key(to_qstring(key)) ? nlohmann::json(kRedacted) : redact_json(item);
    }
    return out;
  }
  if (value.is_array()) {
    auto out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(redact_json(item));
    return out;
  }
  if (value.is_string()) return redact_for_log(to_qstring(value.get_ref<const std::string&>())).toStdString();
  return json_plain_numbers(value);
}

// Links whose path is no peer ID but what the link hands over: the password
// link carries the password itself, the configuration link the server's key.
bool path_is_payload(QStringView authority) {
  return authority.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0 ||
         authority.compare(QLatin1String("config"), Qt::CaseInsensitive) == 0;
}

// A text that begins with a scheme and "//" is a link: every query value is
// masked, and the path of a link that carries a payload there. The rest stays
// as it was written, character for character: a URL parser would take an
// all-digit peer ID for an IPv4 address and log another number.
std::optional<QString> redact_link(const QString& text) {
  static const QRegularExpression kSchemeAndAuthority(QStringLiteral("^\\s*[A-Za-z][A-Za-z0-9+.\\-]*://"));
  const auto scheme = kSchemeAndAuthority.match(text);
  if (!scheme.hasMatch()) return std::nullopt;
  const qsizetype authority_at = scheme.capturedEnd();
  qsizetype end = text.indexOf(QLatin1Char('#'), authority_at);
  if (end < 0) end = text.size();
  qsizetype query_at = text.indexOf(QLatin1Char('?'), authority_at);
  if (query_at < 0 || query_at > end) query_at = end;
  qsizetype path_at = text.indexOf(QLatin1Char('/'), authority_at);
  if (path_at < 0 || path_at > query_at) path_at = query_at;

  QString out = text.left(path_at);
  const QStringView path = QStringView(text).mid(path_at, query_at - path_at);
  if (path.size() > 1 && path_is_payload(QStringView(text).mid(authority_at, path_at - authority_at))) {
    out += QLatin1Char('/') + QLatin1String(kRedacted);
  } else {
    out += path;
  }
  if (query_at < end) {
    QStringList items;
    for (const auto item : QStringView(text).mid(query_at + 1, end - query_at - 1).split(QLatin1Char('&'))) {
      if (item.isEmpty()) continue;
      const auto equals = item.indexOf(QLatin1Char('='));
      items << (equals < 0 ? item : item.left(equals)).toString() + QLatin1Char('=') + QLatin1String(kRedacted);
    }
    out += QLatin1Char('?') + items.join(QLatin1Char('&'));
  }
  out += QStringView(text).mid(end);
  return out;
}

// JSON that does not parse (a reply cut short) still shows its keys: the value after each secret
// key is masked, up to its closing quote or, cut inside, to the end.
QString redact_broken_json(const QString& text) {
  static const QRegularExpression kSecret(
      QStringLiteral(R"RE("(password|connToken|access_token)"\s*:\s*("(?:[^"\\]|\\.)*("|\\?$)|[^,}\]\s]+))RE"),
      QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  qsizetype from = 0;
  for (;;) {
    const QRegularExpressionMatch match = kSecret.match(out, from);
    if (!match.hasMatch()) break;
    const QString masked = QLatin1Char('"') + match.captured(1) + QStringLiteral("\":\"") +
                           QLatin1String(kRedacted) + QLatin1Char('"');
    out.replace(match.capturedStart(), match.capturedLength(), masked);
    from = match.capturedStart() + masked.size();
  }
  return out;
}

}  // namespace

QString redact_for_log(const QString& text) {
  const auto trimmed = text.trimmed();
  if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
    if (const auto json = json_decode(trimmed); json && json->is_structured()) {
      return to_qstring(redact_json(*json).dump());
    }
  }
  if (auto link = redact_link(text)) return *link;
  return redact_broken_json(text);
}

QString redact_args_for_log(const QStringList& args) {
  QStringList out;
  out.reserve(args.size());
  bool secret_next = false;
  for (const auto& arg : args) {
    out << (secret_next ? QString::fromLatin1(kRedacted) : redact_for_log(arg));
    secret_next = arg == QLatin1String("--password");
  }
  return QLatin1Char('[') + out.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString redact_value_for_log(const QVariant& value) {
  if (value.isNull()) return QStringLiteral("null");
  switch (value.typeId()) {
    case QMetaType::QString: return redact_for_log(value.toString());
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
      return to_qstring(redact_json(json_from_variant(value)).dump());
    default: return value.toString();
  }
}

}  // namespace ui
