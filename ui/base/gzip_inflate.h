#pragma once
// Gzip bodies of replies whose encoding the caller asked for itself, so that
// no HTTP client inflated them on the way.

#include <QByteArray>

#include <optional>

namespace ui {

// True when `data` begins with the gzip magic bytes.
bool looks_gzipped(const QByteArray& data);
// The inflated data; none when it is not a whole gzip stream.
std::optional<QByteArray> gzip_inflate(const QByteArray& data);

}  // namespace ui
