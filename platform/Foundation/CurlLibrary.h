#pragma once

// libcurl, opened at the first transfer instead of linked. Linked, its
// libraries (TLS, Kerberos, LDAP, SSH and the rest, some thirty) were loaded
// and initialised before main on every start, and every library opened later
// (the desktop module above all) searched them for each symbol it bound.
// Only the declarations of <curl/curl.h> are used here, never its symbols.

#include <curl/curl.h>

#include <string>

#include "Foundation/Result.h"

namespace platform {

struct CurlLibrary {
  // Taken without a call, so that curl's type-checking macros do not apply.
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_strerror) multi_strerror;

  // Opens and initialises the library on the first call, from any thread;
  // every later call gives the same answer. A failure saying why when it
  // cannot be opened, lacks a function or fails to start.
  static Result<const CurlLibrary*> shared();

  // Tests: the file to open instead of the system's libcurl. Only before
  // the first shared() of the process.
  static void openInsteadForTesting(std::string file);
};

}  // namespace platform
