#include "Foundation/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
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

template <typename Function>
bool resolve(void* handle, const char* name, Function& into, std::string& error) {
  into = reinterpret_cast<Function>(::dlsym(handle, name));
  if (!into) error = fileToOpen() + " has no " + name;
  return into != nullptr;
}

std::pair<const CurlLibrary*, std::string> openAndStart() {
  void* handle = ::dlopen(fileToOpen().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return {nullptr, why ? why : fileToOpen() + " cannot be opened"};
  }
  // Never closed, like the linked library it stands for: the shared session
  // outlives every static destructor.
  static CurlLibrary curl;
  std::string error;
  decltype(&curl_global_init) global_init = nullptr;
  const bool complete =
      resolve(handle, "curl_global_init", global_init, error) &&
      resolve(handle, "curl_easy_strerror", curl.easy_strerror, error) &&
      resolve(handle, "curl_easy_init", curl.easy_init, error) &&
      resolve(handle, "curl_easy_setopt", curl.easy_setopt, error) &&
      resolve(handle, "curl_easy_getinfo", curl.easy_getinfo, error) &&
      resolve(handle, "curl_easy_cleanup", curl.easy_cleanup, error) &&
      resolve(handle, "curl_multi_init", curl.multi_init, error) &&
      resolve(handle, "curl_multi_cleanup", curl.multi_cleanup, error) &&
      resolve(handle, "curl_multi_add_handle", curl.multi_add_handle, error) &&
      resolve(handle, "curl_multi_remove_handle", curl.multi_remove_handle, error) &&
      resolve(handle, "curl_multi_perform", curl.multi_perform, error) &&
      resolve(handle, "curl_multi_info_read", curl.multi_info_read, error) &&
      resolve(handle, "curl_multi_poll", curl.multi_poll, error) &&
      resolve(handle, "curl_multi_wakeup", curl.multi_wakeup, error) &&
      resolve(handle, "curl_multi_strerror", curl.multi_strerror, error);
  if (!complete) return {nullptr, error};
  // Once per process, before any handle exists.
  if (CURLcode result = global_init(CURL_GLOBAL_DEFAULT); result != CURLE_OK)
    return {nullptr, std::string("curl_global_init: ") + curl.easy_strerror(result)};
  return {&curl, {}};
}

std::once_flag gOpened;
std::pair<const CurlLibrary*, std::string> gResult;

}  // namespace

const CurlLibrary* CurlLibrary::shared(std::string& error) {
  std::call_once(gOpened, [] { gResult = openAndStart(); });
  if (!gResult.first) error = gResult.second;
  return gResult.first;
}

void CurlLibrary::openInsteadForTesting(std::string file) { fileToOpen() = std::move(file); }

}  // namespace platform
