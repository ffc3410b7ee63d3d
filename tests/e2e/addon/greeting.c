// The smallest native add-on: one function, through Node-API, built by
// scripts/npm-for-host.sh against the embedded runtime's headers.
#include <node_api.h>

static napi_value Greet(napi_env env, napi_callback_info info) {
  napi_value result;
  napi_create_string_utf8(env, "hello from C", NAPI_AUTO_LENGTH, &result);
  return result;
}

NAPI_MODULE_INIT() {
  napi_value greet;
  napi_create_function(env, "greet", NAPI_AUTO_LENGTH, Greet, NULL, &greet);
  napi_set_named_property(env, exports, "greet", greet);
  return exports;
}
