/*
 * Unpacks a gzip stream in memory through zlib, chunk by chunk, and gives a result only when zlib
 * reports the end of the stream.
 */
#include "base/gzip_inflate.h"

#include <zlib.h>

namespace ui {

bool looks_gzipped(const QByteArray& data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

std::optional<QByteArray> gzip_inflate(const QByteArray& data) {
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip header and trailer, checked.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  stream.avail_in = static_cast<uInt>(data.size());
  QByteArray out;
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(chunk, static_cast<qsizetype>(sizeof(chunk) - stream.avail_out));
    // Input used up with room left in the chunk means the stream was cut short, and the status
    // still being Z_OK yields none. A full chunk may hide more output, so the loop goes on.
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace ui
