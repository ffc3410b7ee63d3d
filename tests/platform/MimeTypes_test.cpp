// The content types the web application's files are served with: the
// desktop's MIME database, with charset=utf-8 on text and the two names the
// web platform insists on.
#include "WebKitGTK/MimeTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(MimeTypes, NamesTheWebApplicationsFilesByTheSystemsDatabase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"t.flac", "audio/flac"},
      {"t.opus", "audio/ogg"},
      {"t.ogg", "audio/ogg"},
      {"t.mp3", "audio/mpeg"},
      {"t.wav", "audio/x-wav"},
      {"t.m4a", "audio/mp4"},
      {"v.webm", "video/webm"},
      {"v.mp4", "video/mp4"},
      {"a.avif", "image/avif"},
      {"a.png", "image/png"},
      {"PHOTO.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"logo.svg", "image/svg+xml; charset=utf-8"},
      {"/x/app.js", "text/javascript; charset=utf-8"},
      {"module.mjs", "text/javascript; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"engine.wasm", "application/wasm"},
      {"index.html", "text/html; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"archive.tar.gz", "application/x-compressed-tar"},
      {"LICENSE", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      // A dot in a folder's name is no extension.
      {"/folder.wasm/blob", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mimeTypeForPath(path), type) << path;
}

}  // namespace
}  // namespace platform
