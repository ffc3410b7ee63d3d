#include "WebKitGTK/WebProcess/AppMediaSource.h"

#include <fcntl.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "WebKitGTK/AppSchemePath.h"

namespace platform {
namespace {

constexpr char kScheme[] = "tavro-app";
constexpr char kHost[] = "localhost";

// Written once before the element is registered, read only after.
std::string* gPublicFolder = nullptr;

// The file a tavro-app URL names, or nothing: another host, a malformed URL,
// a path the app scheme would refuse or answer as not found, or a folder
// (media names its files).
std::optional<std::string> fileForURI(const char* uri) {
  if (!gPublicFolder || !uri) return std::nullopt;
  // The web process links only GStreamer and GLib, not the desktop's pointer
  // header, so the one owner here is spelled out.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr), g_uri_unref);
  if (!parsed) return std::nullopt;
  std::optional<std::string> file;
  const char* host = g_uri_get_host(parsed.get());
  if (g_strcmp0(g_uri_get_scheme(parsed.get()), kScheme) == 0 && host && g_ascii_strcasecmp(host, kHost) == 0 &&
      !g_uri_get_userinfo(parsed.get()) && g_uri_get_port(parsed.get()) == -1) {
    auto target = resolveAppSchemePath(*gPublicFolder, g_uri_get_path(parsed.get()));
    if (target.outcome == AppSchemeTarget::Outcome::Found && !target.folderIndex) file = std::move(target.file);
  }
  return file;
}

}  // namespace
}  // namespace platform

// GObject boilerplate in C style: the type system calls these by name.
extern "C" {

struct TavroAppSrc {
  GstBaseSrc parent;
  gchar* uri;
  int fd;
  guint64 size;
};

struct TavroAppSrcClass {
  GstBaseSrcClass parent_class;
};

static void tavro_app_src_uri_handler_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(TavroAppSrc, tavro_app_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, tavro_app_src_uri_handler_init))

static GstStaticPadTemplate tavro_app_src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void tavro_app_src_init(TavroAppSrc* self) {
  self->uri = nullptr;
  self->fd = -1;
  self->size = 0;
}

// The element's URI is a GObject property's string, freed as GObject code frees one.
static void tavro_app_src_finalize(GObject* object) {
  auto* self = reinterpret_cast<TavroAppSrc*>(object);
  g_free(self->uri);
  if (self->fd >= 0) ::close(self->fd);
  G_OBJECT_CLASS(tavro_app_src_parent_class)->finalize(object);
}

static gboolean tavro_app_src_start(GstBaseSrc* base) {
  auto* self = reinterpret_cast<TavroAppSrc*>(base);
  // Resolved again now: the folder may have changed since the URL was set.
  auto file = platform::fileForURI(self->uri);
  // The resolved path has no links left; O_NOFOLLOW keeps a link swapped in
  // since from being followed.
  int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Not found"), ("%s", self->uri ? self->uri : "(no URL)"));
    return FALSE;
  }
  self->fd = fd;
  self->size = static_cast<guint64>(info.st_size);
  return TRUE;
}

static gboolean tavro_app_src_stop(GstBaseSrc* base) {
  auto* self = reinterpret_cast<TavroAppSrc*>(base);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

static gboolean tavro_app_src_get_size(GstBaseSrc* base, guint64* size) {
  auto* self = reinterpret_cast<TavroAppSrc*>(base);
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

static gboolean tavro_app_src_is_seekable(GstBaseSrc*) { return TRUE; }

static GstFlowReturn tavro_app_src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  auto* self = reinterpret_cast<TavroAppSrc*>(base);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  ssize_t n;
  do {
    n = ::pread(self->fd, map.data, length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  gst_buffer_unmap(buffer, &map);
  if (n < 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr), ("%s", std::strerror(errno)));
    return GST_FLOW_ERROR;
  }
  if (n == 0) return GST_FLOW_EOS;
  gst_buffer_resize(buffer, 0, n);
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + static_cast<guint64>(n);
  return GST_FLOW_OK;
}

static void tavro_app_src_class_init(TavroAppSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tavro_app_src_finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &tavro_app_src_template);
  gst_element_class_set_static_metadata(element, "Tavro application files", "Source/File",
                                        "Reads the web application's own files", "Tavro");
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->start = tavro_app_src_start;
  base->stop = tavro_app_src_stop;
  base->get_size = tavro_app_src_get_size;
  base->is_seekable = tavro_app_src_is_seekable;
  base->fill = tavro_app_src_fill;
}

static GstURIType tavro_app_src_uri_type(GType) { return GST_URI_SRC; }

static const gchar* const* tavro_app_src_protocols(GType) {
  static const gchar* protocols[] = {platform::kScheme, nullptr};
  return protocols;
}

static gchar* tavro_app_src_get_uri(GstURIHandler* handler) {
  return g_strdup(reinterpret_cast<TavroAppSrc*>(handler)->uri);
}

static gboolean tavro_app_src_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  auto* self = reinterpret_cast<TavroAppSrc*>(handler);
  if (GST_STATE(self) != GST_STATE_NULL && GST_STATE(self) != GST_STATE_READY) {
    g_set_error_literal(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "the URL cannot change while playing");
    return FALSE;
  }
  if (!platform::fileForURI(uri)) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "not a file of the application: %s", uri);
    return FALSE;
  }
  g_free(self->uri);
  self->uri = g_strdup(uri);
  return TRUE;
}

static void tavro_app_src_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = tavro_app_src_uri_type;
  handler->get_protocols = tavro_app_src_protocols;
  handler->get_uri = tavro_app_src_get_uri;
  handler->set_uri = tavro_app_src_set_uri;
}

}  // extern "C"

namespace platform {

void registerAppMediaSource(const std::string& publicFolder) {
  if (gPublicFolder) return;
  gPublicFolder = new std::string(publicFolder);
  gst_element_register(nullptr, "tavroappsrc", GST_RANK_PRIMARY, tavro_app_src_get_type());
}

}  // namespace platform
