#include "Foundation/CurlLibrary.h"

#include <dlfcn.h>

#include <type_traits>
#include <utility>

namespace platform {
namespace {

// The soname of libcurl's ABI, the same since 2006; the function list below
// needs 7.68 (curl_multi_wakeup).
constexpr char kCurlFile[] = "libcurl.so.4";

std::string& fileToOpen() {
  static std::string file = kCurlFile;
  return file;
}

Result<const CurlLibrary*> openAndStart() {
  void* handle = ::dlopen(fileToOpen().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Failure{why ? why : fileToOpen() + " cannot be opened"};
  }
  // Never closed, like the linked library it stands for: the shared session
  // outlives every static destructor.
  static CurlLibrary curl;
  decltype(&curl_global_init) global_init = nullptr;
  // Every function, or the first one missing.
  Result<void> found;
  auto resolve = [&](const char* name, auto& into) {
    if (!found) return;
    into = reinterpret_cast<std::remove_reference_t<decltype(into)>>(::dlsym(handle, name));
    if (!into) found = Failure{fileToOpen() + " has no " + name};
  };
  resolve("curl_global_init", global_init);
  resolve("curl_easy_strerror", curl.easy_strerror);
  resolve("curl_easy_init", curl.easy_init);
  resolve("curl_easy_setopt", curl.easy_setopt);
  resolve("curl_easy_getinfo", curl.easy_getinfo);
  resolve("curl_easy_cleanup", curl.easy_cleanup);
  resolve("curl_multi_init", curl.multi_init);
  resolve("curl_multi_cleanup", curl.multi_cleanup);
  resolve("curl_multi_add_handle", curl.multi_add_handle);
  resolve("curl_multi_remove_handle", curl.multi_remove_handle);
  resolve("curl_multi_perform", curl.multi_perform);
  resolve("curl_multi_info_read", curl.multi_info_read);
  resolve("curl_multi_poll", curl.multi_poll);
  resolve("curl_multi_wakeup", curl.multi_wakeup);
  resolve("curl_multi_strerror", curl.multi_strerror);
  if (!found) return Failure{found.error()};
  // Once per process, before any handle exists.
  if (CURLcode result = global_init(CURL_GLOBAL_DEFAULT); result != CURLE_OK)
    return Failure{std::string("curl_global_init: ") + curl.easy_strerror(result)};
  return &curl;
}

}  // namespace

Result<const CurlLibrary*> CurlLibrary::shared() {
  static const Result<const CurlLibrary*> opened = openAndStart();
  return opened;
}

void CurlLibrary::openInsteadForTesting(std::string file) { fileToOpen() = std::move(file); }

}  // namespace platform
